#include "hash_chain_match_finder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <type_traits>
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

// Hash of the first N bytes at p (p + N <= end), `64 - shift` bits wide. Up
// to 8 bytes it hashes them all; a longer prefix hashes its first and its
// last 8 bytes, which is cheaper and still a function of the prefix alone:
// equal prefixes always hash alike, and what else collides is sorted out by
// the byte comparisons.
// FAR_FROM_END: the caller knows that 8 bytes from p are readable.
template <std::uint32_t N, bool FAR_FROM_END = false>
inline std::uint32_t prefixHash(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t shift) {
    constexpr std::uint64_t MULTIPLIER = 0x9E3779B97F4A7C15ull;
    constexpr std::uint64_t SECOND_MULTIPLIER = 0xC2B2AE3D27D4EB4Full;
    static_assert(N >= MATCH_MIN);
    if constexpr (N < 8) {
        // Near the block's end only the N bytes themselves may be read.
        const std::uint64_t word = FAR_FROM_END || end - p >= 8 ? loadWord(p) : loadPartialWord(p, N);
        return static_cast<std::uint32_t>(((word << (64 - 8 * N)) * MULTIPLIER) >> shift);
    } else if constexpr (N == 8) {
        return static_cast<std::uint32_t>((loadWord(p) * MULTIPLIER) >> shift);
    } else {
        const std::uint64_t h = loadWord(p) * MULTIPLIER ^ loadWord(p + N - 8) * SECOND_MULTIPLIER;
        return static_cast<std::uint32_t>(h >> shift);
    }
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

constexpr std::uint32_t RING_MASK = WINDOW_MAX;
static_assert(((WINDOW_MAX + 1) & WINDOW_MAX) == 0, "the ring size is a power of 2");

// A link: the gap back to the previous position on the chain, cut to 16 bits
// (any gap beyond the window ends a walk alike).
inline std::uint16_t linkFor(std::uint32_t gap) {
    return static_cast<std::uint16_t>(gap < 0xFFFFu ? gap : 0xFFFFu);
}

// Hash bits for a block: enough that the head table has about one entry per
// byte of the block, within [minimum, maximum].
constexpr std::uint32_t hashBitsFor(std::uint32_t blockLength, std::uint32_t minimum,
                                    std::uint32_t maximum) {
    std::uint32_t bits = minimum;
    while (bits < maximum && (1u << bits) < blockLength) ++bits;
    return bits;
}

}  // namespace

template <std::uint32_t... P>
BasicHashChainMatchFinder<P...>::BasicHashChainMatchFinder() : BasicHashChainMatchFinder(RING_SIZE) {}

template <std::uint32_t... P>
BasicHashChainMatchFinder<P...>::BasicHashChainMatchFinder(std::uint32_t firstPosition)
    : heads_(allocateArray<std::uint32_t>(LEVELS * HEAD_COUNT_MAX)),
      links_(allocateArray<std::uint16_t>(LEVELS * RING_SIZE)),
      base_(firstPosition),
      nextBase_(firstPosition) {
    static_assert(PREFIX_LENGTHS[0] == MATCH_MIN, "every match shares its first MATCH_MIN bytes");
    static_assert(std::is_sorted(PREFIX_LENGTHS.begin(), PREFIX_LENGTHS.end()));
    // A zero entry must lie beyond any window: position - 0 > WINDOW_MAX.
    assert(firstPosition >= RING_SIZE);
}

