#include "archive_check.h"

#include <algorithm>
#include <array>

#include "entry_attribution.h"
#include "printable_name.h"

namespace datappend {

namespace {

// Entries listed by name in one duplicate-name warning; the rest are counted.
constexpr std::size_t DUPLICATES_LISTED = 10;

std::string number(std::uint64_t value) { return std::to_string(value); }

bool hasMagic(const std::vector<std::uint8_t>& start, const std::array<std::uint8_t, 8>& magic) {
    return start.size() >= magic.size() && std::equal(magic.begin(), magic.end(), start.begin());
}

// A stored file's place in the data file, for the overlap check.
struct Area {
    std::uint32_t offset;
    std::uint32_t size;
    std::uint64_t index;
};

struct NamedEntry {
    std::array<std::uint8_t, ENTRY_NAME_SIZE> name;
    std::uint64_t index;
};

// The error an entry has on its own, from where its bytes lie: past the end
// of the data file, or in its header and slot table. `here` says whether
// the entry is this data file's (with a shared directory file, only the
// entries its slots decide are).
std::optional<std::string> entryOwnError(const ArchiveContents& contents, std::uint64_t i, const StoredEntry& entry,
                                         bool here) {
    if (here && !insideDataFile(entry, contents.dataLength)) {
        return describeEntry(i, entry) + ": its " + number(entry.size) + " bytes at " + number(entry.dataOffset) +
               " run past the end of the data file (" + number(contents.dataLength) + " bytes)";
    }
    if (entry.size > 0 && entry.dataOffset < DATA_FILE_INITIAL_SIZE) {
        return describeEntry(i, entry) + ": its data at " + number(entry.dataOffset) +
               " lies in the header and slot table";
    }
    return std::nullopt;
}

bool isThisDataFiles(const OpenArchive& archive, const Attribution& at) {
    return !archive.sharedDirectory() || at.place == EntryPlace::Slot;
}

std::string describeIndex(const OpenArchive& archive, std::uint64_t index) {
    StoredEntry entry;
    if (archive.readEntry(index, entry) != 0) return "entry " + number(index);
    return describeEntry(index, entry);
}

// Two stored files that share bytes: the one at `laterOffset` begins before
// the other ends, at `earlierEnd`.
std::string overlapText(const OpenArchive& archive, std::uint64_t earlier, std::uint64_t earlierEnd,
                        std::uint64_t later, std::uint64_t laterOffset) {
    return describeIndex(archive, earlier) + " and " + describeIndex(archive, later) + " overlap: " +
           number(earlierEnd - laterOffset) + " bytes from " + number(laterOffset) + " are stored for both";
}

class Checker {
public:
    Checker(const OpenArchive& archive, const ProblemSink& report)
        : archive_(archive), contents_(archive.contents()), report_(report) {}

    void run() {
        checkHeaders();
        checkSlots();
        if (!readFine(attribution_.compute(archive_))) return;
        readOtherSlots();
        if (!readFine(archive_.forEachEntry([this](std::uint64_t index, const StoredEntry& entry) {
                checkEntry(index, entry);
                return true;
            }))) {
            return;
        }
        checkOverlaps();
        checkEntriesAgainstSlots();
        checkDuplicateNames();
        if (leftOut_ > 0) {
            warning("the directory file holds " + number(contents_.entryCount) +
                    " entries: overlaps and duplicate names were looked for among the first " +
                    number(CHECKED_ENTRIES_LIMIT) + " only");
        }
        checkTail();
    }

private:
    void error(std::string text, std::optional<std::uint64_t> entry = {}, std::optional<std::uint64_t> other = {}) {
        report_(Problem{Severity::Error, std::move(text), entry, other});
    }
    void warning(std::string text, std::optional<std::uint64_t> entry = {}) {
        report_(Problem{Severity::Warning, std::move(text), entry, {}});
    }

    bool readFine(int result) {
        if (result == 0) return true;
        error("cannot read the directory file " + contents_.directoryPath + ": " + describeError(result));
        return false;
    }

