#include "archive_check.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "printable_name.h"

namespace datappend {

namespace {

class ProblemList {
public:
    void error(std::string text) { problems_.push_back({Severity::Error, std::move(text)}); }
    void warning(std::string text) { problems_.push_back({Severity::Warning, std::move(text)}); }
    std::vector<Problem> take() { return std::move(problems_); }

private:
    std::vector<Problem> problems_;
};

std::string number(std::uint64_t value) { return std::to_string(value); }

bool hasMagic(const std::vector<std::uint8_t>& start, const std::array<std::uint8_t, 8>& magic) {
    return start.size() >= magic.size() && std::equal(magic.begin(), magic.end(), start.begin());
}

// The headers: markers, lengths, reserved fields and the two counts.
void checkHeaders(const ArchiveContents& archive, ProblemList& problems) {
    const auto& data = archive.dataStart;
    if (!hasMagic(data, DATA_MAGIC)) {
        problems.error("the data file " + archive.dataPath + " does not start with the marker \"LB DAT\" 1A 00");
    }
    if (archive.dataLength < DATA_FILE_INITIAL_SIZE) {
        problems.error("the data file is " + number(archive.dataLength) + " bytes, shorter than its " +
                       number(DATA_FILE_INITIAL_SIZE) + "-byte header and slot table");
    }
    if (!hasMagic(archive.directoryHeader, DIR_MAGIC)) {
        problems.error("the directory file " + archive.directoryPath +
                       " does not start with the marker \"LB DIR\" 1A 00");
    }
    if (archive.directoryLength < HEADER_SIZE) {
        problems.error("the directory file is " + number(archive.directoryLength) +
                       " bytes, shorter than its 16-byte header");
    } else if ((archive.directoryLength - HEADER_SIZE) % DIR_ENTRY_SIZE != 0) {
        problems.error("the directory file is " + number(archive.directoryLength) +
                       " bytes, not 16 + 36 per entry: " +
                       number((archive.directoryLength - HEADER_SIZE) % DIR_ENTRY_SIZE) +
                       " bytes after the last whole entry");
    }
    if (!archive.leftoverJournal.empty()) {
        problems.error("an interrupted append left its rollback journal " + archive.leftoverJournal +
                       "; the next datappend run on this archive rolls that append back");
    }

    const std::uint32_t directoryCount = fieldAt(archive.directoryHeader, ENTRY_COUNT_OFFSET);
    const std::uint32_t dataCount = fieldAt(data, ENTRY_COUNT_OFFSET);
    const std::size_t entries = archive.entries.size();
    if (archive.directoryHeader.size() == HEADER_SIZE && directoryCount != entries) {
        problems.warning("the directory's entry count is " + number(directoryCount) + " for " + number(entries) +
                         " entries");
    }
    if (data.size() >= HEADER_SIZE && dataCount != (directoryCount & 0xFFFF)) {
        problems.warning("the data file's entry count is " + number(dataCount) +
                         ", not the low 16 bits of the directory's count " + number(directoryCount));
    }
    if ((data.size() >= HEADER_SIZE && fieldAt(data, 12) != 0) ||
        (archive.directoryHeader.size() == HEADER_SIZE && fieldAt(archive.directoryHeader, 12) != 0)) {
        problems.warning("a reserved header field (offset 12) is not 0");
    }
    if (data.size() == DATA_FILE_INITIAL_SIZE && (data[SLOT_TABLE_END] != 0 || data[SLOT_TABLE_END + 1] != 0)) {
        problems.warning("the two reserved bytes after the slot table are not 0");
    }
}

// The used slots, in table order; a used slot after a free one is noted.
std::vector<std::uint32_t> checkSlots(const ArchiveContents& archive, ProblemList& problems) {
    std::vector<std::uint32_t> used;
    if (archive.dataStart.size() < SLOT_TABLE_END) return used;
    std::int64_t firstFree = -1;
    for (std::uint32_t k = 0; k < SLOT_CAPACITY; ++k) {
        const std::uint32_t value = fieldAt(archive.dataStart, SLOT_TABLE_OFFSET + SLOT_SIZE * k);
        if (value == 0) {
            if (firstFree < 0) firstFree = k;
            continue;
        }
        if (firstFree >= 0) {
            problems.warning("slot " + number(k) + " is used after the free slot " + number(firstFree));
        }
        if (value < DATA_FILE_INITIAL_SIZE) {
            problems.error("slot " + number(k) + " holds " + number(value) + ", inside the header and slot table");
        } else if (value > archive.dataLength) {
            problems.error("slot " + number(k) + " holds " + number(value) + ", past the end of the data file (" +
                           number(archive.dataLength) + " bytes)");
        }
        used.push_back(value);
    }
    return used;
}

// Each entry on its own: where its data lies, and whether it is empty.
void checkEntries(const ArchiveContents& archive, const std::vector<std::uint32_t>& slots, ProblemList& problems) {
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        const StoredEntry& entry = archive.entries[i];
        const std::string name = describeEntry(i, entry);
        if (!insideDataFile(entry, archive.dataLength)) {
            problems.error(name + ": its " + number(entry.size) + " bytes at " + number(entry.dataOffset) +
                           " run past the end of the data file (" + number(archive.dataLength) + " bytes)");
        } else if (entry.size > 0 && entry.dataOffset < DATA_FILE_INITIAL_SIZE) {
            problems.error(name + ": its data at " + number(entry.dataOffset) + " lies in the header and slot table");
        } else if (entry.size > 0 && entry.dataOffset % DATA_ALIGNMENT != 0) {
            problems.warning(name + ": its data at " + number(entry.dataOffset) + " is not on a 16-byte boundary");
        }
        if (!entry.reservedZero) problems.warning(name + ": reserved bytes are not 0");
        if (entry.size == 0) {
            const bool stored = std::find(slots.begin(), slots.end(), entry.dataOffset) != slots.end();
            problems.warning(name + (stored ? ": empty (an empty file was stored)"
                                            : ": empty (its file could not be read when it was added)"));
        }
    }
}

// Stored files that share bytes: sorted by offset, each must end before the
// next begins. Empty entries and entries past the end are left out.
void checkOverlaps(const ArchiveContents& archive, ProblemList& problems) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        const StoredEntry& entry = archive.entries[i];
        if (entry.size > 0 && insideDataFile(entry, archive.dataLength)) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return archive.entries[a].dataOffset < archive.entries[b].dataOffset;
    });
    std::size_t reach = 0;  // the entry that ends last among those before
    for (std::size_t k = 1; k < order.size(); ++k) {
        const StoredEntry& before = archive.entries[order[reach]];
        const StoredEntry& entry = archive.entries[order[k]];
        const std::uint64_t beforeEnd = std::uint64_t{before.dataOffset} + before.size;
        if (entry.dataOffset < beforeEnd) {
            problems.error(describeEntry(order[reach], before) + " and " + describeEntry(order[k], entry) +
                           " overlap: " + number(beforeEnd - entry.dataOffset) + " bytes from " +
                           number(entry.dataOffset) + " are stored for both");
        }
        if (std::uint64_t{entry.dataOffset} + entry.size > beforeEnd) reach = k;
    }
}

