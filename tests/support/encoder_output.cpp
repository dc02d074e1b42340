/*
 * Decodes what the encoder wrote for round trips by running one of the compressor library's
 * decoders with an UnusualTokens tally, turning any DecodeError into text with describe, and then
 * refusing the result if the tally counts a token form the encoder never writes. All three entry
 * points share decodeChecked and differ only in which library decoder they pass it.
 */
#include "encoder_output.h"

#include "block_stream_decoder.h"
#include "chain_reader.h"

// This file needs only the compressor library, so that a fuzz target may
// compile it on its own.

namespace vorlex::test {

namespace {

bool onlyEncoderTokens(const UnusualTokens& unusual, std::string& error) {
    if (!unusual.any()) return true;
    // The message gives all three counts, zeros included, so a failure shows which forms turned
    // up.
    error = "token forms the encoder never writes: " + std::to_string(unusual.shortDistanceTwo) +
            " short distances of 2, " + std::to_string(unusual.shortRunInLongField) +
            " short runs in the long field, " + std::to_string(unusual.overlappingCopies) +
            " copies longer than a distance above 1";
    return false;
}

template <typename Decode>
bool decodeChecked(Decode decode, std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out,
                   std::string& error) {
    const std::size_t before = out.size();
    DecodeError failure;
    UnusualTokens unusual;
    if (!decode(input, out, failure, &unusual)) {
        error = describe(failure);
        return false;
    }
    // A stream that decoded but holds unusual tokens is refused, and the bytes it appended are
    // dropped so `out` is back at its size before the call.
    if (onlyEncoderTokens(unusual, error)) return true;
    out.resize(before);
    return false;
}

}  // namespace

bool decodeEncoderStream(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out,
                         std::string& error) {
    return decodeChecked(
        [](std::span<const std::uint8_t> s, std::vector<std::uint8_t>& o, DecodeError& e, UnusualTokens* u) {
            return decodeBlockStream(s, o, e, u);
        },
        stream, out, error);
}

bool decodeEncoderContainer(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                            std::string& error) {
    return decodeChecked(decodeContainer, file, out, error);
}

bool decodeEncoderBareChain(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                            std::string& error) {
    return decodeChecked(decodeBareChain, file, out, error);
}

}  // namespace vorlex::test
