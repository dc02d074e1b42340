// Opening a file to store and telling whether it changed meanwhile: it is
// opened once, examined, read front to back, and examined again at the end,
// so that a file that changed while it was being stored refuses the run
// instead of leaving a mix of old and new bytes in the archive.
#pragma once

#include <string>

#include "archive_io.h"

namespace datappend {

// What a file looked like when it was opened: read again afterwards, any
// difference means it changed while it was being stored.
struct ItemSnapshot {
    FileStatus status;
    bool operator==(const ItemSnapshot& other) const {
        return status.identity == other.status.identity && status.size == other.status.size &&
               status.modified == other.status.modified && status.changed == other.status.changed;
    }
};

// Opens the file at `path` for reading, without waiting on a FIFO or taking
// a terminal, and examines it: only a regular file can be stored. Empty, or
// why the file cannot be stored (which refuses the run).
std::string openItemFile(const std::string& path, ArchiveFile& file, ItemSnapshot& snapshot);

// Empty, or the reason when the open file or the name `path` no longer is
// what `before` saw.
std::string checkItemUnchanged(ArchiveIo& io, const std::string& path, const ArchiveFile& file,
                               const ItemSnapshot& before);

}  // namespace datappend
