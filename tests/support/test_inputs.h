// Seeded inputs for the compressor's tests. The same seed gives the same bytes
// on every machine (std::mt19937's output is fixed by the standard and no
// library distribution is used), so a failure reproduces from its seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlex::test {

// n bytes with no two equal neighbours and no 3-byte sequence occurring
// twice: the encoder finds no run and no match in them, so they encode as
// literals only.
std::vector<std::uint8_t> uniqueTrigramBytes(std::size_t n, std::uint32_t seed);

// Such n bytes followed by their first `repeat` bytes again, chosen so that
// the only copy of anything in the block is that repeat, at distance n.
std::vector<std::uint8_t> uniqueBytesThenRepeat(std::size_t n, std::size_t repeat,
                                                std::uint32_t seed);

// n bytes drawn uniformly from the values 0 .. alphabet - 1 (alphabet 1..256).
std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t alphabet, std::uint32_t seed);

// n bytes of words from a small vocabulary separated by spaces and
// punctuation, like prose.
std::vector<std::uint8_t> textLike(std::size_t n, std::uint32_t seed);

// n bytes made of a few random phrases repeated with occasional changed
// bytes: long matches at many distances.
std::vector<std::uint8_t> repeatedPhrases(std::size_t n, std::uint32_t seed);

// n bytes made of random segments: fresh bytes, runs of 1 to 300 equal
// bytes, and copies of 1 to 300 earlier bytes from distances up to 9000 (so
// past the window too), with lengths and distances often chosen at the
// format's boundaries.
std::vector<std::uint8_t> mixedSegments(std::size_t n, std::uint32_t seed);

}  // namespace vorlex::test
