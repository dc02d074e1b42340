// Checking the two files of an archive against each other and the format.
//
// Errors are what makes stored files unreachable or wrong: a marker that is
// not the archive's, a file too short for its header, a directory file whose
// length is not 16 + 36 per entry, an entry or slot that points past the end
// of the data file (or into its header), stored files that overlap, and a
// rollback journal left by an interrupted append.
//
// Warnings are what the format allows or what loses nothing: counts that
// differ from the number of entries (an append after a directory file was
// recreated keeps a larger stored count), entries and slots that disagree
// (one of the two files was recreated, or a file to add could not be
// opened), duplicate names, empty entries, non-zero reserved fields and
// bytes after the last stored file that belong to no entry.
//
// A directory file that serves several data files (R.1.DAT and R.2.DAT both
// derive R.dir) is a layout the format allows, not damage: then only the
// entries that this data file's slots decide (see entry_attribution.h) are
// checked against it, the data file's count is not compared with the
// directory's, and an entry that may or may not be this data file's is a
// warning. Data inside the header is an error in any layout.
//
// The entries are read a chunk at a time. Overlaps and duplicate names are
// looked for among the first CHECKED_ENTRIES_LIMIT entries, so that the
// memory a check needs stays bounded whatever the directory file claims; a
// warning says when entries were left out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive_reader.h"
#include "entry_attribution.h"

namespace datappend {

enum class Severity { Error, Warning };

struct Problem {
    Severity severity;
    std::string text;  // one line, without its line ending
    // The entries the problem is about, when it is about entries: one, or
    // two for stored files that overlap.
    std::optional<std::uint64_t> entry;
    std::optional<std::uint64_t> otherEntry;

    bool concerns(std::uint64_t index) const { return entry == index || otherEntry == index; }
};

inline constexpr std::size_t CHECKED_ENTRIES_LIMIT = std::size_t{1} << 18;

// Receives each problem as it is found.
using ProblemSink = std::function<void(const Problem&)>;

// Reports every problem found in the open archive to `report`, errors and
// warnings in the order of the files' layout. Reads the directory file's
// entries but no stored bytes. A read that fails is reported as an error,
// and the check ends there.
void checkArchive(const OpenArchive& archive, const ProblemSink& report);

// The same problems, collected.
std::vector<Problem> checkArchive(const OpenArchive& archive);

bool hasErrors(const std::vector<Problem>& problems);

// Why entry `index` (read as `entry`) must not be handed out as that entry's
// bytes, or nothing when it may: with a shared directory file, an entry that
// this data file's slots do not decide (the reason names the other data
// files); in any layout, an entry that checkArchive reports an error for
// (the reason is that error). Reads the directory file's entries.
std::optional<std::string> refusalToExtract(const OpenArchive& archive, std::uint64_t index,
                                            const StoredEntry& entry);

// The refusals of refusalToExtract for a whole archive, worked out once: a
// reader that hands out many entries (an engine reading a pack) would
// otherwise read the whole directory file again for every entry. What is
// kept is the entries' attribution to the slots (a few values per slot) and
// the overlaps checkArchive reports (bounded, as it looks for them among a
// bounded number of entries); an entry's own errors (its data past the end
// of the data file or in its header) are worked out from the entry when
// asked for, so a directory file that claims millions of bad entries costs
// neither memory nor a walk per entry. The files must not change between
// compute and the questions (a reader holds them under shared locks, or
// reads a caller's unchanging buffers).
class ExtractRefusals {
public:
    // Reads the directory file's entries: 0, or the errno value of a failed
    // read.
    int compute(const OpenArchive& archive);
    // As refusalToExtract, for the archive compute was given.
    std::optional<std::string> of(const OpenArchive& archive, std::uint64_t index, const StoredEntry& entry) const;
    // The entries' attribution to the data file's slots.
    const EntryAttribution& attribution() const { return attribution_; }

private:
    // One entry of a pair of overlapping stored files, as check reports the
    // pair: `earlier` begins first, `later` begins before it ends.
    struct Overlap {
        std::uint64_t index;
        std::uint64_t earlier;
        std::uint64_t later;
    };
    EntryAttribution attribution_;
    // Sorted by index, in check's order for each index.
    std::vector<Overlap> overlaps_;
};

// "entry 3 (NAME)", the way every message names an entry.
std::string describeEntry(std::uint64_t index, const StoredEntry& entry);

}  // namespace datappend
