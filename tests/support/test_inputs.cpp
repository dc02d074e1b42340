/*
 * Builds deterministic test inputs from a seed with std::mt19937: bytes with no repeated 3-byte
 * sequence and no equal neighbours, such bytes followed by a copy of their prefix, random bytes
 * over a small alphabet, word-based text, repeated random phrases with occasional flipped bytes,
 * and mixtures of literals, runs and back-references whose sizes favour boundary values. The same
 * arguments always give the same bytes.
 */
#include "test_inputs.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <random>
#include <string_view>

namespace vorlex::test {

namespace {

// Packs three bytes big-endian into a 24-bit key, so 01 02 03 gives 0x010203, an index into the
// 2^24-entry tables.
std::uint32_t trigram(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

}  // namespace

std::vector<std::uint8_t> uniqueTrigramBytes(std::size_t n, std::uint32_t seed) {
    // 2^24 possible 3-byte sequences; a block uses at most 58240 of them, so
    // a random choice rarely needs a retry.
    std::vector<bool> seen(std::size_t{1} << 24);
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(n);
    while (bytes.size() < n) {
        const auto next = static_cast<std::uint8_t>(random());
        const std::size_t size = bytes.size();
        // A byte equal to the previous one is redrawn, so no two neighbours are equal; the first
        // two bytes have no trigram to check.
        if (size >= 1 && next == bytes[size - 1]) continue;
        if (size >= 2) {
            const std::uint32_t key = static_cast<std::uint32_t>(bytes[size - 2]) << 16 |
                                      static_cast<std::uint32_t>(bytes[size - 1]) << 8 | next;
            // A trigram is marked only once its last byte is accepted, so a redrawn byte leaves no
            // trace.
            if (seen[key]) continue;
            seen[key] = true;
        }
        bytes.push_back(next);
    }
    return bytes;
}

std::vector<std::uint8_t> uniqueBytesThenRepeat(std::size_t n, std::size_t repeat,
                                                std::uint32_t seed) {
    // repeat may not exceed n, because the copied prefix is taken from the first n bytes.
    assert(repeat <= n && n >= 3);
    // Each failed attempt retries with the next seed, so the result for a given seed is the first
    // seed from it whose seam is fresh.
    for (;; ++seed) {
        std::vector<std::uint8_t> bytes = uniqueTrigramBytes(n, seed);
        bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(repeat));
        // The two 3-byte sequences that straddle the seam must be new, or the
        // encoder would find a copy there too.
        std::vector<bool> earlier(std::size_t{1} << 24);
        // Records every trigram that starts within the first n bytes, the part before the copied
        // prefix.
        for (std::size_t p = 0; p + 2 < n; ++p) earlier[trigram(&bytes[p])] = true;
        bool fresh = true;
        // Only trigrams starting at n - 2 and n - 1 cross the seam; with repeat 1 only the one at
        // n - 2 exists, and with repeat 0 none, so fresh stays true.
        for (std::size_t p = n - 2; p < n && p + 2 < bytes.size(); ++p) {
            fresh = fresh && !earlier[trigram(&bytes[p])];
        }
        if (fresh) return bytes;
    }
}

std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t alphabet, std::uint32_t seed) {
    assert(alphabet >= 1 && alphabet <= 256);
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    // Values fall in 0..alphabet - 1, so alphabet 1 gives all zeros.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % alphabet);
    return bytes;
}

std::vector<std::uint8_t> textLike(std::size_t n, std::uint32_t seed) {
    static constexpr std::array<std::string_view, 24> WORDS = {
        "the",   "block",  "of",     "a",      "stream", "flag",   "word",  "match",
        "run",   "window", "and",    "is",     "to",     "length", "copy",  "byte",
        "first", "last",   "every",  "encoder", "with",  "in",     "bits",  "distance"};
    static constexpr std::string_view SEPARATORS[] = {" ", " ", " ", ", ", ". ", "\n"};
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes;
    // The last word and separator may run past n; resize then cuts the text mid-word.
    bytes.reserve(n + 16);
    while (bytes.size() < n) {
        const std::string_view word = WORDS[random() % WORDS.size()];
        bytes.insert(bytes.end(), word.begin(), word.end());
        const std::string_view separator = SEPARATORS[random() % std::size(SEPARATORS)];
        bytes.insert(bytes.end(), separator.begin(), separator.end());
    }
    bytes.resize(n);
    return bytes;
}

std::vector<std::uint8_t> repeatedPhrases(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::vector<std::uint8_t>> phrases(4);
    // Each phrase is 20..619 random bytes, seeded by a draw from the same generator.
    for (auto& phrase : phrases) phrase = randomBytes(20 + random() % 600, 256, random());
    std::vector<std::uint8_t> bytes;
    bytes.reserve(n + 620);
    while (bytes.size() < n) {
        const auto& phrase = phrases[random() % phrases.size()];
        bytes.insert(bytes.end(), phrase.begin(), phrase.end());
        // One append in four flips a byte of the phrase just appended with 0x5A, so later copies
        // of that phrase match only in part.
        if (random() % 4 == 0) bytes[bytes.size() - 1 - random() % phrase.size()] ^= 0x5A;
    }
    bytes.resize(n);
    return bytes;
}

std::vector<std::uint8_t> mixedSegments(std::size_t n, std::uint32_t seed) {
    static constexpr std::uint32_t EDGES[] = {1,  2,  3,  4,  5,   6,   13,  14,  15,   29,   30,
                                              31, 254, 255, 256, 257, 268, 269, 270, 8190, 8191, 8192};
    std::mt19937 random(seed);
    // Half the draws take a boundary value, the rest a uniform 1..largest, and either is clamped
    // to largest.
    const auto pick = [&](std::uint32_t largest) {
        const std::uint32_t value = random() % 2 == 0 ? EDGES[random() % std::size(EDGES)]
                                                      : 1 + random() % largest;
        return value < largest ? value : largest;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(n + 300);
    while (bytes.size() < n) {
        const std::uint32_t kind = random() % 3;
        // With nothing written yet a copy has no history, so the first segment is always 1..40
        // random bytes.
        if (kind == 0 || bytes.empty()) {
            for (std::uint32_t i = 1 + random() % 40; i > 0; --i) {
                bytes.push_back(static_cast<std::uint8_t>(random()));
            }
        } else if (kind == 1) {
            bytes.insert(bytes.end(), pick(300), static_cast<std::uint8_t>(random() % 4));
        } else {
            // Distance stays at most the bytes written so far and at most 9000, so the index on
            // the next lines is always in range; a length above the distance makes the
            // byte-by-byte copy repeat bytes it just wrote.
            const auto reach = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 9000));
            const std::uint32_t distance = pick(reach);
            const std::uint32_t length = pick(300);
            for (std::uint32_t t = 0; t < length; ++t) bytes.push_back(bytes[bytes.size() - distance]);
        }
    }
    bytes.resize(n);
    return bytes;
}

}  // namespace vorlex::test
