// A strict decoder for everything vorlex writes, kept in the test tree so that
// round trips check the encoder against a second, independent reading of the
// format (it shares no code with the compressor).
//
// Strict means that it accepts only what the format allows and refuses, with a
// message naming the offset, any stream that is cut short anywhere, that
// starts with a byte other than 0, holds a distance of 0 or 2, copies from
// before its own block's start, uses an escape byte other than 0x00 or 0x01,
// writes a run length in the long field that fits the short one, leaves a
// flag bit set after the end marker or has bytes after it, or decodes to more
// than a block (58240 bytes). In chains it also refuses record sizes that
// disagree with their streams, continuation bytes other than 0 and 1 or in the
// wrong place, empty blocks, blocks other than the last that are shorter than
// a full block, bytes after the last record, and in containers header fields
// that disagree with the file and a closing block that is not the constant.
//
// Each function appends the decoded bytes to `out` and returns true, or
// returns false with `out` as it was before the call and `error` set.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorlex::test {

// Decodes exactly one block stream occupying the whole of `stream`; appends the bytes to `out`.
// Returns false and sets `error` on any malformed input.
bool decodeBlockStream(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out,
                       std::string& error);

// Decodes a whole container file (header, records, closing block) / a whole bare chain file.
bool decodeContainer(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                     std::string& error);
bool decodeBareChain(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                     std::string& error);

}  // namespace vorlex::test
