// BasicHashChainMatchFinder: the production match search. It returns exactly what
// the exhaustive scan (reference_match_finder.h) returns, for every window,
// position and maximum, but visits only the earlier positions that can win.
//
// Algorithm
// ---------
// The result of a search is fixed by one rule: among the distances d = 3..W,
// take the largest k(d) = min(common prefix of current and current - d, d,
// maximum), and among equal k the smallest d; report nothing when that k is
// below 3. Any winner shares at least its first 3 bytes with the current
// position, so it suffices to look at earlier positions that begin with the
// same 3 bytes, nearest first, keeping a candidate only when it is strictly
// longer than the best so far. That is exactly the scan's order and its
// tie-break, restricted to positions that could change its answer.
//
// The index is a set of hash chains, one set (a level) per prefix length in
// the finder's list (3, 5, 8 and 12 for vorlex). For a prefix length n,
// head[h] holds the most recent position whose first n bytes hash to h and
// the one before it, and link[position] how far before it lie the previous
// position with the same hash and the one before that. Following the links
// from head lists every earlier position with an equal n-byte prefix,
// nearest first (plus some whose prefix merely hashes alike: every candidate
// is compared byte by byte, so a collision costs time, never a wrong answer).
//
// Two steps at a time. A walk is a chain of dependent loads: each link is
// read at the position the previous one gave, so it waits on memory at every
// step. Since each entry also holds the gap two steps back, the walk keeps
// the candidate it visits and the next one, and reads the two-step link of
// each: the candidates at even steps and those at odd steps form two chains
// that load side by side. It still visits exactly the positions of the
// chain, one by one and nearest first, so its result is the same; the
// second head entry starts the second chain.
//
// Moving to a longer prefix. Once the best length is b, a candidate can only
// win when its first b + 1 bytes equal those ahead, so it lies on the chains
// of every prefix length n <= b + 1, and the walk may continue on the longest
// such chain from the first entry farther back than the candidate just
// visited. Nothing is lost: a position skipped on the way either has a
// different n-byte prefix (so it is shorter than b + 1) or lies nearer than
// the point reached, where every position that could win was already seen.
// When n <= b, the candidate that set b is itself on the new chain (it shares
// b bytes), so the walk goes on from its link; otherwise it enters the new
// chain at its head and passes over the entries that are not farther back
// than the point reached. Those are few: an entry there sharing b + 1 bytes
// was already visited and lost only because its distance capped it, so it
// lies at most b back. Distances only grow along the walk, so the first of
// the longest candidates met is still the nearest one, and no window
// position is examined twice: never more candidates than the scan itself.
// Staying on a shorter chain instead of moving is just as exact (the shorter
// chain holds every entry of the longer one), only slower.
//
// Optimizations
// -------------
// - A candidate at distance d <= best is skipped unread: it counts at most d
//   bytes, so it cannot be strictly longer.
// - The two bytes that end a candidate one byte longer than the best (at
//   the best length and before it) are compared first: a candidate that
//   differs there cannot be longer than the best. Only then are the whole
//   lengths compared, eight bytes at a time. Two bytes let through fewer
//   candidates that then lose than one did (2% faster on the corpus).
// - The walk stops at the first candidate that reaches the maximum (no later
//   one can be strictly longer, as in the scan) and at the first position
//   beyond the window. There is no depth limit: every chain is followed to
//   the window's edge, so no result depends on how long a chain is.
// - The search is inline up to the 3-byte head: most positions of most data
//   have no candidate in the window, and then the call costs little more
//   than the head's lookup.
// - Few levels: following a chain a little longer costs less than putting
//   every position onto many tables. Any list that starts with MATCH_MIN
//   gives the same results (the tests compare several lists). vorlex's list
//   measured fastest on real files among those that keep the inputs made
//   hard for the search at more than half that speed (the 12-byte level is
//   for long shared prefixes, the 5-byte one for 3-byte prefixes repeated
//   with different continuations).
// - Positions go onto the chains lazily and never ahead of the current
//   position: the 3-byte level catches up at every search (and takes the
//   searched position itself once its head has been read, its hash being at
//   hand then). A longer level catches up only when a search wants it and
//   it is at most 128 positions behind, or once the searches that wanted it
//   since it last caught up have walked eight times as many candidates on
//   shorter chains as it lags; until then they stay on the shorter chain.
//   (Eight, not four, since the walks became cheaper with two-step links:
//   5% faster on the corpus, the same on random 2-symbol input, 4% slower
//   on very frequent short words.)
//   So a level that is rarely useful (a 3-byte match now and then in data
//   without repeats) is not filled over a whole window for each use, and
//   positions that a long token or an unused level left more than a window
//   behind are never inserted.
// - A prefix longer than 8 bytes is hashed from its first and last 8 bytes:
//   still a function of the prefix, so equal prefixes share a chain.
// - Positions are stored as 16-bit numbers within the block, its offset
//   plus 1, with 0 for none; a head entry holds two of them in 32 bits, and
//   a ring entry the two gaps, which within a block fit 16 bits each. "None"
//   lies farther back than the whole block so far and ends a walk like any
//   position beyond the window. The two gaps of an entry come straight from
//   the head entry it replaces, in one subtraction: reading the previous
//   position's link instead put a dependent load into every insertion.
// - So the head tables are cleared for every block: the 3-byte level's when
//   the block begins, a longer level's once a search in the block wants it.
// - The links form a ring of WINDOW_MAX + 1 entries indexed by position: a
//   walk reads a link only for positions inside the window, whose entries
//   cannot have been overwritten yet, since nothing after the current
//   position has been inserted.
// - The head tables are sized to the block, 2^8 to 2^15 entries (one for
//   every two bytes), so a short input touches and clears a few pages, not
//   the whole index. The memory comes unwritten from the allocator; a head
//   table is zeroed before a block first reads it, and the links never are,
//   since only links of positions inserted in the current block are read.
// - The 3-byte level has more heads: at least three for every two bytes
//   (2^10 to 2^17, four times the others' for a full block). It is looked up
//   at every search, and in data with few repeats almost every lookup should
//   find nothing in the window; an entry of another prefix that merely
//   hashes alike costs a walk and a mispredicted branch instead. On random
//   bytes the larger table made the whole run 28% faster. It is not larger
//   still for short blocks, which would pay for zeroing it. Now that it is
//   zeroed for every block, half as many heads would make the corpus about
//   5% faster but random bytes about 4% slower; it stays as large.
//
// Memory: 544 KiB for the 3-byte level and 160 KiB for each longer one,
// allocated once by the constructor and reused for every block. A finder
// belongs to one thread.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "heap_memory.h"
#include "match_window.h"