template <std::uint32_t... P>
void BasicHashChainMatchFinder<P...>::beginBlock(const std::uint8_t* block, std::uint32_t blockLength) {
    assert(blockLength < std::numeric_limits<std::uint32_t>::max() - 2 * RING_SIZE);
    // Numbering the block from where the last one ended puts every old entry
    // more than the block's own offset behind: out of every window.
    if (nextBase_ > std::numeric_limits<std::uint32_t>::max() - blockLength) {
        for (std::size_t level = 0; level < LEVELS; ++level) {
            std::memset(head(level), 0, headsZeroed_ * sizeof(std::uint32_t));
        }
        nextBase_ = RING_SIZE;
    }
    const std::uint32_t bits = hashBitsFor(blockLength, HASH_BITS_MIN, HASH_BITS_MAX);
    const std::uint32_t headCount = 1u << bits;
    if (headCount > headsZeroed_) {
        for (std::size_t level = 0; level < LEVELS; ++level) {
            std::memset(head(level) + headsZeroed_, 0, (headCount - headsZeroed_) * sizeof(std::uint32_t));
        }
        headsZeroed_ = headCount;
    }
    hashShift_ = 64 - bits;
    base_ = nextBase_;
    nextBase_ = base_ + blockLength;
    block_ = block;
    blockLength_ = blockLength;
    inserted_.fill(0);
    debt_.fill(0);
}

template <std::uint32_t... P>
template <std::size_t LEVEL>
std::uint32_t BasicHashChainMatchFinder<P...>::levelHash(const std::uint8_t* p) const {
    return prefixHash<PREFIX_LENGTHS[LEVEL]>(p, block_ + blockLength_, hashShift_);
}

template <std::uint32_t... P>
template <std::size_t LEVEL>
void BasicHashChainMatchFinder<P...>::insertUpTo(std::uint32_t offset) {
    constexpr std::uint32_t PREFIX = PREFIX_LENGTHS[LEVEL];
    std::uint32_t next = inserted_[LEVEL];
    if (offset <= next) return;
    // Positions more than a window behind can never be candidates again.
    if (offset - next > WINDOW_MAX) next = offset - WINDOW_MAX;
    // A prefix that runs past the block's end is never needed: a match of n
    // bytes from an earlier position ends before the current one's n bytes do.
    const std::uint32_t last = blockLength_ >= PREFIX ? blockLength_ - PREFIX + 1 : 0;
    const std::uint32_t stop = offset < last ? offset : last;
    std::uint32_t* const heads = head(LEVEL);
    std::uint16_t* const links = link(LEVEL);
    const std::uint8_t* const end = block_ + blockLength_;
    const auto insert = [&]<bool FAR_FROM_END>(std::uint32_t until) {
        for (; next < until; ++next) {
            const std::uint32_t position = base_ + next;
            const std::uint32_t h = prefixHash<PREFIX, FAR_FROM_END>(block_ + next, end, hashShift_);
            links[position & RING_MASK] = linkFor(position - std::exchange(heads[h], position));
        }
    };
    // The positions with 8 bytes ahead hash without a test for the end.
    const std::uint32_t farEnd = blockLength_ >= 8 ? blockLength_ - 7 : 0;
    const std::uint32_t farStop = farEnd < stop ? farEnd : stop;
    insert.template operator()<true>(farStop);
    insert.template operator()<false>(stop);
    inserted_[LEVEL] = offset;
}

template <std::uint32_t... P>
void BasicHashChainMatchFinder<P...>::insertUpTo(std::size_t level, std::uint32_t offset) {
    [&]<std::size_t... L>(std::index_sequence<L...>) {
        ((level == L ? insertUpTo<L>(offset) : void()), ...);
    }(std::make_index_sequence<LEVELS>{});
}

template <std::uint32_t... P>
std::uint32_t BasicHashChainMatchFinder<P...>::hashAt(std::size_t level, const std::uint8_t* p) const {
    std::uint32_t h = 0;
    [&]<std::size_t... L>(std::index_sequence<L...>) {
        ((level == L ? (void)(h = levelHash<L>(p)) : void()), ...);
    }(std::make_index_sequence<LEVELS>{});
    return h;
}

