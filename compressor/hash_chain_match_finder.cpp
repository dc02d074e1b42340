#include "hash_chain_match_finder.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <utility>

namespace vorlex {

namespace {

// Eight bytes as one number, the first byte lowest, so that masking keeps a
// prefix and the lowest differing byte is the first differing one.
inline std::uint64_t loadWord(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The first `count` (0..8) bytes at p, the first byte lowest; reads only
// those bytes, for prefixes that end near the end of the block.
inline std::uint64_t loadPartialWord(const std::uint8_t* p, std::uint32_t count) {
    std::uint64_t v = 0;
    for (std::uint32_t i = count; i > 0; --i) v = (v << 8) | p[i - 1];
    return v;
}

// Hash of the first N bytes at p (p + N <= end). Up to 8 bytes it hashes
// them all; a longer prefix hashes its first and its last 8 bytes, which is
// cheaper and still a function of the prefix alone: equal prefixes always
// hash alike, and what else collides is sorted out by the byte comparisons.
template <std::uint32_t N>
inline std::uint32_t prefixHash(const std::uint8_t* p, const std::uint8_t* end) {
    constexpr std::uint64_t MULTIPLIER = 0x9E3779B97F4A7C15ull;
    constexpr std::uint64_t SECOND_MULTIPLIER = 0xC2B2AE3D27D4EB4Full;
    constexpr std::uint32_t SHIFT = 64 - HashChainMatchFinder::HASH_BITS;
    static_assert(N >= MATCH_MIN);
    if constexpr (N < 8) {
        // Near the block's end only the N bytes themselves may be read.
        const std::uint64_t word = end - p >= 8 ? loadWord(p) : loadPartialWord(p, N);
        return static_cast<std::uint32_t>(((word << (64 - 8 * N)) * MULTIPLIER) >> SHIFT);
    } else if constexpr (N == 8) {
        return static_cast<std::uint32_t>((loadWord(p) * MULTIPLIER) >> SHIFT);
    } else {
        const std::uint64_t h = loadWord(p) * MULTIPLIER ^ loadWord(p + N - 8) * SECOND_MULTIPLIER;
        return static_cast<std::uint32_t>(h >> SHIFT);
    }
}

template <std::size_t LEVEL>
inline std::uint32_t levelHash(const std::uint8_t* p, const std::uint8_t* end) {
    return prefixHash<HashChainMatchFinder::PREFIX_LENGTHS[LEVEL]>(p, end);
}

// Number of equal leading bytes of a and b, at most limit.
inline std::uint32_t commonLength(const std::uint8_t* a, const std::uint8_t* b,
                                  std::uint32_t limit) {
    std::uint32_t k = 0;
    while (k + 8 <= limit) {
        const std::uint64_t difference = loadWord(a + k) ^ loadWord(b + k);
        if (difference != 0) return k + static_cast<std::uint32_t>(std::countr_zero(difference)) / 8;
        k += 8;
    }
    while (k < limit && a[k] == b[k]) ++k;
    return k;
}

// Largest level whose prefix length is at most `length` (at least level 0).
constexpr std::size_t levelFor(std::uint32_t length) {
    std::size_t level = 0;
    while (level + 1 < HashChainMatchFinder::PREFIX_LENGTHS.size() &&
           HashChainMatchFinder::PREFIX_LENGTHS[level + 1] <= length) {
        ++level;
    }
    return level;
}

constexpr std::uint32_t RING_MASK = HashChainMatchFinder::RING_SIZE - 1;
static_assert((HashChainMatchFinder::RING_SIZE & RING_MASK) == 0, "the ring size is a power of 2");
static_assert(HashChainMatchFinder::PREFIX_LENGTHS[0] == MATCH_MIN);

}  // namespace

HashChainMatchFinder::HashChainMatchFinder() : HashChainMatchFinder(RING_SIZE) {}

HashChainMatchFinder::HashChainMatchFinder(std::uint32_t firstPosition)
    : tables_(allocateZeroedArray<std::uint32_t>(LEVELS * LEVEL_WORDS)),
      base_(firstPosition),
      nextBase_(firstPosition) {
    // A zero entry must lie beyond any window: position - 0 > WINDOW_MAX.
    assert(firstPosition >= RING_SIZE);
}

void HashChainMatchFinder::beginBlock(const std::uint8_t* block, std::uint32_t blockLength) {
    assert(blockLength < std::numeric_limits<std::uint32_t>::max() - 2 * RING_SIZE);
    // Numbering the block from where the last one ended puts every old entry
    // more than the block's own offset behind: out of every window.
    if (nextBase_ > std::numeric_limits<std::uint32_t>::max() - blockLength) {
        std::memset(tables_.get(), 0, LEVELS * LEVEL_WORDS * sizeof(std::uint32_t));
        nextBase_ = RING_SIZE;
    }
    base_ = nextBase_;
    nextBase_ = base_ + blockLength;
    block_ = block;
    blockLength_ = blockLength;
    inserted_.fill(0);
}

template <std::size_t LEVEL>
void HashChainMatchFinder::insertUpTo(std::uint32_t offset) {
    constexpr std::uint32_t PREFIX = PREFIX_LENGTHS[LEVEL];
    std::uint32_t next = inserted_[LEVEL];
    assert(offset >= next);
    // Positions more than a window behind can never be candidates again.
    if (offset - next > WINDOW_MAX) next = offset - WINDOW_MAX;
    // A prefix that runs past the block's end is never needed: a match of n
    // bytes from an earlier position ends before the current one's n bytes do.
    const std::uint32_t last = blockLength_ >= PREFIX ? blockLength_ - PREFIX + 1 : 0;
    const std::uint32_t stop = offset < last ? offset : last;
    const std::uint8_t* const end = block_ + blockLength_;
    std::uint32_t* const heads = head(LEVEL);
    std::uint32_t* const links = prev(LEVEL);
    for (; next < stop; ++next) {
        const std::uint32_t position = base_ + next;
        links[position & RING_MASK] = std::exchange(heads[levelHash<LEVEL>(block_ + next, end)], position);
    }
    inserted_[LEVEL] = offset;
}

void HashChainMatchFinder::insertUpTo(std::size_t level, std::uint32_t offset) {
    [&]<std::size_t... L>(std::index_sequence<L...>) {
        ((level == L ? insertUpTo<L>(offset) : void()), ...);
    }(std::make_index_sequence<LEVELS>{});
}

std::uint32_t HashChainMatchFinder::hashAt(std::size_t level, const std::uint8_t* p) const {
    std::uint32_t h = 0;
    [&]<std::size_t... L>(std::index_sequence<L...>) {
        ((level == L ? (void)(h = levelHash<L>(p, block_ + blockLength_)) : void()), ...);
    }(std::make_index_sequence<LEVELS>{});
    return h;
}

std::int32_t HashChainMatchFinder::findMatch(const MatchWindow& window, const std::uint8_t* current,
                                             std::uint32_t& matchLength) {
    const std::uint32_t windowLength = window.length;
    assert(window.start + windowLength == current);
    if (windowLength < MATCH_MIN) return NO_MATCH;
    if (matchLength > windowLength) matchLength = windowLength;
    const std::uint32_t maximum = matchLength;
    if (maximum < MATCH_MIN) return NO_MATCH;

    assert(current >= block_ && current + maximum <= block_ + blockLength_);
    const auto offset = static_cast<std::uint32_t>(current - block_);
    const std::uint32_t position = base_ + offset;
    insertUpTo<0>(offset);

    std::uint32_t best = MATCH_MIN - 1;
    std::uint32_t bestDistance = 0;
    std::size_t level = 0;
    std::uint32_t candidate = head(0)[levelHash<0>(current, block_ + blockLength_)];
    for (;;) {
        // Old, empty and hashed-alike entries all end up here: out of the
        // window ends the walk, since positions only fall along a chain.
        std::uint32_t distance = position - candidate;
        if (distance > windowLength) break;
        if (distance > best) {
            const std::uint8_t* const from = current - distance;
            if (from[best] == current[best]) {
                const std::uint32_t limit = distance < maximum ? distance : maximum;
                const std::uint32_t k = commonLength(from, current, limit);
                if (k > best) {
                    best = k;
                    bestDistance = distance;
                    if (k == maximum) break;
                    const std::size_t target = levelFor(best + 1);
                    if (target != level) {
                        level = target;
                        insertUpTo(level, offset);
                        if (PREFIX_LENGTHS[level] > best) {
                            // This candidate need not lie on the longer chain:
                            // enter it at its head and pass over what is not
                            // farther than here (those are nearer than this
                            // candidate, so they were already visited).
                            const std::uint32_t here = distance;
                            candidate = head(level)[hashAt(level, current)];
                            distance = position - candidate;
                            while (distance <= here) {
                                candidate = prev(level)[candidate & RING_MASK];
                                distance = position - candidate;
                            }
                            continue;
                        }
                    }
                }
            }
        }
        candidate = prev(level)[candidate & RING_MASK];
    }
    if (best < MATCH_MIN) return NO_MATCH;
    matchLength = best;
    return static_cast<std::int32_t>(bestDistance);
}

}  // namespace vorlex
