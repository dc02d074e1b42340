// Reading an archive without changing it, for inspection.
//
// Both files are opened read-only and held under a shared advisory lock
// (flock), the data file's first and then the directory file's, the order in
// which an append takes its exclusive locks. So a reader waits while an
// append runs and never sees one half done, several readers run side by
// side, and no append starts while a reader holds the locks.
//
// What is read at once is small: the data file's header and slot table and
// the directory file's header. The entries are read a chunk at a time, as
// they are visited, so the memory a reader needs does not grow with what the
// directory file claims to hold (a sparse file of hundreds of megabytes takes
// no room on disk). Stored bytes are read from the open data file only when
// asked for.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "archive_format.h"
#include "archive_io.h"
#include "caller_bytes.h"
#include "sharing_data_files.h"

namespace datappend {

// One directory entry as it lies in the directory file.
struct StoredEntry {
    std::array<std::uint8_t, ENTRY_NAME_SIZE> nameField{};  // padded with spaces
    std::uint32_t size = 0;
    std::uint32_t dataOffset = 0;
    bool reservedZero = true;  // the 16 reserved bytes of the entry are all 0

    // The stored name: the field without its trailing spaces (the field does
    // not record a length, so a name that ended in spaces loses them).
    std::string name() const;
};

// The entry whose 36 bytes these are.
StoredEntry parseEntry(std::span<const std::uint8_t, DIR_ENTRY_SIZE> bytes);

// Everything about an archive that is read when it is opened.
struct ArchiveContents {
    std::string dataPath;
    std::string directoryPath;
    std::uint64_t dataLength = 0;
    std::uint64_t directoryLength = 0;
    // The data file's first bytes, up to DATA_FILE_INITIAL_SIZE (shorter when
    // the file is), and the directory file's header, up to HEADER_SIZE.
    std::vector<std::uint8_t> dataStart;
    std::vector<std::uint8_t> directoryHeader;
    // The number of whole entries in the directory file: (length - 16) / 36.
    std::uint64_t entryCount = 0;
    // The leftover rollback journal of an interrupted append, or "".
    std::string leftoverJournal;
    // The leftover journal is a sync's switch journal, still to be completed.
    bool pendingSwitch = false;
};


// Receives one entry and its index; false stops the walk.
using EntryVisitor = std::function<bool(std::uint64_t index, const StoredEntry& entry)>;

class OpenArchive {
public:
    explicit OpenArchive(ArchiveIo& io) : data_(io), directory_(io) {}

    // Opens and locks both files of the archive whose data file is at
    // dataPath and reads their headers and slot table. False, with `failure`
    // saying which file failed and why, when either is missing, not a
    // regular file or unreadable; openError() then tells the cause.
    bool open(const std::string& dataPath, std::string& failure);
    // Why the last open failed: the errno value of the file that failed
    // (ENOENT for a missing one), LOCK_TIMED_OUT when the io's lock timeout
    // ran out, or 0 when the files opened but do not belong together.
    int openError() const { return openError_; }

    // Reads an archive whose two files' bytes the caller gives instead (a
    // buffer, or its own read functions): `name` is the data file's path as
    // messages name it. Only the headers and the slot table are copied, so
    // both must outlive the reader. No file is opened or locked, no journal
    // can be left over and no folder is looked at, so the directory file is
    // never taken for a shared one. dataFile() and directoryFile() are then
    // not open. False, with `failure` naming the file and the reason, when
    // the headers cannot be read; openError() then tells the cause.
    bool openFromCaller(const CallerBytes& data, const CallerBytes& directory, const std::string& name,
                        std::string& failure);
    bool fromCaller() const { return directoryBytes_ != nullptr; }

    // Visits the entries from `first` up to `last` (exclusive, clipped to
    // entryCount), in order or, with `backward`, from the last one down. One
    // chunk of entries is read at a time. 0, or the errno value (END_OF_FILE
    // when the directory file ended early) of a failed read.
    int forEachEntry(const EntryVisitor& visit, std::uint64_t first = 0, std::uint64_t last = UINT64_MAX,
                     bool backward = false) const;
    // Reads entry `index` (below entryCount). 0 or an errno value.
    int readEntry(std::uint64_t index, StoredEntry& entry) const;

    const ArchiveContents& contents() const { return contents_; }

    // Other data files in the same folder whose directory file is this one
    // (R.1.DAT and R.2.DAT both derive R.dir): see findSharingDataFiles.
    // Then the directory's entries are not all this data file's. Looked for
    // on the first call and kept, not at the open: listing a folder of
    // thousands of files costs milliseconds, and only telling entries apart
    // (their attribution, a check) needs it. The files stay locked while
    // the reader lives, so the answer is the one the open would have found,
    // unless a data file was added to the folder meanwhile. Never any for
    // an archive in memory. Thread-safe.
    const SharingDataFiles& sharing() const;
    bool sharedDirectory() const { return sharing().count > 0; }

    const ArchiveFile& dataFile() const { return data_; }
    const ArchiveFile& directoryFile() const { return directory_; }

private:
    bool checkPendingSwitch(std::string& failure);
    // Makes sharing() look again on its next call (a new open).
    void forgetSharing();
    // Reads bytes of the directory file, from the file or from the caller.
    int readDirectoryAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const;

    ArchiveFile data_;
    ArchiveFile directory_;
    ArchiveContents contents_;
    const CallerBytes* directoryBytes_ = nullptr;
    int openError_ = 0;
    // sharing(): filled once, under the mutex; `sharingKnown_` is set after.
    mutable std::mutex sharingMutex_;
    mutable std::atomic<bool> sharingKnown_{false};
    mutable SharingDataFiles sharing_;
};

// The u32 at `offset` of `bytes`, or 0 when the bytes end before it.
std::uint32_t fieldAt(std::span<const std::uint8_t> bytes, std::size_t offset);

// Whether an entry's data area lies wholly inside a data file of this length.
bool insideDataFile(const StoredEntry& entry, std::uint64_t dataLength);

}  // namespace datappend
