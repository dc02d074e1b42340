// Opening the files of an append.
//
// Runs that touch one archive file take turns: each holds an exclusive
// advisory lock (file_handle.h) on its data file and then on its directory
// file, always in that order, from opening them to the end of the run, taken
// before anything is read. Two archives that share a directory file therefore take
// turns as well, and no two runs ever wait for each other's locks in opposite
// orders. A reader takes the same locks shared, in the same order.
//
// A missing archive file is created so that no other run ever sees it empty
// or half written and no run ever truncates one that another created: it is
// written in full under a short temporary name in the same folder, locked,
// and then linked to its path, which fails instead of replacing a file that
// appeared meanwhile (the run then opens that one). A run waiting for the
// lock on a file that the holder then removed (its run failed or rolled an
// interrupted one back) starts over.
#pragma once

#include <string>

#include "archive_io.h"

namespace datappend {

// The initial contents of a new archive file: createDataFile or
// createDirectoryFile.
using FileFiller = int (*)(const ArchiveFile&);

// Opens the existing archive file for reading and writing and waits for its
// lock. 0, or an errno value: ENOENT when there is no such file.
int openLockedFile(ArchiveFile& file, const std::string& path);

// True when the locked file is still the one at the path: a run that created
// an archive file and then failed removes it while others wait for its lock.
bool stillAtPath(const ArchiveFile& file, const std::string& path);

// Creates the archive file with the filler's contents and returns it open
// and locked, with `created` set; or, when another run created it first,
// opens and locks that one. 0 or an errno value.
int createLockedFile(ArchiveFile& file, const std::string& path, FileFiller fill, bool& created);

// The temporary name under which a new archive file is written: short, in
// the file's folder (so that a data file whose name is at the length limit
// can still be created), and random (".datappend-" and twelve letters or
// digits), so that what a killed run left never blocks a later run.
std::string temporaryPathFor(const std::string& path);

// Opens the file to add when it is something that has a length, a regular
// file or a device. 0, or why not: an errno value, EISDIR for a folder and
// NO_LENGTH for a pipe or socket. NO_WAIT keeps the opening of a pipe
// from waiting for a writer.
int openFileToAdd(ArchiveFile& file, const std::string& path);

}  // namespace datappend
