// libFuzzer target for the decoder that unvorlex, datinfo and the tests share.
//
// Arbitrary bytes go through every reading: a single block stream, a
// container, a bare chain, and form detection followed by the streaming
// reader. None may crash, hang or read out of bounds (the sanitizers watch);
// each must either refuse with an offset inside the input or give blocks of
// at most BLOCK_SIZE bytes that agree with what the whole-file reading gives.
//
// Then the same bytes, taken as an input file, are encoded as vorlex would
// (the indexed search, block by block) into a container and a bare chain in
// memory, and both must decode back to them, with only the encoder's own
// token forms.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "block_encoder.h"
#include "block_stream_decoder.h"
#include "byte_source.h"
#include "chain_reader.h"
#include "container_format.h"
#include "little_endian.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "unvorlex_decoder_fuzzer: %s %s\n", what, detail.c_str());
    std::abort();
}

void checkRefusal(const vorlex::DecodeError& error, std::size_t size, const char* what) {
    if (error.reason.empty()) fail(what, "refused without a reason");
    if (error.offset > size) fail(what, "refused at an offset past the input: " + vorlex::describe(error));
}

// Reads the bytes as `form` both ways (streaming, and whole) and checks that
// the two agree.
void readAs(std::span<const std::uint8_t> file, vorlex::ChainForm form) {
    vorlex::MemorySource source(file);
    vorlex::ChainReader reader(source, form);
    Bytes streamed;
    std::span<const std::uint8_t> block;
    vorlex::DecodeError error;
    vorlex::ChainReader::Step step;
    while ((step = reader.next(block, error)) == vorlex::ChainReader::Step::Block) {
        if (block.size() > vorlex::BLOCK_SIZE) fail("a block longer than BLOCK_SIZE");
        streamed.insert(streamed.end(), block.begin(), block.end());
    }
    Bytes whole;
    vorlex::DecodeError wholeError;
    const bool ok = form == vorlex::ChainForm::Container ? vorlex::decodeContainer(file, whole, wholeError)
                                                         : vorlex::decodeBareChain(file, whole, wholeError);
    if (ok != (step == vorlex::ChainReader::Step::End)) fail("streaming and whole readings disagree");
    if (!ok) {
        checkRefusal(wholeError, file.size(), vorlex::chainFormName(form));
        if (wholeError.offset != error.offset || wholeError.reason != error.reason) {
            fail("streaming and whole readings refuse differently");
        }
        if (!whole.empty()) fail("a refused reading left bytes in its output");
        return;
    }
    if (whole != streamed || reader.decodedLength() != whole.size()) fail("the readings give other bytes");
    if (reader.position() != file.size()) fail("an accepted chain was not read to its end");
    if (form == vorlex::ChainForm::Container) {
        const std::uint32_t inputLength = static_cast<std::uint32_t>(file[4] | file[5] << 8 | file[6] << 16) |
                                          static_cast<std::uint32_t>(file[7]) << 24;
        if (inputLength != whole.size()) fail("an accepted container disagrees with its inputLength");
    }
}

Bytes encodeAs(vorlex::BlockEncoder& encoder, std::span<const std::uint8_t> input, bool container) {
    Bytes file;
    if (container) {
        file.resize(vorlex::CONTAINER_HEADER_SIZE);
        vorlex::storeU32(file.data() + 4, static_cast<std::uint32_t>(input.size()));
        vorlex::storeU32(file.data() + 8, vorlex::containerRecordCount(static_cast<std::uint32_t>(input.size())));
    }
    static Bytes stream(vorlex::BLOCK_BUFFER_SIZE);
    for (std::size_t start = 0; start < input.size(); start += vorlex::BLOCK_SIZE) {
        const std::size_t length = std::min<std::size_t>(vorlex::BLOCK_SIZE, input.size() - start);
        const std::uint32_t streamLength = encoder.encode(stream.data(), vorlex::BLOCK_BUFFER_SIZE,
                                                          input.data() + start, static_cast<std::uint32_t>(length));
        if (streamLength == 0) fail("cannot allocate the encoder's scratch buffer");
        std::uint8_t size[2];
        vorlex::storeU16(size, static_cast<std::uint16_t>(streamLength + 2));
        file.insert(file.end(), size, size + 2);
        file.insert(file.end(), stream.begin(), stream.begin() + streamLength);
        file.push_back(1);
    }
    if (container) {
        file.insert(file.end(), vorlex::CLOSING_BLOCK.begin(), vorlex::CLOSING_BLOCK.end());
        vorlex::storeU32(file.data(), static_cast<std::uint32_t>(file.size() - 4));
    } else if (input.empty()) {
        file.push_back(0);
    } else {
        file.back() = 0;
    }
    return file;
}

void roundTrip(std::span<const std::uint8_t> input) {
    static vorlex::BlockEncoder encoder(vorlex::MatchSearch::Indexed);
    if (!encoder.ready()) fail("cannot allocate an encoder");
    for (const bool container : {true, false}) {
        const Bytes file = encodeAs(encoder, input, container);
        vorlex::MemorySource source(file);
        vorlex::ChainForm form = vorlex::ChainForm::Bare;
        vorlex::DecodeError error;
        if (!vorlex::detectChainForm(source, form, error)) fail("form detection failed in memory");
        if ((form == vorlex::ChainForm::Container) != container) fail("the form was not recognised");
        Bytes decoded;
        vorlex::UnusualTokens unusual;
        const bool ok = container ? vorlex::decodeContainer(file, decoded, error, &unusual)
                                  : vorlex::decodeBareChain(file, decoded, error, &unusual);
        if (!ok) fail("the encoder's output was refused:", vorlex::describe(error));
        if (unusual.any()) fail("the encoder wrote a token form it never writes");
        if (!std::equal(decoded.begin(), decoded.end(), input.begin(), input.end())) {
            fail("the encoder's output decodes to other bytes");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    Bytes block;
    vorlex::DecodeError error;
    if (vorlex::decodeBlockStream(bytes, block, error)) {
        if (block.size() > vorlex::BLOCK_SIZE) fail("a block stream decoded past BLOCK_SIZE");
    } else {
        checkRefusal(error, size, "block stream");
    }

    readAs(bytes, vorlex::ChainForm::Container);
    readAs(bytes, vorlex::ChainForm::Bare);
    vorlex::MemorySource source(bytes);
    vorlex::ChainForm form = vorlex::ChainForm::Bare;
    if (!vorlex::detectChainForm(source, form, error)) fail("form detection failed in memory");

    roundTrip(bytes);
    return 0;
}
