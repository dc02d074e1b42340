// Names that would be taken twice: a file of the run whose 12-byte name
// field equals another file's of the same run, or an entry's already in the
// archive. Readers look entries up by name and find the first, so a second
// entry of a name is a file nobody finds; datpack refuses it before
// anything is written, unless --allow-duplicates says to add it anyway (as
// datappend does, with its warning).
//
// --skip-identical leaves out a file whose name and stored bytes equal those
// of an entry already in the archive (any entry of that name), so a build
// run again adds nothing; the same name with other bytes is still refused
// (or added, with --allow-duplicates).
//
// The archive's entries are read through the open batch, under its
// exclusive locks: no other run can append between the check and the commit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_list.h"
#include "packtools/append.h"

namespace datpack {

// One line per file whose name an earlier file of the run already has,
// naming both.
std::vector<std::string> duplicatesWithinRun(const std::vector<FileToPack>& files);

struct ArchiveCheck {
    std::vector<bool> skip;             // per file: identical to an entry, left out
    std::vector<std::string> problems;  // one line per refused file, naming the entry
    std::string failure;                // the archive could not be read: the reason
};

// Compares each file's name (and, for --skip-identical, what it would
// store: the batch compares the file with the entry, decoding a compressed
// one, so the file is not compressed for it) with the entries the batch
// sees.
ArchiveCheck checkAgainstArchive(const pt_batch* batch, const std::string& archive,
                                 const std::vector<FileToPack>& files, bool skipIdentical, bool allowDuplicates);

}  // namespace datpack
