#include "append.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "archive_format.h"
#include "archive_open.h"
#include "archive_paths.h"
#include "journal.h"
#include "little_endian.h"

namespace datappend {

namespace {

// The file to add is copied in pieces of this size, never read whole: a file
// of several GiB needs no buffer of its size.
constexpr std::size_t COPY_CHUNK_SIZE = 256 * 1024;

// Rounds of opening the archive files again after a recovery removed one
// that an interrupted run had created.
constexpr int OPEN_ROUNDS = 4;

// A refusal or a failure: one line on standard error, status 1.
AppendResult failed(const std::string& path, const std::string& reason) {
    return {EXIT_FAILED, "", "datappend: " + path + ": " + reason + "\n"};
}

std::string signalName(int signal) {
    const char* const name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

bool sameFile(const ArchiveFile& a, const ArchiveFile& b) {
    struct stat first {};
    struct stat second {};
    return a.isOpen() && b.isOpen() && a.status(first) == 0 && b.status(second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool isFileAtPath(const ArchiveFile& file, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return file.status(open) == 0 && file.io().statPath(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

bool startsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// True when an entry of the directory file already carries this 12-byte
// name field. Reads the entries in pieces through `buffer`.
int nameTaken(const ArchiveFile& directory, std::uint32_t entries, std::span<const std::uint8_t> nameField,
              std::vector<std::uint8_t>& buffer, bool& taken) {
    const std::size_t perPiece = buffer.size() / DIR_ENTRY_SIZE;
    taken = false;
    for (std::uint64_t first = 0; first < entries && !taken; first += perPiece) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(perPiece, entries - first));
        const std::span piece(buffer.data(), count * DIR_ENTRY_SIZE);
        if (const int error = directory.readExactAt(HEADER_SIZE + first * DIR_ENTRY_SIZE, piece); error != 0) {
            return error;
        }
        for (std::size_t i = 0; i < count && !taken; ++i) {
            taken = std::equal(nameField.begin(), nameField.end(), piece.begin() + i * DIR_ENTRY_SIZE);
        }
    }
    return 0;
}

// The archive files of one run, what it created, and its journal once
// written. Every failure after the first file was opened goes through
// fail(), which undoes the changes before the reason is reported: before the
// journal exists only created files are removed; after, both files are
// rolled back as the journal says and the journal goes.
class Run {
public:
    Run(const std::string& dataPath, const std::string& directoryPath, ArchiveIo& io)
        : io_(io), dataPath_(dataPath), directoryPath_(directoryPath), data_(io), directory_(io) {}

    AppendResult openAndRecover(ArchiveFile& added, const std::string& addedPath, int& addedError, bool& openAgain,
                                std::string& notes);
    AppendResult append(const ArchiveFile& added, int addedError, const std::string& addedPath,
                        std::string& notes);
    AppendResult fail(const std::string& path, const std::string& reason);

private:
    AppendResult failMidway(const std::string& path, const char* what, int error) {
        return fail(path, std::string(what) + " failed: " + describeError(error));
    }
    // A safe point: true when a signal asked the run to stop.
    bool stopRequested() const { return io_.pendingInterrupt() != 0; }
    AppendResult stop() { return fail(dataPath_, "interrupted by " + signalName(io_.pendingInterrupt())); }
    int undo();

    ArchiveIo& io_;
    const std::string& dataPath_;
    const std::string& directoryPath_;
    std::string journalPath_;
    std::string copyPath_;
    ArchiveFile data_;
    ArchiveFile directory_;
    bool dataCreated_ = false;
    bool directoryCreated_ = false;
    bool journalWritten_ = false;
    bool copyWritten_ = false;
    JournalRecord journal_;
};

int Run::undo() {
    bool removed = false;
    if (!journalWritten_) {
        int error = 0;
        if (directoryCreated_ && io_.removeFile(directoryPath_.c_str()) != 0) error = errno;
        if (dataCreated_ && io_.removeFile(dataPath_.c_str()) != 0 && error == 0) error = errno;
        return error;
    }
    int error = directory_.isOpen() ? rollBackFile(directory_, directoryPath_, journal_.directory, removed) : 0;
    if (error == 0 && data_.isOpen()) error = rollBackFile(data_, dataPath_, journal_.data, removed);
    // The journal stays when the rollback failed: the next run finishes it.
    if (error == 0) error = removeJournal(io_, journalPath_);
    if (error == 0 && copyWritten_) error = removeJournal(io_, copyPath_);
    return error;
}

AppendResult Run::fail(const std::string& path, const std::string& reason) {
    const bool changed = journalWritten_;
    const int error = undo();
    if (error == 0) return failed(path, changed ? reason + "; the archive was left as it was" : reason);
    return failed(path, reason + "; restoring the archive failed too: " + describeError(error) +
                            (journalWritten_ ? " (the next run rolls it back from " + journalPath_ + ")" : ""));
}

// Opens and locks both archive files (creating missing ones) and rolls back
// what an interrupted run left. openAgain is set when the recovery removed
// a file that run had created: the caller starts over with a new Run.
AppendResult Run::openAndRecover(ArchiveFile& added, const std::string& addedPath, int& addedError, bool& openAgain,
                                 std::string& notes) {
    openAgain = false;
    // The data file is opened (and locked) before the file to add, and
    // created only after: adding a data file to itself when it does not
    // exist yet adds a file that cannot be opened.
    int error = openLockedFile(data_, dataPath_);
    if (!added.isOpen() && addedError == 0) addedError = openFileToAdd(added, addedPath);
    if (error == ENOENT) error = createLockedFile(data_, dataPath_, createDataFile, dataCreated_);
    if (error != 0) return fail(dataPath_, "cannot open or create the data file: " + describeError(error));

    // Checked before the directory file's lock is taken: a second lock on
    // the data file through another name would wait for this run forever.
    if (isFileAtPath(data_, directoryPath_)) return fail(directoryPath_, "the directory file is the data file itself");
    error = openLockedFile(directory_, directoryPath_);
    if (error == ENOENT) error = createLockedFile(directory_, directoryPath_, createDirectoryFile, directoryCreated_);
    if (error != 0) {
        return fail(directoryPath_, "cannot open or create the directory file: " + describeError(error));
    }
    if (sameFile(data_, directory_)) return fail(directoryPath_, "the directory file is the data file itself");

    const RecoveryResult recovery = recoverArchive(io_, data_, dataPath_, directory_, directoryPath_);
    notes += recovery.report;
    if (!recovery.failure.empty()) return fail(recovery.failedPath, recovery.failure);
    // A file this run created and the recovery removed is not this run's to
    // remove again.
    if (recovery.removedAFile) {
        dataCreated_ = false;
        directoryCreated_ = false;
        openAgain = true;
    }
    return {};
}

// The steps of one append, with both files locked and recovered.
AppendResult Run::append(const ArchiveFile& added, int addedError, const std::string& addedPath,
                         std::string& notes) {
    const bool addedOpen = addedError == 0;
    if (sameFile(added, data_)) return fail(addedPath, "this is the archive's own data file");
    if (sameFile(added, directory_)) return fail(addedPath, "this is the archive's own directory file");

    // The data file: an archive data file with its whole header and slot
    // table, and a free slot in it.
    std::uint64_t dataLength = 0;
    int error = data_.measure(dataLength);
    if (error != 0) return fail(dataPath_, "cannot measure: " + describeError(error));
    std::vector<std::uint8_t> headerBytes(std::min<std::uint64_t>(dataLength, SLOT_TABLE_END));
    if ((error = data_.readExactAt(0, headerBytes)) != 0) return fail(dataPath_, "read failed: " + describeError(error));
    if (headerBytes.size() >= DATA_MAGIC.size() && !startsWith(headerBytes, DATA_MAGIC)) {
        return fail(dataPath_, "not an archive data file (it does not start with the data file's marker)");
    }
    if (dataLength < DATA_FILE_INITIAL_SIZE) {
        return fail(dataPath_, "the data file is too short (" + std::to_string(dataLength) +
                                   " bytes; a data file has at least " + std::to_string(DATA_FILE_INITIAL_SIZE) +
                                   ")");
    }
    const std::int32_t slot = findFreeSlot(std::span<const std::uint8_t, SLOT_TABLE_END>(headerBytes.data(), SLOT_TABLE_END));
    if (slot == NO_FREE_SLOT) {
        return fail(dataPath_, "the data file has no free slot (all " + std::to_string(SLOT_CAPACITY) + " are used)");
    }

    // The directory file and the count rule.
    std::uint64_t directoryLength = 0;
    if ((error = directory_.measure(directoryLength)) != 0) {
        return fail(directoryPath_, "cannot measure: " + describeError(error));
    }
    std::array<std::uint8_t, HEADER_SIZE> directoryHeader{};
    const std::span directoryStart(directoryHeader.data(), std::min<std::uint64_t>(directoryLength, HEADER_SIZE));
    if ((error = directory_.readExactAt(0, directoryStart)) != 0) {
        return fail(directoryPath_, "read failed: " + describeError(error));
    }
    if (directoryStart.size() >= DIR_MAGIC.size() && !startsWith(directoryStart, DIR_MAGIC)) {
        return fail(directoryPath_, "not an archive directory file (it does not start with the directory file's marker)");
    }
    if (directoryLength < HEADER_SIZE) {
        return fail(directoryPath_, "the directory file is too short (" + std::to_string(directoryLength) +
                                        " bytes; a directory file has at least " + std::to_string(HEADER_SIZE) + ")");
    }
    std::array<std::uint8_t, 4> storedCount{};
    std::copy_n(directoryHeader.begin() + ENTRY_COUNT_OFFSET, 4, storedCount.begin());
    const std::uint32_t entries = countEntries(directoryLength);
    const std::uint32_t newCount = newEntryCount(loadU32(storedCount.data()), entries);

    // Where the data goes: after the gap when there is a file to store, and
    // otherwise the entry records the data file's length as it is.
    std::uint64_t size = 0;
    if (addedOpen && (error = added.measure(size)) != 0) {
        return fail(addedPath, "cannot measure: " + describeError(error));
    }
    const std::uint32_t gap = addedOpen ? gapLength(dataLength) : 0;
    const std::uint64_t dataOffset = dataLength + gap;
    // Offsets and sizes are u32; an offset that wrapped around would point
    // into other data.
    if (dataOffset > LARGEST_OFFSET || size > LARGEST_OFFSET - dataOffset) {
        return fail(addedOpen ? addedPath : dataPath_, "too large for the archive: its data would end past offset " +
                                                           std::to_string(LARGEST_OFFSET) + " of the data file");
    }
    const DirectoryEntry entry{entryNameFor(addedPath), static_cast<std::uint32_t>(size),
                               static_cast<std::uint32_t>(dataOffset)};
    const std::array<std::uint8_t, DIR_ENTRY_SIZE> entryBytes = encodeDirectoryEntry(entry);

    // Every buffer the run needs is allocated before its first change. The
    // copy buffer also reads the entries for the name check, and holds one
    // byte more than the file to add so the copy can tell that the file
    // goes on past its measured size.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, COPY_CHUNK_SIZE)));
    std::vector<std::uint8_t> entryBuffer(DIR_ENTRY_SIZE * 1024);
    static constexpr std::array<std::uint8_t, GAP_BASE> zeros{};
    std::array<std::uint8_t, 4> dataCount{};
    storeU32(dataCount.data(), newCount & 0xFFFF);  // bytes 10 and 11 stay 0
    std::array<std::uint8_t, 4> directoryCount{};
    storeU32(directoryCount.data(), newCount);
    std::array<std::uint8_t, SLOT_SIZE> slotBytes{};
    storeU32(slotBytes.data(), static_cast<std::uint32_t>(dataOffset));
    // The journal names both files by device and inode, and the data file
    // by the absolute path where a run on it looks for its journal.
    struct stat dataStatus {};
    struct stat directoryStatus {};
    if ((error = data_.status(dataStatus)) != 0) return fail(dataPath_, "cannot examine: " + describeError(error));
    if ((error = directory_.status(directoryStatus)) != 0) {
        return fail(directoryPath_, "cannot examine: " + describeError(error));
    }
    if ((error = absoluteJournalBase(dataPath_, journal_.dataFilePath)) != 0) {
        return fail(dataPath_, "cannot resolve the path: " + describeError(error));
    }
    if ((error = absoluteJournalBase(directoryPath_, journal_.directoryFilePath)) != 0) {
        return fail(directoryPath_, "cannot resolve the path: " + describeError(error));
    }
    if (journal_.dataFilePath.size() > JOURNAL_PATH_LIMIT || journal_.directoryFilePath.size() > JOURNAL_PATH_LIMIT) {
        return fail(dataPath_, "the archive files' absolute paths are too long for the rollback journal");
    }
    journalPath_ = journalLocationFor(directoryPath_);
    copyPath_ = journalLocationFor(dataPath_);  // the same file as journalPathFor(journal_.dataFilePath)
    const bool copyElsewhere = folderOf(journal_.dataFilePath) != folderOf(journal_.directoryFilePath);
    journal_.data.identity = identityOf(dataStatus);
    journal_.data.oldLength = dataCreated_ ? 0 : dataLength;
    journal_.data.newLength = addedOpen ? dataOffset + size : dataLength;
    std::copy_n(headerBytes.begin() + ENTRY_COUNT_OFFSET, 4, journal_.data.oldCount.begin());
    journal_.data.newCount = addedOpen ? dataCount : journal_.data.oldCount;
    journal_.data.firstSlot = addedOpen ? static_cast<std::uint32_t>(slot) : 0;
    journal_.data.slotCount = addedOpen ? 1 : 0;
    journal_.directory.identity = identityOf(directoryStatus);
    journal_.directory.oldLength = directoryCreated_ ? 0 : directoryLength;
    journal_.directory.newLength = directoryLength + DIR_ENTRY_SIZE;
    journal_.directory.oldCount = storedCount;
    journal_.directory.newCount = directoryCount;

    bool taken = false;
    if ((error = nameTaken(directory_, entries, std::span(entryBytes).first(ENTRY_NAME_SIZE), entryBuffer, taken)) != 0) {
        return fail(directoryPath_, "read failed: " + describeError(error));
    }
    if (taken) {
        std::string shown(entryBytes.begin(), entryBytes.begin() + ENTRY_NAME_SIZE);
        shown.erase(shown.find_last_not_of(' ') + 1);
        notes += "datappend: warning: " + directoryPath_ + " already has an entry named \"" + shown +
                 "\"; readers that look entries up by name will not find the new one\n";
    }

    // The journal, durable with its name before the first change.
    if (stopRequested()) return stop();
    if ((error = writeJournal(io_, journalPath_, journal_, false)) != 0) {
        return fail(journalPath_, "cannot write the rollback journal: " + describeError(error));
    }
    journalWritten_ = true;
    // Its copy beside the data file, so that a run that reaches the data
    // file with another directory file finds it as well.
    if ((error = writeJournal(io_, copyPath_, journal_, false)) != 0) {
        return fail(copyPath_, "cannot write the rollback journal: " + describeError(error));
    }
    copyWritten_ = true;
    if ((error = syncFolderOf(io_, journalPath_)) != 0) return failMidway(journalPath_, "sync of the folder", error);
    if (copyElsewhere && (error = syncFolderOf(io_, copyPath_)) != 0) {
        return failMidway(copyPath_, "sync of the folder", error);
    }

    // The gap and the file's bytes go past the old end of the data file and
    // are on stable storage before any entry, count or slot refers to them.
    if (addedOpen) {
        if ((error = data_.writeAt(dataLength, std::span(zeros).first(gap))) != 0) {
            return failMidway(dataPath_, "write", error);
        }
        for (std::uint64_t copied = 0; copied < size;) {
            if (stopRequested()) return stop();
            const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, chunk.size()));
            std::size_t got = 0;
            if ((error = added.readSome(std::span(chunk.data(), wanted), got)) != 0) {
                return failMidway(addedPath, "read", error);
            }
            if (got == 0) return fail(addedPath, "the file shrank while it was being added");
            if ((error = data_.writeAt(dataOffset + copied, std::span(chunk.data(), got))) != 0) {
                return failMidway(dataPath_, "write", error);
            }
            copied += got;
        }
        // Exactly the measured size was copied; a file whose content goes on
        // (one still being written, or one that reports a size of 0 as some
        // system files do) would be stored cut short.
        std::size_t more = 0;
        if ((error = added.readSome(std::span(chunk.data(), 1), more)) != 0) return failMidway(addedPath, "read", error);
        if (more != 0) {
            return fail(addedPath, "the file holds more than its size of " + std::to_string(size) +
                                       " bytes (it is still being written, or its size is not its content)");
        }
    }
    if (addedOpen && (error = data_.sync()) != 0) return failMidway(dataPath_, "sync", error);

    // Then the entry and the count in the directory file, and the count and
    // the slot in the data file.
    if ((error = directory_.writeAt(directoryLength, entryBytes)) != 0) return failMidway(directoryPath_, "write", error);
    if ((error = directory_.writeAt(ENTRY_COUNT_OFFSET, directoryCount)) != 0) {
        return failMidway(directoryPath_, "write", error);
    }
    if (addedOpen) {
        if ((error = data_.writeAt(ENTRY_COUNT_OFFSET, dataCount)) != 0) return failMidway(dataPath_, "write", error);
        if ((error = data_.writeAt(static_cast<std::uint64_t>(slot), slotBytes)) != 0) {
            return failMidway(dataPath_, "write", error);
        }
    }

    // Both files on stable storage, then the journal goes: from that moment
    // the append is done.
    if (stopRequested()) return stop();
    if ((error = directory_.sync()) != 0) return failMidway(directoryPath_, "sync", error);
    if (addedOpen && (error = data_.sync()) != 0) return failMidway(dataPath_, "sync", error);
    if ((error = removeJournal(io_, journalPath_)) != 0) return failMidway(journalPath_, "removing the journal", error);
    journalWritten_ = false;
    // The append is done; a copy left behind is stale, and the next run
    // removes it.
    static_cast<void>(removeJournal(io_, copyPath_));
    copyWritten_ = false;

    if (!addedOpen) {
        notes += "datappend: " + addedPath + ": cannot open the file to add: " + describeError(addedError) + "\n";
        return {EXIT_DONE, "empty file " + addedPath + ".\n", ""};
    }
    return {};
}

AppendResult appendOnce(const std::string& dataPath, const std::string& directoryPath, const std::string& addedPath,
                        ArchiveIo& io, std::string& notes) {
    ArchiveFile added(io);
    int addedError = 0;
    for (int round = 0; round < OPEN_ROUNDS; ++round) {
        Run run(dataPath, directoryPath, io);
        try {
            bool openAgain = false;
            AppendResult result = run.openAndRecover(added, addedPath, addedError, openAgain, notes);
            if (result.exitStatus != EXIT_DONE) return result;
            if (openAgain) continue;
            return run.append(added, addedError, addedPath, notes);
        } catch (const std::bad_alloc&) {
            // Every buffer of the append is allocated before its first
            // change, so this undoes at most the creation of files.
            return run.fail(dataPath, "out of memory");
        }
    }
    return failed(dataPath, "the archive files keep disappearing while the run opens them");
}

}  // namespace

AppendResult appendToArchive(const std::string& dataPath, const std::string& addedPath, ArchiveIo& io) {
    try {
        const std::string directoryPath = directoryPathFor(dataPath);
        // A last component whose extension is ".dir" names its own directory
        // file; both archive files would be one.
        if (directoryPath == dataPath) {
            return failed(dataPath, "the data file's path is also its directory file's path");
        }
        std::string notes;
        AppendResult result = appendOnce(dataPath, directoryPath, addedPath, io, notes);
        result.standardError.insert(0, notes);
        return result;
    } catch (const std::bad_alloc&) {
        return {EXIT_FAILED, "", "datappend: out of memory\n"};
    }
}

}  // namespace datappend