namespace vorlex {

// Hashing of prefixes, shared by the finder's inline and out-of-line parts.
namespace chain_hashing {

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

// Positions are numbered from 1 within the block (its offset + 1, at most
// 0xFFFF), 0 meaning none. Two such numbers share a 32-bit word: a head slot
// holds the newest position on its chain in the low half and the one before
// it in the high half, and a ring entry the gaps back to those two.

// The slot once `mark` has become the newest of its chain.
inline std::uint32_t slotAfter(std::uint32_t slot, std::uint32_t mark) { return slot << 16 | mark; }

// The ring entry of `mark` from the slot read before it went in: both gaps
// in one subtraction, since neither half borrows (each is at least 1).
inline std::uint32_t linksFrom(std::uint32_t slot, std::uint32_t mark) { return mark * 0x10001u - slot; }

// Back from a ring entry to the two positions it points at.
inline std::uint32_t slotFrom(std::uint32_t links, std::uint32_t mark) { return mark * 0x10001u - links; }

}  // namespace chain_hashing

// PREFIXES: the prefix lengths of the levels, increasing, the first MATCH_MIN.
template <std::uint32_t... PREFIXES>
class BasicHashChainMatchFinder {
public:
    static constexpr std::array<std::uint32_t, sizeof...(PREFIXES)> PREFIX_LENGTHS = {PREFIXES...};
    static constexpr std::uint32_t HASH_BITS_MIN = 8;
    static constexpr std::uint32_t HASH_BITS_MAX = 15;
    static constexpr std::uint32_t HEAD_COUNT_MAX = 1u << HASH_BITS_MAX;
    // The first level's head table is larger.
    static constexpr std::uint32_t FIRST_HASH_BITS_MIN = 10;
    static constexpr std::uint32_t FIRST_HASH_BITS_MAX = 17;
    static constexpr std::uint32_t FIRST_HEAD_COUNT_MAX = 1u << FIRST_HASH_BITS_MAX;
    static constexpr std::uint32_t RING_SIZE = WINDOW_MAX + 1;
    // Positions are stored as 16-bit numbers within their block.
    static constexpr std::uint32_t BLOCK_LENGTH_MAX = 0xFFFF;

    // Allocates the tables; ready() tells whether that worked.
    BasicHashChainMatchFinder();
    BasicHashChainMatchFinder(const BasicHashChainMatchFinder&) = delete;
    BasicHashChainMatchFinder& operator=(const BasicHashChainMatchFinder&) = delete;

    bool ready() const { return heads_ != nullptr && links_ != nullptr; }

