// The match finder's view of a block, and the run scanner.
//
// MatchWindow is the stretch of the block that a match may copy from: the
// `length` bytes right before the encoder's current position (start + length
// is always the current position), at most WINDOW_MAX of them. Every block
// starts with an empty window, so no match reaches into an earlier block.
#pragma once

#include <cstdint>

namespace vorlex {

inline constexpr std::uint32_t MATCH_MIN = 3;      // shortest match, and nearest distance tried
inline constexpr std::int32_t NO_MATCH = -1;
inline constexpr std::uint32_t WINDOW_MAX = 8191;  // largest distance the long form carries
inline constexpr std::uint32_t MATCH_MAX = 269;    // 14 + 255, longest length the length code carries
inline constexpr std::uint32_t RUN_MIN = 14;       // shortest run written as a run token
inline constexpr std::uint32_t RUN_MAX = 4109;     // 14 + 4095, longest run a run token carries

struct MatchWindow {
    std::uint32_t length = 0;             // W, bytes in the window, 0..WINDOW_MAX
    const std::uint8_t* start = nullptr;  // first byte of the window

    // Finds the longest copy of the bytes at `current` within the window and
    // returns its distance, or NO_MATCH. `matchLength` carries the longest
    // length wanted in and the length found out. Among equally long copies the
    // nearest wins; a copy never counts more bytes than its own distance, so
    // it never runs into the current position; distances 1 and 2 are never
    // tried. When the window is shorter than the maximum, the maximum is cut
    // to the window length (and stored back even when nothing is found).
    // This is the index-free exhaustive scan; the encoder asks a
    // HashChainMatchFinder, which returns the same for every call.
    std::int32_t findMatch(const std::uint8_t* current, std::uint32_t& matchLength) const;

    // Moves the window along after the current position moved k bytes on.
    void advance(std::uint32_t k) {
        length += k;
        if (length > WINDOW_MAX) {
            start += length - WINDOW_MAX;
            length = WINDOW_MAX;
        }
    }
};

// Number of bytes from data[0] that equal data[0], at least 1 and at most
// RUN_MAX. With two or more bytes remaining the last one is never counted, so
// a block's last byte always ends up in a literal or a match.
std::uint32_t measureRun(const std::uint8_t* data, std::uint32_t remaining);

}  // namespace vorlex
