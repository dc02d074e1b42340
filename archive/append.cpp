#include "append.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "archive_format.h"
#include "archive_open.h"
#include "archive_paths.h"
#include "little_endian.h"

namespace datappend {

namespace {

// The file to add is copied in pieces of this size, never read whole: a file
// of several GiB needs no buffer of its size.
constexpr std::size_t COPY_CHUNK_SIZE = 256 * 1024;

// A refusal or a failure: one line on standard error, status 1.
AppendResult failed(const std::string& path, const std::string& reason) {
    return {EXIT_FAILED, "", "datappend: " + path + ": " + reason + "\n"};
}

// What a run changed in one archive file, so that a failure can put the file
// back exactly as it was: a file the run created is removed; an existing file
// is cut back to its old length, gets its old entry count back and, for the
// data file, the slot the run filled is free again.
struct Changes {
    const std::string& path;
    bool created = false;
    bool written = false;  // the run has begun writing to the existing file
    std::uint64_t oldLength = 0;
    bool countRewritten = false;
    std::array<std::uint8_t, 4> oldCount{};
    std::int32_t filledSlot = NO_FREE_SLOT;
};

int undo(const ArchiveFile& file, const Changes& changes, ArchiveIo& io) {
    if (!file.isOpen()) return 0;
    if (changes.created) return io.removeFile(changes.path.c_str()) == 0 ? 0 : errno;
    if (!changes.written) return 0;
    static constexpr std::array<std::uint8_t, SLOT_SIZE> freeSlot{};
    int error = file.truncate(changes.oldLength);
    if (error == 0 && changes.countRewritten) error = file.writeAt(ENTRY_COUNT_OFFSET, changes.oldCount);
    if (error == 0 && changes.filledSlot != NO_FREE_SLOT) {
        error = file.writeAt(static_cast<std::uint64_t>(changes.filledSlot), freeSlot);
    }
    return error;
}

// The archive files of one run and their changes. Every failure after the
// first file was opened goes through fail(), which undoes the changes of both
// files before the reason is reported.
class Run {
public:
    Run(const std::string& dataPath, const std::string& directoryPath, ArchiveIo& io)
        : io_(io), data_(io), directory_(io), dataChanges_{dataPath}, directoryChanges_{directoryPath} {}

    ArchiveFile& data() { return data_; }
    ArchiveFile& directory() { return directory_; }
    Changes& dataChanges() { return dataChanges_; }
    Changes& directoryChanges() { return directoryChanges_; }

    AppendResult fail(const std::string& path, const std::string& reason) {
        const int dataError = undo(data_, dataChanges_, io_);
        const int directoryError = undo(directory_, directoryChanges_, io_);
        if (dataError == 0 && directoryError == 0) {
            const bool undone = dataChanges_.written || directoryChanges_.written;
            return failed(path, undone ? reason + "; the archive was left as it was" : reason);
        }
        const Changes& broken = dataError != 0 ? dataChanges_ : directoryChanges_;
        const int error = dataError != 0 ? dataError : directoryError;
        return failed(path, reason + "; restoring " + broken.path + " failed too: " + describeError(error));
    }

