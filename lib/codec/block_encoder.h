// The block encoder: one block of input bytes in, one block stream out.
//
// A block stream is a sequence of tokens written as flag bits (packed by
// FlagBitWriter) and data bytes:
//   literal      bit 0, byte value
//   match        bit 1, then bit 0 + byte distance        (distance 1..255)
//                       or bit 1 + 5 bits (msb first) distance >> 8 + byte distance & 0xFF
//                                                         (distance 256..8191)
//                then the length code:
//                  3: 0 1   4: 0 0 1   5: 0 0 0 1
//                  6..13: 0 0 0 0 1 + 3 bits (msb first) length - 6
//                  14..269: 0 0 0 0 0 + byte length - 14
//   run token    bits 1 1 0 0 0 0 0, byte 0x01, then
//                  14..29: bit 0, 4 bits (msb first) run - 14, byte value
//                  30..4109: bit 1, 4 bits (msb first) (run - 14) >> 8,
//                            byte (run - 14) & 0xFF, byte value
//   end marker   bits 1 1 0 0 0 0 0, byte 0x00
// The run token and end marker are escapes: they look like a long-form match
// whose 5-bit high part is 0, which no real distance has.
#pragma once

#include <cstdint>

#include "hash_chain_match_finder.h"

namespace vorlex {

// Longest block stream for a block of n >= 1 bytes: the stream of n literals.
constexpr std::uint32_t maxStreamLength(std::uint32_t n) {
    return n + 1 + 2 * (1 + (n + 14) / 16);
}

// Encodes sourceLength bytes at source into a block stream at destination and
// returns its length (at least 3). The stream is built in destination, which
// must hold `capacity` bytes, at least the whole stream (maxStreamLength
// gives a sufficient size); nothing is written at or past the stream's end.
// Returns 0 only when the match index cannot be allocated; nothing is
// written to destination then.
std::uint32_t encodeBlock(std::uint8_t* destination, std::uint32_t capacity,
                          const std::uint8_t* source, std::uint32_t sourceLength);

// How the encoder looks for matches. Both give the same stream for every
// block: Indexed answers from hash chains (HashChainMatchFinder), Exhaustive
// tries every distance (findMatchReference) and is kept for comparisons.
enum class MatchSearch { Indexed, Exhaustive };

// An encoder for a whole run: it owns the match index, allocated once and
// reused for every block, so a run pays for it once instead of per block.
// One BlockEncoder per thread; it shares nothing with other encoders.
//
//     BlockEncoder encoder;
//     if (!encoder.ready()) { /* out of memory */ }
//     for each block: length = encoder.encode(out, BLOCK_BUFFER_SIZE, block, blockLength);
class BlockEncoder {
public:
    // The build's search: Indexed, or Exhaustive when vorlex is built with
    // VORLEX_REFERENCE_SEARCH.
    BlockEncoder();
    explicit BlockEncoder(MatchSearch search);
    BlockEncoder(const BlockEncoder&) = delete;
    BlockEncoder& operator=(const BlockEncoder&) = delete;

    // False when the index could not be allocated; encode must not be called then.
    bool ready() const;

    // As encodeBlock: the block stream of sourceLength bytes at source,
    // written to destination (`capacity` bytes, at least the stream's
    // length); returns that length.
    std::uint32_t encode(std::uint8_t* destination, std::uint32_t capacity,
                         const std::uint8_t* source, std::uint32_t sourceLength);

private:
    MatchSearch search_;
    HashChainMatchFinder finder_;
};

}  // namespace vorlex