// Entry i of the entries that stored data normally has its offset in slot i.
// They differ after a directory file or data file was recreated, and an
// entry whose file could not be read holds no slot; one warning at the first
// place where they part.
void checkEntriesAgainstSlots(const ArchiveContents& archive, const std::vector<std::uint32_t>& slots,
                              ProblemList& problems) {
    if (archive.dataStart.size() < SLOT_TABLE_END) return;
    std::vector<std::size_t> stored;
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        const StoredEntry& entry = archive.entries[i];
        const bool inSlots = std::find(slots.begin(), slots.end(), entry.dataOffset) != slots.end();
        if (entry.size > 0 || inSlots) stored.push_back(i);
    }
    for (std::size_t k = 0; k < std::max(stored.size(), slots.size()); ++k) {
        if (k < stored.size() && k < slots.size() && archive.entries[stored[k]].dataOffset == slots[k]) continue;
        std::string text = "entries and slots disagree (" + number(stored.size()) +
                           (stored.size() == 1 ? " entry holds" : " entries hold") + " data, " +
                           number(slots.size()) + (slots.size() == 1 ? " slot is" : " slots are") + " used): ";
        if (k >= slots.size()) {
            text += describeEntry(stored[k], archive.entries[stored[k]]) + " has no slot";
        } else if (k >= stored.size()) {
            text += "slot " + number(k) + " (" + number(slots[k]) + ") belongs to no entry";
        } else {
            text += describeEntry(stored[k], archive.entries[stored[k]]) + " is at " +
                    number(archive.entries[stored[k]].dataOffset) + ", slot " + number(k) + " holds " +
                    number(slots[k]);
        }
        problems.warning(text);
        return;
    }
}

void checkDuplicateNames(const ArchiveContents& archive, ProblemList& problems) {
    std::map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t i = 0; i < archive.entries.size(); ++i) byName[archive.entries[i].name()].push_back(i);
    for (const auto& [name, indexes] : byName) {
        if (indexes.size() < 2) continue;
        std::string list;
        for (const std::size_t index : indexes) list += (list.empty() ? "" : ", ") + number(index);
        problems.warning("the name \"" + printableName(name) + "\" is used by entries " + list);
    }
}

// Bytes after the last stored file that no entry or slot accounts for, such
// as those of an append that was cut off before it wrote its entry.
void checkTail(const ArchiveContents& archive, const std::vector<std::uint32_t>& slots, ProblemList& problems) {
    if (archive.dataLength <= DATA_FILE_INITIAL_SIZE) return;
    std::uint64_t end = DATA_FILE_INITIAL_SIZE;
    for (const StoredEntry& entry : archive.entries) {
        if (insideDataFile(entry, archive.dataLength)) end = std::max(end, std::uint64_t{entry.dataOffset} + entry.size);
    }
    // A slot beyond every entry's data: the directory lost that entry, and
    // the length of its data is not known.
    for (const std::uint32_t slot : slots) {
        if (slot >= end && slot < archive.dataLength) return;
    }
    if (archive.dataLength > end) {
        problems.warning(number(archive.dataLength - end) + " bytes at the end of the data file (from " +
                         number(end) + ") belong to no entry");
    }
}

}  // namespace

std::string describeEntry(std::size_t index, const StoredEntry& entry) {
    return "entry " + std::to_string(index) + " (\"" + printableName(entry.name()) + "\")";
}

std::vector<Problem> checkArchive(const ArchiveContents& archive) {
    ProblemList problems;
    checkHeaders(archive, problems);
    const std::vector<std::uint32_t> slots = checkSlots(archive, problems);
    checkEntries(archive, slots, problems);
    checkOverlaps(archive, problems);
    checkEntriesAgainstSlots(archive, slots, problems);
    checkDuplicateNames(archive, problems);
    checkTail(archive, slots, problems);
    return problems.take();
}

bool hasErrors(const std::vector<Problem>& problems) {
    return std::any_of(problems.begin(), problems.end(),
                       [](const Problem& problem) { return problem.severity == Severity::Error; });
}

}  // namespace datappend