    // Starts a block of blockLength bytes at block: positions of earlier
    // blocks are forgotten. blockLength is at most BLOCK_LENGTH_MAX.
    void beginBlock(const std::uint8_t* block, std::uint32_t blockLength);

    // The contract of MatchWindow::findMatch, answered from the index. The
    // window lies in the current block and ends at current; within a block,
    // calls come in order of position (each at or after the previous one).
    // Inline up to the first candidate, which for most positions of most
    // data already lies beyond the window.
    std::int32_t findMatch(const MatchWindow& window, const std::uint8_t* current,
                           std::uint32_t& matchLength) {
        const std::uint32_t windowLength = window.length;
        assert(window.start + windowLength == current);
        if (windowLength < MATCH_MIN) return NO_MATCH;
        if (matchLength > windowLength) matchLength = windowLength;
        if (matchLength < MATCH_MIN) return NO_MATCH;
        assert(current >= block_ && current + matchLength <= block_ + blockLength_);
        const auto offset = static_cast<std::uint32_t>(current - block_);
        const std::uint32_t mark = offset + 1;
        // The first two candidates of the chain, as one slot.
        std::uint32_t firstTwo;
        if (inserted_[0] <= offset) {
            if (inserted_[0] < offset) insertLevel0UpTo(offset);
            // Read the head, then put this position on its chain.
            std::uint32_t& slot = head(0)[levelHash<0>(current)];
            // The next position's head is read next, by the next search or
            // by the insertion after a match: have it fetched meanwhile.
            if (offset + 1 + MATCH_MIN <= blockLength_) {
                __builtin_prefetch(head(0) + levelHash<0>(current + 1), 1);
            }
            firstTwo = slot;
            slot = chain_hashing::slotAfter(firstTwo, mark);
            link(0)[mark & (RING_SIZE - 1)] = chain_hashing::linksFrom(firstTwo, mark);
            inserted_[0] = offset + 1;
        } else {
            // A second search at the same position: its chain goes on from its links.
            firstTwo = chain_hashing::slotFrom(link(0)[mark & (RING_SIZE - 1)], mark);
        }
        // None (0) lies farther back than the whole block so far.
        if (mark - (firstTwo & 0xFFFFu) > windowLength) return NO_MATCH;
        return walk(current, windowLength, matchLength, firstTwo);
    }

    // The encoder's fast path through stretches without matches (data that
    // does not compress: images, sounds, packed files). Called right after a
    // literal, at `current` with `windowLength` bytes of window, it passes
    // every position whose search would certainly find nothing, doing what
    // findMatch would have done there (the position goes onto the 3-byte
    // chain) and calling literal(byte) for it. It stops, leaving it
    // untouched for the encoder's usual step, at the first position that
    // starts 4 equal bytes (a run the encoder writes its own way), that may
    // have a match, or that lies within 8 bytes of the block's end. Returns
    // the number of positions passed.
    //
    // Certainly nothing: the newest position on the chain lies beyond the
    // window; or it is the only one inside it, and it lies 1 or 2 back (no
    // match is that near) or does not share the first 3 bytes (a hash
    // collision).
    //
    // A position passed with no candidate in its window gets no link. A
    // walk reaches such a position from a head or from a later link, inside
    // a later window, and goes on to the next position on the chain: that
    // one lay beyond this position's window, so beyond every later one
    // (windows never start earlier), and the walk ends there, before the
    // stale link's position would be visited. The one other reader of a
    // link is a second search at the same position, and the encoder never
    // comes back to a position this loop passed.
    template <class Literal>
    std::uint32_t passLiterals(const std::uint8_t* current, std::uint32_t windowLength, Literal&& literal) {
        // In locals: the literal's byte stores could otherwise be taken to
        // change these members, which would then be read again every time.
        const std::uint8_t* const block = block_;
        const auto start = static_cast<std::uint32_t>(current - block);
        std::uint32_t offset = start;
        // The last position with 8 bytes to read.
        if (windowLength < MATCH_MIN || inserted_[0] != offset || blockLength_ < 8 || offset > blockLength_ - 8) {
            return 0;
        }
        const std::uint32_t stop = blockLength_ - 8;
        std::uint32_t* const heads = head(0);
        std::uint32_t* const links = link(0);
        const std::uint32_t shift = hashShift_[0];
        const std::uint8_t* const end = block + blockLength_;
        std::uint32_t h = chain_hashing::prefixHash<MATCH_MIN, true>(current, end, shift);
        for (; offset <= stop; ++offset) {
            const std::uint8_t* const here = block + offset;
            const std::uint64_t word = chain_hashing::loadWord(here);
            // Four equal bytes: the first byte repeated in each of the four.
            if ((word & 0xFFFFFFFFu) == (word & 0xFFu) * 0x01010101u) break;
            const std::uint32_t mark = offset + 1;
            const std::uint32_t slot = heads[h];
            const std::uint32_t newest = mark - (slot & 0xFFFFu);
            if (newest <= windowLength) {
                // A candidate in the window: it must be the only one, and
                // too near or a collision.
                if (mark - (slot >> 16) <= windowLength) break;
                if (newest >= MATCH_MIN) {
                    const std::uint64_t then = chain_hashing::loadWord(here - newest);
                    if (((word ^ then) & 0xFFFFFFu) == 0) break;
                }
                links[mark & (RING_SIZE - 1)] = chain_hashing::linksFrom(slot, mark);
            }
            heads[h] = chain_hashing::slotAfter(slot, mark);
            if (offset + 1 <= stop) {
                h = chain_hashing::prefixHash<MATCH_MIN, true>(here + 1, end, shift);
                __builtin_prefetch(heads + h, 1);
            }
            if (windowLength < WINDOW_MAX) ++windowLength;
            literal(static_cast<std::uint8_t>(word));
        }
        inserted_[0] = offset;
        return offset - start;
    }

private:
    static constexpr std::size_t LEVELS = PREFIX_LENGTHS.size();

