#include "hash_chain_match_finder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <type_traits>
#include <utility>

namespace vorlex {

namespace {

// Number of equal leading bytes of a and b, at most limit.
inline std::uint32_t commonLength(const std::uint8_t* a, const std::uint8_t* b,
                                  std::uint32_t limit) {
    std::uint32_t k = 0;
    while (k + 8 <= limit) {
        const std::uint64_t difference = chain_hashing::loadWord(a + k) ^ chain_hashing::loadWord(b + k);
        if (difference != 0) return k + static_cast<std::uint32_t>(std::countr_zero(difference)) / 8;
        k += 8;
    }
    while (k < limit && a[k] == b[k]) ++k;
    return k;
}

// Two bytes as one number, for comparing them at once.
inline std::uint16_t loadPair(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

constexpr std::uint32_t RING_MASK = WINDOW_MAX;
static_assert(((WINDOW_MAX + 1) & WINDOW_MAX) == 0, "the ring size is a power of 2");

// Hash bits for a table of at least `entries` heads, within [minimum, maximum].
constexpr std::uint32_t hashBitsFor(std::uint32_t entries, std::uint32_t minimum, std::uint32_t maximum) {
    std::uint32_t bits = minimum;
    while (bits < maximum && (1u << bits) < entries) ++bits;
    return bits;
}

}  // namespace

template <std::uint32_t... P>
BasicHashChainMatchFinder<P...>::BasicHashChainMatchFinder()
    : heads_(allocateArray<std::uint32_t>(FIRST_HEAD_COUNT_MAX + (LEVELS - 1) * HEAD_COUNT_MAX)),
      links_(allocateArray<std::uint32_t>(LEVELS * RING_SIZE)) {
    static_assert(PREFIX_LENGTHS[0] == MATCH_MIN, "every match shares its first MATCH_MIN bytes");
    static_assert(std::is_sorted(PREFIX_LENGTHS.begin(), PREFIX_LENGTHS.end()));
}

template <std::uint32_t... P>
void BasicHashChainMatchFinder<P...>::beginBlock(const std::uint8_t* block, std::uint32_t blockLength) {
    assert(blockLength <= BLOCK_LENGTH_MAX);
    // A head for every two bytes of the block on the longer levels, and for
    // every two thirds of a byte on the 3-byte level.
    const std::uint32_t bits = hashBitsFor(blockLength / 2 + blockLength % 2, HASH_BITS_MIN, HASH_BITS_MAX);
    const std::uint32_t firstBits =
        hashBitsFor(blockLength + blockLength / 2, FIRST_HASH_BITS_MIN, FIRST_HASH_BITS_MAX);
    headCount_ = {1u << firstBits, 1u << bits};
    hashShift_ = {64 - firstBits, 64 - bits};
    // The longer levels are zeroed when a search first needs them.
    headsZeroed_.fill(false);
    zeroHeads(0);
    block_ = block;
    blockLength_ = blockLength;
    inserted_.fill(0);
    debt_.fill(0);
    // Per level: the positions below this have 8 bytes ahead and their
    // whole prefix in the block.
    [&]<std::size_t... L>(std::index_sequence<L...>) {
        ((farEnd_[L] = blockLength >= std::max(PREFIX_LENGTHS[L], 8u) ? blockLength - std::max(PREFIX_LENGTHS[L], 8u) + 1 : 0), ...);
    }(std::make_index_sequence<LEVELS>{});
}

template <std::uint32_t... P>
template <std::size_t LEVEL, bool FAR_FROM_END>
void BasicHashChainMatchFinder<P...>::insertRange(std::uint32_t next, std::uint32_t stop) {
    constexpr std::uint32_t PREFIX = PREFIX_LENGTHS[LEVEL];
    std::uint32_t* const heads = head(LEVEL);
    std::uint32_t* const links = link(LEVEL);
    // In locals: the stores into the tables could otherwise be taken to
    // change these members, which would then be read again at every position.
    const std::uint8_t* const block = block_;
    const std::uint8_t* const end = block_ + blockLength_;
    const std::uint32_t shift = hashShift_[sizeClass(LEVEL)];
    for (; next < stop; ++next) {
        const std::uint32_t mark = next + 1;
        const std::uint32_t h = chain_hashing::prefixHash<PREFIX, FAR_FROM_END>(block + next, end, shift);
        const std::uint32_t slot = heads[h];
        heads[h] = chain_hashing::slotAfter(slot, mark);
        links[mark & RING_MASK] = chain_hashing::linksFrom(slot, mark);
    }
}

template <std::uint32_t... P>
template <std::size_t LEVEL>
void BasicHashChainMatchFinder<P...>::insertUpTo(std::uint32_t offset) {
    std::uint32_t next = inserted_[LEVEL];
    if (offset <= next) return;
    inserted_[LEVEL] = offset;
    // Positions more than a window behind can never be candidates again.
    if (offset - next > WINDOW_MAX) next = offset - WINDOW_MAX;
    // Most positions have 8 bytes ahead and hash without a test for the
    // end; the last few of a block go through the slower loop, out of line.
    const std::uint32_t farStop = offset < farEnd_[LEVEL] ? offset : farEnd_[LEVEL];
    if (next < farStop) {
        insertRange<LEVEL, true>(next, farStop);
        next = farStop;
    }
    if (next < offset) insertNearEnd<LEVEL>(next, offset);
}

template <std::uint32_t... P>
template <std::size_t LEVEL>
void BasicHashChainMatchFinder<P...>::insertNearEnd(std::uint32_t next, std::uint32_t offset) {
    // A prefix that runs past the block's end is never needed: a match of n
    // bytes from an earlier position ends before the current one's n bytes do.
    constexpr std::uint32_t PREFIX = PREFIX_LENGTHS[LEVEL];
    const std::uint32_t last = blockLength_ >= PREFIX ? blockLength_ - PREFIX + 1 : 0;
    insertRange<LEVEL, false>(next, offset < last ? offset : last);
}

template <std::uint32_t... P>
void BasicHashChainMatchFinder<P...>::insertLevel0UpTo(std::uint32_t offset) {
    insertUpTo<0>(offset);
}

template <std::uint32_t... P>
void BasicHashChainMatchFinder<P...>::zeroHeads(std::size_t level) {
    if (headsZeroed_[level]) return;
    std::memset(head(level), 0, headCount_[sizeClass(level)] * sizeof(std::uint32_t));
    headsZeroed_[level] = true;
}

template <std::uint32_t... P>
void BasicHashChainMatchFinder<P...>::insertUpTo(std::size_t level, std::uint32_t offset) {
    zeroHeads(level);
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
std::int32_t BasicHashChainMatchFinder<P...>::walk(const std::uint8_t* current, std::uint32_t windowLength,
                                                   std::uint32_t& matchLength, std::uint32_t firstTwo) {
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

    const std::uint32_t maximum = matchLength;
    const auto offset = static_cast<std::uint32_t>(current - block_);
    const std::uint32_t mark = offset + 1;

    std::uint32_t best = MATCH_MIN - 1;
    std::uint32_t bestDistance = 0;
    // The two bytes that end a candidate one byte longer than the best.
    std::uint16_t bestTail = loadPair(current + best - 1);
    std::size_t level = 0;
    const std::uint32_t* links = link(0);
    // Candidates visited, and the level this search wanted but did not take
    // (with the visit count at that moment).
    std::uint32_t visits = 0;
    std::size_t declined = 0;
    std::uint32_t visitsAtDecline = 0;
    // The walk follows the numbers of the candidates, since a link is read
    // at the candidate's own number, and tests them against bounds in the
    // same numbering: the window's farthest position, and the nearest that
    // could still be longer than the best (distance > best). A distance is
    // only worked out for a candidate that passes both. Numbers drop below
    // 0 once a walk passes the block's start, hence signed.
    // It holds two candidates, the one visited and the next, and reads each
    // one's two-step link: the candidates at even and at odd steps form two
    // chains of loads that do not wait for each other.
    // (64-bit, so that they index memory without a widening.)
    using Number = std::int64_t;
    const auto linksAt = [&](Number number) { return links[static_cast<std::uint64_t>(number) & RING_MASK]; };
    const auto lowest = static_cast<Number>(mark - windowLength);
    auto nearest = static_cast<Number>(mark - best);
    const std::uint8_t* const block = block_;
    // The pair to compare with bestTail for the position numbered 0.
    const std::uint8_t* tails = block + best - 2;
    Number candidate = firstTwo & 0xFFFFu;
    Number next = firstTwo >> 16;
    for (;; ++visits) {
        // "None" and far entries of the chain end up here: out of the
        // window ends the walk, since distances only grow along a chain.
        if (candidate < lowest) break;
        // Inside the window, so its links are still in the ring.
        const Number afterNext = candidate - (linksAt(candidate) >> 16);
        if (candidate < nearest) {
            if (loadPair(tails + candidate) == bestTail) {
                const std::uint8_t* const from = block + (candidate - 1);
                const std::uint32_t distance = mark - static_cast<std::uint32_t>(candidate);
                const std::uint32_t limit = distance < maximum ? distance : maximum;
                const std::uint32_t k = commonLength(from, current, limit);
                if (k > best) {
                    best = k;
                    bestDistance = distance;
                    if (k == maximum) break;
                    nearest = static_cast<Number>(mark - best);
                    tails = block + best - 2;
                    bestTail = loadPair(current + best - 1);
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
                            const Number here = candidate;
                            candidate = head(level)[hashAt(level, current)] & 0xFFFFu;
                            while (candidate >= here) candidate -= linksAt(candidate) & 0xFFFFu;
                            // (When it lies beyond the window already, this
                            // reads a stale ring entry that is never used.)
                            next = candidate - (linksAt(candidate) & 0xFFFFu);
                            continue;
                        }
                        // This candidate lies on the longer chain: go on from its links there.
                        const std::uint32_t entry = linksAt(candidate);
                        next = candidate - (entry >> 16);
                        candidate -= entry & 0xFFFFu;
                        continue;
                    }
                }
            }
        }
        candidate = next;
        next = afterNext;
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
    constexpr std::uint32_t CHEAP_GAP = 128;
    const std::uint32_t behind = offset - inserted_[level];
    const std::uint32_t gap = behind < WINDOW_MAX ? behind : WINDOW_MAX;
    if (gap > CHEAP_GAP && debt_[level] < 8 * gap) return false;
    debt_[level] = 0;
    return true;
}

// The lists vorlex and its tests use.
template class BasicHashChainMatchFinder<3, 5, 8, 12>;
template class BasicHashChainMatchFinder<3>;
template class BasicHashChainMatchFinder<3, 4, 8>;
template class BasicHashChainMatchFinder<3, 4, 6, 8, 12, 16, 24, 32>;

}  // namespace vorlex