    // A failed read or write once the archive is being changed.
    AppendResult failMidway(const std::string& path, const char* what, int error) {
        return fail(path, std::string(what) + " failed: " + describeError(error));
    }

private:
    ArchiveIo& io_;
    ArchiveFile data_;
    ArchiveFile directory_;
    Changes dataChanges_;
    Changes directoryChanges_;
};

bool sameFile(const ArchiveFile& a, const ArchiveFile& b) {
    struct stat first {};
    struct stat second {};
    return a.status(first) == 0 && b.status(second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

AppendResult appendToArchive(const std::string& dataPath, const std::string& addedPath, ArchiveIo& io) {
    const std::string directoryPath = directoryPathFor(dataPath);
    // A last component whose extension is ".dir" names its own directory
    // file; both archive files would be one.
    if (directoryPath == dataPath) {
        return failed(dataPath, "the data file's path is also its directory file's path");
    }

    Run run(dataPath, directoryPath, io);
    ArchiveFile& data = run.data();
    ArchiveFile& directory = run.directory();

    // The data file is opened (and locked) before the file to add, and
    // created only after: adding a data file to itself when it does not
    // exist yet adds a file that cannot be opened.
    int error = openLockedDataFile(data, dataPath);
    ArchiveFile added(io);
    const bool addedOpen = openFileToAdd(added, addedPath);
    if (error == ENOENT) {
        bool created = false;
        error = createLockedDataFile(data, dataPath, created);
        run.dataChanges().created = created;
    }
    if (error != 0) return run.fail(dataPath, "cannot open or create the data file: " + describeError(error));

    // The data file: its whole header and slot table, and a free slot in it.
    std::uint64_t dataLength = 0;
    if ((error = data.measure(dataLength)) != 0) return run.fail(dataPath, "cannot measure: " + describeError(error));
    if (dataLength < DATA_FILE_INITIAL_SIZE) {
        return run.fail(dataPath, "the data file is too short (" + std::to_string(dataLength) +
                                      " bytes; a data file has at least " +
                                      std::to_string(DATA_FILE_INITIAL_SIZE) + ")");
    }
    std::vector<std::uint8_t> headerBytes(SLOT_TABLE_END);
    const std::span<const std::uint8_t, SLOT_TABLE_END> header(headerBytes.data(), SLOT_TABLE_END);
    if ((error = data.readExactAt(0, headerBytes)) != 0) {
        return run.fail(dataPath, "read failed: " + describeError(error));
    }
    const std::int32_t slot = findFreeSlot(header);
    if (slot == NO_FREE_SLOT) {
        return run.fail(dataPath, "the data file has no free slot (all " + std::to_string(SLOT_CAPACITY) +
                                      " are used)");
    }

    // The directory file and the count rule.
    bool directoryCreated = false;
    error = openOrCreateDirectoryFile(directory, directoryPath, directoryCreated);
    run.directoryChanges().created = directoryCreated;
    if (error != 0) {
        return run.fail(directoryPath, "cannot open or create the directory file: " + describeError(error));
    }
    if (sameFile(data, directory)) {
        return run.fail(directoryPath, "the directory file is the data file itself");
    }
    std::uint64_t directoryLength = 0;
    if ((error = directory.measure(directoryLength)) != 0) {
        return run.fail(directoryPath, "cannot measure: " + describeError(error));
    }
    if (directoryLength < HEADER_SIZE) {
        return run.fail(directoryPath, "the directory file is too short (" + std::to_string(directoryLength) +
                                           " bytes; a directory file has at least " +
                                           std::to_string(HEADER_SIZE) + ")");
    }
    std::array<std::uint8_t, 4> storedCount{};
    if ((error = directory.readExactAt(ENTRY_COUNT_OFFSET, storedCount)) != 0) {
        return run.fail(directoryPath, "read failed: " + describeError(error));
    }
    const std::uint32_t newCount = newEntryCount(loadU32(storedCount.data()), countEntries(directoryLength));

    // Where the data goes: after the gap when there is a file to store, and
    // otherwise the entry records the data file's length as it is.
    std::uint64_t size = 0;
    if (addedOpen && (error = added.measure(size)) != 0) {
        return run.fail(addedPath, "cannot measure: " + describeError(error));
    }
    const std::uint32_t gap = addedOpen ? gapLength(dataLength) : 0;
    const std::uint64_t dataOffset = dataLength + gap;
    // Offsets and sizes are u32; an offset that wrapped around would point
    // into other data.
    if (dataOffset > LARGEST_OFFSET || size > LARGEST_OFFSET - dataOffset) {
        return run.fail(addedOpen ? addedPath : dataPath,
                        "too large for the archive: its data would end past offset " +
                            std::to_string(LARGEST_OFFSET) + " of the data file");
    }

    // From here on the archive changes; each step first notes what it is
    // about to change, so that a failure in the middle of a write is undone.
    Changes& dataChanges = run.dataChanges();
    Changes& directoryChanges = run.directoryChanges();
    dataChanges.written = true;
    dataChanges.oldLength = dataLength;
    std::copy_n(header.begin() + ENTRY_COUNT_OFFSET, 4, dataChanges.oldCount.begin());
    directoryChanges.written = true;
    directoryChanges.oldLength = directoryLength;
    directoryChanges.oldCount = storedCount;

    if (addedOpen) {
        const std::vector<std::uint8_t> zeros(gap, 0);
        if ((error = data.writeAt(dataLength, zeros)) != 0) return run.failMidway(dataPath, "write", error);
    }
    const DirectoryEntry entry{entryNameFor(addedPath), static_cast<std::uint32_t>(size),
                               static_cast<std::uint32_t>(dataOffset)};
    if ((error = writeDirectoryEntry(directory, directoryLength, entry)) != 0) {
        return run.failMidway(directoryPath, "write", error);
    }
    std::array<std::uint8_t, 4> countBytes{};
    storeU32(countBytes.data(), newCount);
    directoryChanges.countRewritten = true;
    if ((error = directory.writeAt(ENTRY_COUNT_OFFSET, countBytes)) != 0) {
        return run.failMidway(directoryPath, "write", error);
    }
    // The directory file is now complete; the data file receives its count,
    // its slot and the data only after it.

    if (!addedOpen) {
        return {EXIT_DONE, "empty file " + addedPath + ".\n", ""};
    }

    // The data file carries the count's low 16 bits only; bytes 10 and 11
    // stay 0.
    storeU32(countBytes.data(), newCount & 0xFFFF);
    dataChanges.countRewritten = true;
    if ((error = data.writeAt(ENTRY_COUNT_OFFSET, countBytes)) != 0) return run.failMidway(dataPath, "write", error);
    std::array<std::uint8_t, SLOT_SIZE> slotBytes{};
    storeU32(slotBytes.data(), static_cast<std::uint32_t>(dataOffset));
    dataChanges.filledSlot = slot;
    if ((error = data.writeAt(static_cast<std::uint64_t>(slot), slotBytes)) != 0) {
        return run.failMidway(dataPath, "write", error);
    }

    // Exactly the size measured is copied, so a file that grows meanwhile
    // (the data file added to itself, say) still ends the copy.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(size, COPY_CHUNK_SIZE)));
    for (std::uint64_t copied = 0; copied < size;) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, chunk.size()));
        std::size_t got = 0;
        if ((error = added.readSome(std::span(chunk.data(), wanted), got)) != 0) {
            return run.failMidway(addedPath, "read", error);
        }
        if (got == 0) return run.fail(addedPath, "the file shrank while it was being added");
        if ((error = data.writeAt(dataOffset + copied, std::span(chunk.data(), got))) != 0) {
            return run.failMidway(dataPath, "write", error);
        }
        copied += got;
    }

    return {};
}

}  // namespace datappend