    // The headers: markers, lengths, reserved fields and the two counts.
    void checkHeaders() {
        const ArchiveContents& archive = contents_;
        const auto& data = archive.dataStart;
        if (!hasMagic(data, DATA_MAGIC)) {
            error("the data file " + archive.dataPath + " does not start with the marker \"LB DAT\" 1A 00");
        }
        if (archive.dataLength < DATA_FILE_INITIAL_SIZE) {
            error("the data file is " + number(archive.dataLength) + " bytes, shorter than its " +
                  number(DATA_FILE_INITIAL_SIZE) + "-byte header and slot table");
        }
        if (!hasMagic(archive.directoryHeader, DIR_MAGIC)) {
            error("the directory file " + archive.directoryPath + " does not start with the marker \"LB DIR\" 1A 00");
        }
        if (archive.directoryLength < HEADER_SIZE) {
            error("the directory file is " + number(archive.directoryLength) + " bytes, shorter than its 16-byte header");
        } else if ((archive.directoryLength - HEADER_SIZE) % DIR_ENTRY_SIZE != 0) {
            error("the directory file is " + number(archive.directoryLength) + " bytes, not 16 + 36 per entry: " +
                  number((archive.directoryLength - HEADER_SIZE) % DIR_ENTRY_SIZE) +
                  " bytes after the last whole entry");
        }
        if (!archive.leftoverJournal.empty() && archive.pendingSwitch) {
            error("an interrupted sync left its switch journal " + archive.leftoverJournal +
                  "; the next datpack, datappend or sync run on this archive completes the switch to the new files");
        } else if (!archive.leftoverJournal.empty()) {
            error("an interrupted append left its rollback journal " + archive.leftoverJournal +
                  "; the next datappend run on this archive rolls that append back");
        }
        if (archive_.sharedDirectory()) {
            warning("the directory file " + archive.directoryPath + " is shared with " +
                    sharingDataFilesText(archive_.sharing()) +
                    ": only the entries that this data file's slots decide are this data file's");
        }

        const std::uint32_t directoryCount = fieldAt(archive.directoryHeader, ENTRY_COUNT_OFFSET);
        const std::uint32_t dataCount = fieldAt(data, ENTRY_COUNT_OFFSET);
        if (archive.directoryHeader.size() == HEADER_SIZE && directoryCount != archive.entryCount) {
            warning("the directory's entry count is " + number(directoryCount) + " for " +
                    number(archive.entryCount) + " entries");
        }
        // With a shared directory file, each data file keeps the count of its
        // own last append.
        if (!archive_.sharedDirectory() && data.size() >= HEADER_SIZE && dataCount != (directoryCount & 0xFFFF)) {
            warning("the data file's entry count is " + number(dataCount) +
                    ", not the low 16 bits of the directory's count " + number(directoryCount));
        }
        if ((data.size() >= HEADER_SIZE && fieldAt(data, 12) != 0) ||
            (archive.directoryHeader.size() == HEADER_SIZE && fieldAt(archive.directoryHeader, 12) != 0)) {
            warning("a reserved header field (offset 12) is not 0");
        }
        if (data.size() == DATA_FILE_INITIAL_SIZE && (data[SLOT_TABLE_END] != 0 || data[SLOT_TABLE_END + 1] != 0)) {
            warning("the two reserved bytes after the slot table are not 0");
        }
    }

    // The slot table on its own; a used slot after a free one is noted.
    void checkSlots() {
        if (contents_.dataStart.size() < SLOT_TABLE_END) return;
        std::int64_t firstFree = -1;
        for (std::uint32_t k = 0; k < SLOT_CAPACITY; ++k) {
            const std::uint32_t value = fieldAt(contents_.dataStart, SLOT_TABLE_OFFSET + SLOT_SIZE * k);
            if (value == 0) {
                if (firstFree < 0) firstFree = k;
                continue;
            }
            if (firstFree >= 0) warning("slot " + number(k) + " is used after the free slot " + number(firstFree));
            if (value < DATA_FILE_INITIAL_SIZE) {
                error("slot " + number(k) + " holds " + number(value) + ", inside the header and slot table");
            } else if (value > contents_.dataLength) {
                error("slot " + number(k) + " holds " + number(value) + ", past the end of the data file (" +
                      number(contents_.dataLength) + " bytes)");
            }
        }
    }

