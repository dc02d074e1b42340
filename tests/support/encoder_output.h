// Decoding what vorlex's encoder wrote, for round trips: the compressor
// library's decoder, which reads every well-formed stream, and on top of it
// the check that the streams use only the token forms the encoder picks. The
// encoder never writes a short distance of 2 (findMatch returns 3 and more,
// and its own pairs use distance 1), a run of 14..29 in the long run length
// field, or a copy longer than its distance other than distance 1; a stream
// that holds one of them decodes, but did not come from this encoder.
//
// Each function appends the decoded bytes to `out` and returns true, or
// returns false with `out` as it was before the call and `error` set.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorlex::test {

bool decodeEncoderStream(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out,
                         std::string& error);
bool decodeEncoderContainer(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                            std::string& error);
bool decodeEncoderBareChain(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                            std::string& error);

}  // namespace vorlex::test