template <std::uint32_t... P>
std::int32_t BasicHashChainMatchFinder<P...>::findMatch(const MatchWindow& window,
                                                        const std::uint8_t* current,
                                                        std::uint32_t& matchLength) {
    // Largest level whose prefix length is at most a given length.
    static constexpr auto LEVEL_FOR = [] {
        std::array<std::uint8_t, MATCH_MAX + 2> levels{};
        for (std::uint32_t length = 0; length < levels.size(); ++length) {
            std::size_t level = 0;
            while (level + 1 < LEVELS && PREFIX_LENGTHS[level + 1] <= length) ++level;
            levels[length] = static_cast<std::uint8_t>(level);
        }
        return levels;
    }();

    const std::uint32_t windowLength = window.length;
    assert(window.start + windowLength == current);
    if (windowLength < MATCH_MIN) return NO_MATCH;
    if (matchLength > windowLength) matchLength = windowLength;
    const std::uint32_t maximum = matchLength;
    if (maximum < MATCH_MIN) return NO_MATCH;

    assert(current >= block_ && current + maximum <= block_ + blockLength_);
    const auto offset = static_cast<std::uint32_t>(current - block_);
    const std::uint32_t position = base_ + offset;

    // The walk goes by distance: a link adds the gap to the next candidate.
    std::uint32_t distance;
    if (inserted_[0] <= offset) {
        if (inserted_[0] < offset) insertUpTo<0>(offset);
        // Read the head, then put this position on its chain.
        std::uint32_t& first = head(0)[levelHash<0>(current)];
        distance = position - first;
        link(0)[position & RING_MASK] = linkFor(distance);
        first = position;
        inserted_[0] = offset + 1;
    } else {
        // A second search at the same position: its chain goes on from its link.
        distance = link(0)[position & RING_MASK];
    }

    std::uint32_t best = MATCH_MIN - 1;
    std::uint32_t bestDistance = 0;
    std::size_t level = 0;
    const std::uint16_t* links = link(0);
    // Candidates visited, and the level this search wanted but did not take
    // (with the visit count at that moment).
    std::uint32_t visits = 0;
    std::size_t declined = 0;
    std::uint32_t visitsAtDecline = 0;
    for (;; ++visits) {
        // Old, empty and hashed-alike entries all end up here: out of the
        // window ends the walk, since distances only grow along a chain.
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
                    const std::size_t target = LEVEL_FOR[best + 1];
                    if (target != level && !worthCatchingUp(target, offset)) {
                        if (declined == 0) visitsAtDecline = visits;
                        declined = target;
                    } else if (target != level) {
                        level = target;
                        links = link(level);
                        insertUpTo(level, offset);
                        if (PREFIX_LENGTHS[level] > best) {
                            // This candidate need not lie on the longer chain:
                            // enter it at its head and pass over what is not
                            // farther than here (those are nearer than this
                            // candidate, so they were already visited).
                            const std::uint32_t here = distance;
                            distance = position - head(level)[hashAt(level, current)];
                            while (distance <= here) distance += links[(position - distance) & RING_MASK];
                            continue;
                        }
                    }
                }
            }
        }
        distance += links[(position - distance) & RING_MASK];
    }
    if (declined != 0) debt_[declined] += visits - visitsAtDecline;
    if (best < MATCH_MIN) return NO_MATCH;
    matchLength = best;
    return static_cast<std::int32_t>(bestDistance);
}

template <std::uint32_t... P>
bool BasicHashChainMatchFinder<P...>::worthCatchingUp(std::size_t level, std::uint32_t offset) {
    // Catching up costs one insertion per position behind (at most a
    // window); staying on the shorter chain costs the extra candidates it
    // holds. A level that is rarely wanted (a 3-byte match now and then in
    // data without repeats) would otherwise be filled over a whole window for
    // each of them.
    constexpr std::uint32_t CHEAP_GAP = 32;
    const std::uint32_t behind = offset - inserted_[level];
    const std::uint32_t gap = behind < WINDOW_MAX ? behind : WINDOW_MAX;
    if (gap > CHEAP_GAP && debt_[level] < gap / 2) return false;
    debt_[level] = 0;
    return true;
}

// The lists vorlex and its tests use.
template class BasicHashChainMatchFinder<3, 5, 8>;
template class BasicHashChainMatchFinder<3, 5, 8, 12>;
template class BasicHashChainMatchFinder<3>;
template class BasicHashChainMatchFinder<3, 4, 8>;
template class BasicHashChainMatchFinder<3, 4, 6, 8, 12, 16, 24, 32>;

}  // namespace vorlex