    // Level 0's table comes first, the others follow at HEAD_COUNT_MAX each.
    std::uint32_t* head(std::size_t level) {
        return heads_.get() + (level == 0 ? 0 : FIRST_HEAD_COUNT_MAX + (level - 1) * HEAD_COUNT_MAX);
    }
    // Which entry of headCount_ and hashShift_ a level uses.
    static constexpr std::size_t sizeClass(std::size_t level) { return level == 0 ? 0 : 1; }
    std::uint32_t* link(std::size_t level) { return links_.get() + level * RING_SIZE; }

    // Puts every position of the block before `offset` that is not in yet
    // on the chains of one level.
    template <std::size_t LEVEL>
    void insertUpTo(std::uint32_t offset);
    // Inserts the positions from next to before stop on one level.
    template <std::size_t LEVEL, bool FAR_FROM_END>
    void insertRange(std::uint32_t next, std::uint32_t stop);
    // The last positions of the block, whose 8 bytes or prefix run past its end.
    template <std::size_t LEVEL>
    [[gnu::noinline, gnu::cold]] void insertNearEnd(std::uint32_t next, std::uint32_t offset);
    // The same for a level chosen at run time, zeroing its heads first.
    void insertUpTo(std::size_t level, std::uint32_t offset);
    // Zeroes the level's head entries that this block uses, once a block.
    void zeroHeads(std::size_t level);
    void insertLevel0UpTo(std::uint32_t offset);
    // Hash of the level's prefix at p (p + its prefix length <= block end).
    template <std::size_t LEVEL>
    std::uint32_t levelHash(const std::uint8_t* p) const {
        return chain_hashing::prefixHash<PREFIX_LENGTHS[LEVEL]>(p, block_ + blockLength_,
                                                              hashShift_[sizeClass(LEVEL)]);
    }
    // The search from the first candidate, which lies in the window, and the
    // one after it on the chain, given as a slot.
    std::int32_t walk(const std::uint8_t* current, std::uint32_t windowLength, std::uint32_t& matchLength,
                      std::uint32_t firstTwo);
    std::uint32_t hashAt(std::size_t level, const std::uint8_t* p) const;
    // Whether a search that wants `level` should put the positions it lacks
    // on it now, or go on along the shorter chain it walks.
    bool worthCatchingUp(std::size_t level, std::uint32_t offset);

    HeapArray<std::uint32_t> heads_;  // the LEVELS head tables, level 0's first
    HeapArray<std::uint32_t> links_;  // LEVELS rings of RING_SIZE entries
    // For level 0 and for the longer levels: head entries used in this block,
    // and 64 - this block's hash bits.
    std::array<std::uint32_t, 2> headCount_{};
    std::array<std::uint32_t, 2> hashShift_{};
    std::array<bool, LEVELS> headsZeroed_{};  // per level: zeroed for this block
    const std::uint8_t* block_ = nullptr;
    std::uint32_t blockLength_ = 0;
    // Per level: offsets below this are on its chains (or out of reach).
    std::array<std::uint32_t, LEVELS> inserted_{};
    // Per level: offsets below this hash without a test for the block's end.
    std::array<std::uint32_t, LEVELS> farEnd_{};
    // Per level: candidates visited on shorter chains by searches that wanted
    // it while it lagged behind, since it last caught up.
    std::array<std::uint32_t, LEVELS> debt_{};
};

// The levels vorlex searches with.
using HashChainMatchFinder = BasicHashChainMatchFinder<3, 5, 8, 12>;

}  // namespace vorlex
