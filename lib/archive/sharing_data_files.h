// Data files that share one directory file.
//
// A directory file's path derives from its data file's name (R.1.DAT and
// R.2.DAT both derive R.dir), so several data files in one folder may use
// the same directory file, each with its own entries among the others'.
// Readers need to know it to attribute entries; a batch needs it to refuse
// a new data file that would add its entries to another's directory file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_io.h"

namespace datappend {

// The most names a search keeps, for messages.
inline constexpr std::size_t SHARING_NAMES_KEPT = 8;

struct SharingDataFiles {
    // At most SHARING_NAMES_KEPT paths, the first in byte order, each as the
    // data path was typed with the other file's name in place of its own.
    std::vector<std::string> names;
    std::uint64_t count = 0;  // all of them
    // Other names of the data file itself in the folder that derive the same
    // directory file (hard links such as R.DAT and R.b.DAT), not counted above.
    std::vector<std::string> sameFileNames;
};

// The other data files in dataPath's folder whose names derive directoryPath:
// regular files that start with the data file's marker (or that this user
// may not read) and are neither `data` nor `directory` under another name.
// Only the names are compared, then each match is opened to see that it is
// a data file; a folder that cannot be listed has none.
SharingDataFiles findSharingDataFiles(const ArchiveFile& data, const ArchiveFile& directory,
                                      const std::string& dataPath, const std::string& directoryPath);

// "R.2.DAT", "R.2.DAT, R.3.DAT" or "R.2.DAT, R.3.DAT and 4 more".
std::string sharingDataFilesText(const SharingDataFiles& sharing);

}  // namespace datappend
