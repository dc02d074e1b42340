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
#pragma once

#include <string>
#include <vector>

#include "archive_reader.h"

namespace datappend {

enum class Severity { Error, Warning };

struct Problem {
    Severity severity;
    std::string text;  // one line, without its line ending
};

// Every problem found in what was read of the archive, errors and warnings
// in the order of the files' layout. Reads no stored bytes.
std::vector<Problem> checkArchive(const ArchiveContents& archive);

bool hasErrors(const std::vector<Problem>& problems);

// "entry 3 (NAME)", the way every message names an entry.
std::string describeEntry(std::size_t index, const StoredEntry& entry);

}  // namespace datappend