    // Each entry on its own: where its data lies, whether it is empty, and
    // what the checks after the walk need to know of it.
    void checkEntry(std::uint64_t i, const StoredEntry& entry) {
        const Attribution at = attribution_.of(i, entry);
        // With a shared directory file, only the entries the slots decide
        // are this data file's; the others may lie past its end.
        const bool here = isThisDataFiles(archive_, at);
        const bool inside = insideDataFile(entry, contents_.dataLength);
        const std::string name = describeEntry(i, entry);
        if (auto own = entryOwnError(contents_, i, entry, here)) {
            error(std::move(*own), i);
        } else if (here && entry.size > 0 && entry.dataOffset % DATA_ALIGNMENT != 0) {
            warning(name + ": its data at " + number(entry.dataOffset) + " is not on a 16-byte boundary", i);
        }
        if (!entry.reservedZero) warning(name + ": reserved bytes are not 0", i);
        if (at.place == EntryPlace::Elsewhere && entry.size > 0 && otherSlots_ &&
            !std::binary_search(otherSlots_->begin(), otherSlots_->end(), entry.dataOffset)) {
            warning(name + ": its data at " + number(entry.dataOffset) +
                        " is in no slot of this data file or of " + sharingDataFilesText(archive_.sharing()),
                    i);
        }
        if (at.place == EntryPlace::Undecided) {
            warning(name + ": its " + number(entry.size) + " bytes at " + number(entry.dataOffset) +
                        " may be slot " + number(at.slot) + "'s of this data file or another data file's",
                    i);
        } else if (entry.size == 0 && here) {
            warning(name + (at.place == EntryPlace::Slot ? ": empty (an empty file was stored)"
                                                         : ": empty (its file could not be read when it was added)"),
                    i);
        }

        if (i >= CHECKED_ENTRIES_LIMIT) {
            ++leftOut_;
        } else {
            if (here && inside && entry.size > 0) areas_.push_back({entry.dataOffset, entry.size, i});
            names_.push_back({entry.nameField, i});
        }
        if (here && inside) tailEnd_ = std::max(tailEnd_, std::uint64_t{entry.dataOffset} + entry.size);

        // The k-th entry that holds data is normally slot k's: the first
        // place where they part is kept for one warning.
        const bool stored = entry.size > 0 || at.place == EntryPlace::Slot;
        if (archive_.sharedDirectory() || !stored) return;
        const std::vector<std::uint32_t>& slots = attribution_.slots();
        if (!parting_ && (storedCount_ >= slots.size() || entry.dataOffset != slots[storedCount_])) {
            parting_ = Parting{storedCount_, i, entry};
        }
        ++storedCount_;
    }

    // A shared directory file: the used slots of the other data files, so
    // that an entry whose data is in none of them (damage, or a data file
    // that was recreated or removed) is told. Left out when not all of them
    // are known or readable.
    void readOtherSlots() {
        const SharingDataFiles& sharing = archive_.sharing();
        if (sharing.count == 0 || sharing.count != sharing.names.size()) return;
        std::vector<std::uint32_t> values;
        for (const std::string& path : sharing.names) {
            ArchiveFile other(archive_.dataFile().io());
            FileStatus status;
            std::uint64_t length = 0;
            if (other.open(path, OpenFlags::READ_ONLY | OpenFlags::NO_WAIT | OpenFlags::NO_TERMINAL) != 0 ||
                other.status(status) != 0 || status.kind != FileKind::REGULAR || other.measure(length) != 0) {
                return;
            }
            std::vector<std::uint8_t> start(std::min<std::uint64_t>(length, DATA_FILE_INITIAL_SIZE));
            if (other.readExactAt(0, start) != 0) return;
            const std::vector<std::uint32_t> used = usedSlots(start);
            values.insert(values.end(), used.begin(), used.end());
        }
        std::sort(values.begin(), values.end());
        otherSlots_ = std::move(values);
    }

