// One run of datappend: add one file to an archive.
#pragma once

#include <string>

#include "archive_io.h"

namespace datappend {

// Every path the archive's rules describe ends with 0, including a file to
// add that cannot be opened. 1 is for the failures a run detects beyond
// those (a damaged archive, a full disk, ...), after which both archive files
// are byte for byte as they were and no file the run created is left.
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FAILED = 1;

struct AppendResult {
    int exitStatus = EXIT_DONE;
    std::string standardOutput;  // "empty file %s.\n" or nothing
    std::string standardError;   // one line naming the file and the reason, or nothing
};

// Appends the file at addedPath to the archive whose data file is at dataPath
// (the directory file's path is derived from it), creating either archive
// file when it is missing. The result says what to print and the exit status;
// the function prints nothing itself. All file access goes through io.
AppendResult appendToArchive(const std::string& dataPath, const std::string& addedPath, ArchiveIo& io);

}  // namespace datappend
