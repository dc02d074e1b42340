// Reading an archive without changing it, for inspection.
//
// Both files are opened read-only and held under a shared advisory lock
// (flock), the data file's first and then the directory file's, the order in
// which an append takes its exclusive locks. So a reader waits while an
// append runs and never sees one half done, several readers run side by
// side, and no append starts while a reader holds the locks.
//
// What is read at once is small: the data file's header and slot table and
// the directory file's whole contents (36 bytes per entry). Stored bytes are
// read from the open data file only when asked for.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive_format.h"
#include "archive_io.h"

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
    // The whole entries of the directory file, in order.
    std::vector<StoredEntry> entries;
    // The leftover rollback journal of an interrupted append, or "".
    std::string leftoverJournal;
};

class OpenArchive {
public:
    explicit OpenArchive(ArchiveIo& io) : data_(io), directory_(io) {}

    // Opens and locks both files of the archive whose data file is at
    // dataPath and reads their headers, slot table and entries. False, with
    // `failure` saying which file failed and why, when either is missing,
    // not a regular file or unreadable.
    bool open(const std::string& dataPath, std::string& failure);

    const ArchiveContents& contents() const { return contents_; }
    const ArchiveFile& dataFile() const { return data_; }
    const ArchiveFile& directoryFile() const { return directory_; }

private:
    ArchiveFile data_;
    ArchiveFile directory_;
    ArchiveContents contents_;
};

// The u32 at `offset` of `bytes`, or 0 when the bytes end before it.
std::uint32_t fieldAt(std::span<const std::uint8_t> bytes, std::size_t offset);

// Whether an entry's data area lies wholly inside a data file of this length.
bool insideDataFile(const StoredEntry& entry, std::uint64_t dataLength);

}  // namespace datappend
