// Which directory entries have their data in the data file being read.
//
// The slot table records where each append that stored data put it, in the
// order of those appends, but not which entry it belongs to; the entries
// record an offset and a size, but not the data file.
//
// A directory file that serves one data file holds only that file's entries,
// in the order of its slots. Walking the entries and the used slots
// together, an entry whose offset is the next slot's value holds that slot.
// The first such entry does: an append whose file could not be read records
// the data file's length as its offset, which equals a slot's value only
// when the file stored just before it was empty, so such an entry always
// comes after the one that holds the slot.
//
// A directory file can also serve several data files (R.1.DAT and R.2.DAT
// both derive R.dir). Then the other files' entries lie among this one's,
// often at the very same offsets: every data file puts its first stored file
// at 80096. An entry is then this data file's only where the data file
// itself decides it:
//   - the entry's offset is the slot's value;
//   - its size fits the slot: the next slot's value is where the gap after
//     its data ends (its end rounded down to 16, plus 96);
//   - slot k's entry comes after slot k-1's;
//   - the data file's entry count, where it can be trusted, names the entry
//     of the last append that stored data here: that append set it to the
//     directory's count, which is the entry's index + 1.
// Matching the slots to entries as early as possible and as late as possible
// brackets each slot's entry; where both agree the slot's entry is decided.
// Any other entry that could hold a slot is undecided, and its bytes must
// not be handed out as that entry's.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "archive_reader.h"

namespace datappend {

enum class EntryPlace {
    Slot,       // holds `slot` of this data file
    NoSlot,     // one data file: holds no slot (its file could not be read
                // when it was added, or the two files disagree); its offset
                // still points into this data file
    Elsewhere,  // shared directory file: fits no slot of this data file, so
                // its data, if any, is in another data file
    Undecided,  // shared directory file: may hold a slot of this data file,
                // or be another data file's entry at the same offset
};

struct Attribution {
    EntryPlace place = EntryPlace::NoSlot;
    std::uint32_t slot = 0;  // for EntryPlace::Slot
};

class EntryAttribution {
public:
    // Reads the entries (twice at most, a chunk at a time) and matches them
    // to the used slots. 0, or the errno value of a failed read.
    int compute(const OpenArchive& archive);

    // Where entry `index` (read as `entry`) has its data.
    Attribution of(std::uint64_t index, const StoredEntry& entry) const;

    bool shared() const { return shared_; }
    // The used slots' values, in table order (a used slot after a free one
    // included).
    const std::vector<std::uint32_t>& slots() const { return slots_; }
    // Shared directory file: the first slot that no entry can hold, or -1
    // when every slot has at least one candidate in order.
    std::int64_t firstUnmatchedSlot() const { return firstUnmatched_; }

private:
    bool fits(const StoredEntry& entry, std::size_t slot) const;

    bool shared_ = false;
    std::vector<std::uint32_t> slots_;
    // Per slot: the earliest and the latest entry that can hold it.
    std::vector<std::uint64_t> earliest_;
    std::vector<std::uint64_t> latest_;
    // Slots [0, matched_) have an entry in earliest_, rising with the slot.
    std::size_t matched_ = 0;
    // (value, slot) for every used slot, sorted: the slots an offset may hold.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> byValue_;
    std::int64_t firstUnmatched_ = -1;
};

// The used slots of a data file whose first bytes (up to
// DATA_FILE_INITIAL_SIZE) are `dataStart`: the non-zero slot values in table
// order; none when the table is incomplete.
std::vector<std::uint32_t> usedSlots(const std::vector<std::uint8_t>& dataStart);

}  // namespace datappend