    // Stored files that share bytes: sorted by offset, each must end before
    // the next begins.
    void checkOverlaps() {
        std::stable_sort(areas_.begin(), areas_.end(), [](const Area& a, const Area& b) { return a.offset < b.offset; });
        std::size_t reach = 0;  // the area that ends last among those before
        for (std::size_t k = 1; k < areas_.size(); ++k) {
            const Area& before = areas_[reach];
            const Area& area = areas_[k];
            const std::uint64_t beforeEnd = std::uint64_t{before.offset} + before.size;
            if (area.offset < beforeEnd) {
                error(overlapText(archive_, before.index, beforeEnd, area.index, area.offset), before.index,
                      area.index);
            }
            if (std::uint64_t{area.offset} + area.size > beforeEnd) reach = k;
        }
        areas_ = {};
    }

    // One data file: entry k of the entries that hold data normally has its
    // offset in slot k. They differ after a directory file or data file was
    // recreated; one warning at the first place where they part. A shared
    // directory file: a slot that no entry in order can hold.
    void checkEntriesAgainstSlots() {
        if (contents_.dataStart.size() < SLOT_TABLE_END) return;
        const std::vector<std::uint32_t>& slots = attribution_.slots();
        if (archive_.sharedDirectory()) {
            if (const std::int64_t k = attribution_.firstUnmatchedSlot(); k >= 0) {
                warning("slot " + number(static_cast<std::uint64_t>(k)) + " (" +
                        number(slots[static_cast<std::size_t>(k)]) + ") belongs to no entry of the directory file");
            }
            return;
        }
        if (!parting_ && storedCount_ >= slots.size()) return;
        std::string text = "entries and slots disagree (" + number(storedCount_) +
                           (storedCount_ == 1 ? " entry holds" : " entries hold") + " data, " +
                           number(slots.size()) + (slots.size() == 1 ? " slot is" : " slots are") + " used): ";
        if (!parting_) {
            text += "slot " + number(storedCount_) + " (" + number(slots[storedCount_]) + ") belongs to no entry";
        } else if (parting_->slot >= slots.size()) {
            text += describeEntry(parting_->index, parting_->entry) + " has no slot";
        } else {
            text += describeEntry(parting_->index, parting_->entry) + " is at " +
                    number(parting_->entry.dataOffset) + ", slot " + number(parting_->slot) + " holds " +
                    number(slots[parting_->slot]);
        }
        warning(text, parting_ ? std::optional<std::uint64_t>(parting_->index) : std::nullopt);
    }

    void checkDuplicateNames() {
        std::stable_sort(names_.begin(), names_.end(),
                         [](const NamedEntry& a, const NamedEntry& b) { return a.name < b.name; });
        for (std::size_t first = 0; first < names_.size();) {
            std::size_t end = first + 1;
            while (end < names_.size() && names_[end].name == names_[first].name) ++end;
            if (end - first >= 2) {
                std::string list;
                for (std::size_t k = first; k < std::min(end, first + DUPLICATES_LISTED); ++k) {
                    list += (list.empty() ? "" : ", ") + number(names_[k].index);
                }
                if (end - first > DUPLICATES_LISTED) list += " and " + number(end - first - DUPLICATES_LISTED) + " more";
                StoredEntry named;
                named.nameField = names_[first].name;
                warning("the name \"" + printableName(named.name()) + "\" is used by entries " + list);
            }
            first = end;
        }
        names_ = {};
    }

    // Bytes after the last stored file that no entry or slot accounts for,
    // such as those of an append that was cut off before it wrote its entry.
    void checkTail() {
        if (contents_.dataLength <= DATA_FILE_INITIAL_SIZE) return;
        const std::uint64_t end = std::max<std::uint64_t>(tailEnd_, DATA_FILE_INITIAL_SIZE);
        // A slot beyond every entry's data: the directory lost that entry,
        // and the length of its data is not known.
        for (const std::uint32_t slot : attribution_.slots()) {
            if (slot >= end && slot < contents_.dataLength) return;
        }
        if (contents_.dataLength > end) {
            warning(number(contents_.dataLength - end) + " bytes at the end of the data file (from " + number(end) +
                    ") belong to no entry");
        }
    }

    struct Parting {
        std::uint64_t slot;
        std::uint64_t index;
        StoredEntry entry;
    };

