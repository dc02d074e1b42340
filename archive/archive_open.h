// Opening the files of an append.
//
// Runs on one archive take turns: each holds an exclusive advisory lock
// (flock) on the data file from opening it to the end of the run, taken
// before anything is read. The directory file needs no lock of its own, as
// every run reaches it only through its data file.
//
// A missing data file is created so that no other run ever sees it empty or
// half written and no run ever truncates one that another created: it is
// written in full under a temporary name in the same folder, locked, and then
// linked to its path, which fails instead of replacing a file that appeared
// meanwhile (the run then opens that one). A run waiting for the lock on a
// file that the holder then removed again (its run failed) starts over.
#pragma once

#include <string>

#include "archive_io.h"

namespace datappend {

// Opens the existing data file for reading and writing and waits for its
// lock. 0, or an errno value: ENOENT when there is no data file.
int openLockedDataFile(ArchiveFile& data, const std::string& path);

// Creates the data file with its initial contents and returns it open and
// locked, with `created` set; or, when another run created it first, opens
// and locks that one. 0 or an errno value.
int createLockedDataFile(ArchiveFile& data, const std::string& path, bool& created);

// Opens the directory file for reading and writing, or creates it with its
// initial contents when it is missing (never truncating an existing one).
// A file it created and could not fill is removed again. 0 or an errno.
int openOrCreateDirectoryFile(ArchiveFile& directory, const std::string& path, bool& created);

// Opens the file to add when it is something that has a length, a regular
// file or a device. A folder, a pipe or a socket counts as a file that cannot
// be opened; O_NONBLOCK keeps the opening of a pipe from waiting for a writer.
bool openFileToAdd(ArchiveFile& file, const std::string& path);

}  // namespace datappend
