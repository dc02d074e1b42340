#include "entry_attribution.h"

#include <algorithm>

namespace datappend {

namespace {

constexpr std::uint64_t NO_ENTRY = UINT64_MAX;
// The data file's entry count holds the directory's count only up to this:
// beyond it the low 16 bits no longer name one entry.
constexpr std::uint32_t LARGEST_TRUSTED_COUNT = 0xFFFF;

}  // namespace

std::vector<std::uint32_t> usedSlots(const std::vector<std::uint8_t>& dataStart) {
    std::vector<std::uint32_t> used;
    if (dataStart.size() < SLOT_TABLE_END) return used;
    for (std::uint32_t k = 0; k < SLOT_CAPACITY; ++k) {
        const std::uint32_t value = fieldAt(dataStart, SLOT_TABLE_OFFSET + SLOT_SIZE * k);
        if (value != 0) used.push_back(value);
    }
    return used;
}

bool EntryAttribution::fits(const StoredEntry& entry, std::size_t slot) const {
    if (entry.dataOffset != slots_[slot]) return false;
    if (!shared_ || slot + 1 >= slots_.size()) return true;
    // The next append to this data file wrote its gap right after this data.
    const std::uint64_t end = std::uint64_t{entry.dataOffset} + entry.size;
    return end - end % DATA_ALIGNMENT + GAP_BASE == slots_[slot + 1];
}

int EntryAttribution::compute(const OpenArchive& archive) {
    const ArchiveContents& contents = archive.contents();
    shared_ = archive.sharedDirectory();
    slots_ = usedSlots(contents.dataStart);
    const std::size_t used = slots_.size();
    earliest_.assign(used, NO_ENTRY);
    latest_.assign(used, NO_ENTRY);
    firstUnmatched_ = -1;
    matched_ = 0;
    byValue_.clear();
    for (std::uint32_t k = 0; k < used; ++k) byValue_.emplace_back(slots_[k], k);
    std::sort(byValue_.begin(), byValue_.end());

    // The entry of the last append that stored data here, where the counts
    // name it.
    std::uint64_t anchor = NO_ENTRY;
    const std::uint32_t dataCount = fieldAt(contents.dataStart, ENTRY_COUNT_OFFSET);
    const std::uint32_t directoryCount = fieldAt(contents.directoryHeader, ENTRY_COUNT_OFFSET);
    if (shared_ && used > 0 && dataCount >= 1 && directoryCount <= LARGEST_TRUSTED_COUNT &&
        dataCount - 1 < contents.entryCount) {
        StoredEntry last;
        if (const int error = archive.readEntry(dataCount - 1, last); error != 0) return error;
        if (fits(last, used - 1)) anchor = dataCount - 1;
    }
    const std::size_t target = anchor == NO_ENTRY ? used : used - 1;
    const std::uint64_t limit = anchor == NO_ENTRY ? contents.entryCount : anchor;

    // As early as possible: each entry that fits the next slot takes it.
    std::size_t matched = 0;
    int error = target == 0 ? 0
                            : archive.forEachEntry(
                                  [&](std::uint64_t index, const StoredEntry& entry) {
                                      if (fits(entry, matched)) earliest_[matched++] = index;
                                      return matched < target;
                                  },
                                  0, limit);
    if (error != 0) return error;
    matched_ = matched;
    if (!shared_) {
        latest_ = earliest_;
        return 0;
    }
    if (matched < target) {
        // Some slot fits no entry in order: nothing is decided.
        firstUnmatched_ = static_cast<std::int64_t>(matched);
        matched_ = 0;
        std::fill(earliest_.begin(), earliest_.end(), 0);
        std::fill(latest_.begin(), latest_.end(), NO_ENTRY - 1);
        return 0;
    }
    // As late as possible: the same, from the last entry down.
    std::size_t left = target;
    error = target == 0 ? 0
                        : archive.forEachEntry(
                              [&](std::uint64_t index, const StoredEntry& entry) {
                                  if (fits(entry, left - 1)) latest_[--left] = index;
                                  return left > 0;
                              },
                              0, limit, true);
    if (error != 0) return error;
    if (anchor != NO_ENTRY) {
        earliest_[used - 1] = latest_[used - 1] = anchor;
        matched_ = used;
    }
    return 0;
}

Attribution EntryAttribution::of(std::uint64_t index, const StoredEntry& entry) const {
    // The slots an entry holds for certain are those whose earliest and
    // latest entry are this one; earliest_ rises with the slots it matched.
    const auto matchedEnd = earliest_.begin() + static_cast<std::ptrdiff_t>(matched_);
    const auto found = std::lower_bound(earliest_.begin(), matchedEnd, index);
    if (found != matchedEnd && *found == index) {
        const auto slot = static_cast<std::size_t>(found - earliest_.begin());
        if (latest_[slot] == index) return {EntryPlace::Slot, static_cast<std::uint32_t>(slot)};
    }
    if (!shared_) return {EntryPlace::NoSlot, 0};
    const auto [first, last] = std::equal_range(
        byValue_.begin(), byValue_.end(), std::make_pair(entry.dataOffset, std::uint32_t{0}),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = first; it != last; ++it) {
        const std::uint32_t slot = it->second;
        if (earliest_[slot] != latest_[slot] && earliest_[slot] <= index && index <= latest_[slot] &&
            fits(entry, slot)) {
            return {EntryPlace::Undecided, slot};
        }
    }
    return {EntryPlace::Elsewhere, 0};
}

}  // namespace datappend
