// Decoding one block stream back into the bytes of its block.
//
// A block stream is a sequence of tokens written as flag bits and data bytes.
// The flag bits come from 16-bit little-endian words, lowest bit first, that
// lie between the data bytes: the first word sits at offset 0 but offers only
// its bits 8..15 (so the first byte of every stream is 0), and every later
// word is found at the read position at the moment a bit is needed and the
// current word is used up, which is where the writer reserved it.
//
//   literal       0, byte
//   match         1, 0, byte distance (1..255)               then the length code
//                 1, 1, 5 bits distance >> 8 (1..31), byte   then the length code
//   run           1, 1, 00000, byte 0x01, then 0 + 4 bits (run - 14, up to 15)
//                                         or 1 + 4 bits + byte (run - 14, 12 bits),
//                 then the byte value
//   end marker    1, 1, 00000, byte 0x00
//   length code   01 (3), 001 (4), 0001 (5), 00001 + 3 bits (6..13),
//                 00000 + byte (14..269)
//
// The decoder accepts every token sequence that decodes, not only the one the
// encoder's parse picks: a short distance of 2, a run length written in the
// long field although it fits the short one, a copy whose distance is shorter
// than its length (it repeats the bytes it has just produced). It refuses
// what does not decode or breaks the format: a stream cut short anywhere, a
// first byte other than 0, a distance of 0, a copy from before the block's
// start, an escape byte other than 0x00 and 0x01, a length code that starts
// with bit 1, a flag bit set after the end marker, bytes after the end marker,
// and more decoded bytes than the caller's block holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorlex {

// Where and why reading failed. The offset counts bytes from the start of
// what was being read: the stream for decodeBlockStream, the file (or the
// stored file inside an archive) for the chain readers.
struct DecodeError {
    std::uint64_t offset = 0;
    std::string reason;
};

// "offset N: reason", the form every program prints.
std::string describe(const DecodeError& error);

// A byte as the reasons show it, "0x0A".
std::string hexByte(std::uint8_t value);

// Token forms that decode but that vorlex's encoder never writes. The decoder
// counts them so that a caller can tell an encoder's own output from other
// well-formed streams (the encoder's tests insist on zero); decoding does not
// depend on them.
struct UnusualTokens {
    std::uint64_t shortDistanceTwo = 0;      // a match of distance 2
    std::uint64_t shortRunInLongField = 0;   // a run of 14..29 in the 12-bit field
    std::uint64_t overlappingCopies = 0;     // distance 2 or more, shorter than the length

    bool any() const { return shortDistanceTwo + shortRunInLongField + overlappingCopies != 0; }
};

// Decodes the block stream that fills the whole of `stream` into `block`,
// which receives at most block.size() bytes. On success sets `blockLength`
// and returns true; otherwise returns false with `error` set (its offset
// within the stream). `unusual`, when given, accumulates the counts above.
bool decodeBlockStream(std::span<const std::uint8_t> stream, std::span<std::uint8_t> block,
                       std::size_t& blockLength, DecodeError& error, UnusualTokens* unusual = nullptr);

// The same for tests and tools that hold everything in memory: appends the
// block (at most BLOCK_SIZE bytes) to `out`, which is left as it was on failure.
bool decodeBlockStream(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out,
                       DecodeError& error, UnusualTokens* unusual = nullptr);

}  // namespace vorlex