    const OpenArchive& archive_;
    const ArchiveContents& contents_;
    const ProblemSink& report_;
    EntryAttribution attribution_;
    std::vector<Area> areas_;
    std::vector<NamedEntry> names_;
    std::uint64_t leftOut_ = 0;
    std::uint64_t tailEnd_ = 0;
    std::uint64_t storedCount_ = 0;
    std::optional<Parting> parting_;
    std::optional<std::vector<std::uint32_t>> otherSlots_;
};

}  // namespace

std::string describeEntry(std::uint64_t index, const StoredEntry& entry) {
    return "entry " + std::to_string(index) + " (\"" + printableName(entry.name()) + "\")";
}

void checkArchive(const OpenArchive& archive, const ProblemSink& report) { Checker(archive, report).run(); }

std::vector<Problem> checkArchive(const OpenArchive& archive) {
    std::vector<Problem> problems;
    checkArchive(archive, [&](const Problem& problem) { problems.push_back(problem); });
    return problems;
}

int ExtractRefusals::compute(const OpenArchive& archive) {
    if (const int error = attribution_.compute(archive); error != 0) return error;
    overlaps_.clear();
    // An entry's errors of its own are worked out again from the entry when
    // asked for; only the overlaps need the whole walk, and check looks for
    // them among the first CHECKED_ENTRIES_LIMIT entries, each of which
    // reports at most one: what is kept stays bounded, however many entries
    // the directory file claims.
    checkArchive(archive, [&](const Problem& problem) {
        if (problem.severity != Severity::Error || !problem.entry || !problem.otherEntry) return;
        overlaps_.push_back({*problem.entry, *problem.entry, *problem.otherEntry});
        overlaps_.push_back({*problem.otherEntry, *problem.entry, *problem.otherEntry});
    });
    // By entry; the first overlap check reports about each entry comes first.
    std::stable_sort(overlaps_.begin(), overlaps_.end(),
                     [](const Overlap& a, const Overlap& b) { return a.index < b.index; });
    return 0;
}

std::optional<std::string> ExtractRefusals::of(const OpenArchive& archive, std::uint64_t index,
                                               const StoredEntry& entry) const {
    const ArchiveContents& contents = archive.contents();
    const Attribution at = attribution_.of(index, entry);
    const auto shared = [&] {
        return "the directory file " + contents.directoryPath + " is shared with " +
               sharingDataFilesText(archive.sharing());
    };
    if (at.place == EntryPlace::Elsewhere) {
        return describeEntry(index, entry) + " is not stored in this data file; " + shared();
    }
    if (at.place == EntryPlace::Undecided) {
        return describeEntry(index, entry) + " cannot be told from another data file's entry at " +
               number(entry.dataOffset) + "; " + shared();
    }
    // In the order check reports them: the entry's own error first.
    if (auto own = entryOwnError(contents, index, entry, isThisDataFiles(archive, at))) return own;
    const auto found = std::lower_bound(overlaps_.begin(), overlaps_.end(), index,
                                        [](const Overlap& overlap, std::uint64_t i) { return overlap.index < i; });
    if (found == overlaps_.end() || found->index != index) return std::nullopt;
    StoredEntry earlier;
    StoredEntry later;
    int error = archive.readEntry(found->earlier, earlier);
    if (error == 0) error = archive.readEntry(found->later, later);
    if (error != 0) return "cannot read the directory file " + contents.directoryPath + ": " + describeError(error);
    return overlapText(archive, found->earlier, std::uint64_t{earlier.dataOffset} + earlier.size, found->later,
                       later.dataOffset);
}

std::optional<std::string> refusalToExtract(const OpenArchive& archive, std::uint64_t index,
                                            const StoredEntry& entry) {
    ExtractRefusals refusals;
    if (const int error = refusals.compute(archive); error != 0) {
        return "cannot read the directory file " + archive.contents().directoryPath + ": " + describeError(error);
    }
    return refusals.of(archive, index, entry);
}

bool hasErrors(const std::vector<Problem>& problems) {
    return std::any_of(problems.begin(), problems.end(),
                       [](const Problem& problem) { return problem.severity == Severity::Error; });
}

}  // namespace datappend
