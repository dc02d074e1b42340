/*
 * Reads an archive's data and directory files without changing them, either from paths that are
 * opened and locked for shared reading, or from bytes the caller supplies. open() and
 * openFromCaller() reset all state and fill ArchiveContents with the lengths, the data file's
 * first bytes and the directory header. Directory entries are read later, in chunks, through
 * readDirectoryAt, which reads either the locked directory file or the caller's bytes. sharing()
 * is filled lazily after an open and cleared by each new open.
 */
#include "archive_reader.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "archive_format.h"
#include "archive_open.h"
#include "archive_paths.h"
#include "host_paths.h"
#include "journal.h"
#include "sharing_data_files.h"
#include "little_endian.h"

namespace datappend {

namespace {

// Rounds of "the locked file is no longer the one at the path" before giving
// up: an append that created the data file and then failed removes it again.
constexpr int OPEN_ATTEMPTS = 8;
// Entries read from the directory file per read.
constexpr std::size_t ENTRIES_PER_READ = 4096;

// Opens a file for reading and takes its shared lock. NO_WAIT keeps a
// pipe from waiting for a writer; anything but a regular file is refused.
int openLockedForReading(ArchiveFile& file, const std::string& path) {
    // ESTALE only starts the loop. Another round runs only when the file just locked is no longer
    // the one at the path; any other error, or success, ends the loop. After eight stale rounds
    // ESTALE itself is returned.
    int error = ESTALE;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS && error == ESTALE; ++attempt) {
        error = file.open(path, OpenFlags::READ_ONLY | OpenFlags::NO_WAIT);
        if (error != 0) return error;
        FileStatus status;
        error = file.status(status);
        // A folder reports EISDIR. Every other kind that is not a regular file reports EINVAL,
        // which openFailure turns into "not a regular file".
        if (error == 0 && status.kind != FileKind::REGULAR) error = status.kind == FileKind::FOLDER ? EISDIR : EINVAL;
        // The no-wait mode is needed only for the open itself, so it is cleared before any lock or
        // read.
        if (error == 0) error = file.clearNonBlocking();
        if (error == 0) error = file.lockShared();
        // Checked after the lock: a file replaced or removed at the path while this run waited for
        // the lock counts as stale, and the path is opened again.
        if (error == 0 && !stillAtPath(file, path)) error = ESTALE;
        // On failure the descriptor is closed, so the next round or the caller starts with no file
        // open.
        if (error != 0) static_cast<void>(file.close());
    }
    return error;
}

std::string openFailure(const std::string& what, const std::string& path, int error) {
    const std::string reason = error == EINVAL ? "not a regular file" : describeError(error);
    return "cannot read the " + what + " " + path + ": " + reason;
}

// The rollback journal an interrupted append left on this archive (the data
// file's, else the directory file's), or "" when there is none. Asked under
// the locks, so the journal of an append that is still running is never seen.
std::string leftoverJournalFor(const std::string& dataPath) {
    // The data file's journal is preferred when it exists; otherwise hasLeftoverJournal has
    // already established that a journal exists, so the directory file's is taken.
    if (!hasLeftoverJournal(dataPath)) return "";
    const std::string dataJournal = dataJournalPathFor(dataPath);
    return packtools::platform::pathExists(dataJournal.c_str()) ? dataJournal : directoryJournalPathFor(dataPath);
}

}  // namespace

// Layout of the 36 bytes: the name field from offset 0, size at 16 and data offset at 32. Bytes
// 12–15 and 20–31 must be zero, which is 16 reserved bytes.
StoredEntry parseEntry(std::span<const std::uint8_t, DIR_ENTRY_SIZE> bytes) {
    StoredEntry entry;
    std::copy_n(bytes.begin(), ENTRY_NAME_SIZE, entry.nameField.begin());
    entry.size = loadU32(&bytes[16]);
    entry.dataOffset = loadU32(&bytes[32]);
    const auto zero = [](std::uint8_t byte) { return byte == 0; };
    entry.reservedZero = std::all_of(&bytes[12], &bytes[16], zero) && std::all_of(&bytes[20], &bytes[32], zero);
    return entry;
}

std::string StoredEntry::name() const {
    std::size_t length = nameField.size();
    while (length > 0 && nameField[length - 1] == ' ') --length;
    // A field of only spaces yields an empty name.
    return std::string(nameField.begin(), nameField.begin() + static_cast<std::ptrdiff_t>(length));
}

std::uint32_t fieldAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // A field cut off by the end of the bytes reads as 0: with 10 bytes, offset 8 needs bytes 8–11
    // and gives 0.
    return offset + 4 <= bytes.size() ? loadU32(&bytes[offset]) : 0;
}

bool insideDataFile(const StoredEntry& entry, std::uint64_t dataLength) {
    // Summed in 64 bits so the end cannot wrap: offset 0xFFFFFFF0 plus size 0x20 is 0x100000010,
    // not 0x10.
    return std::uint64_t{entry.dataOffset} + entry.size <= dataLength;
}

void OpenArchive::forgetSharing() {
    const std::lock_guard<std::mutex> hold(sharingMutex_);
    sharing_ = {};
    // Release pairs with the acquire load in sharing(), so a thread that later sees true also sees
    // the refilled value.
    sharingKnown_.store(false, std::memory_order_release);
}

const SharingDataFiles& OpenArchive::sharing() const {
    // Fast path without the mutex. Once true is seen, sharing_ is not written until forgetSharing.
    if (sharingKnown_.load(std::memory_order_acquire)) return sharing_;
    const std::lock_guard<std::mutex> hold(sharingMutex_);
    // Rechecked under the mutex so that two first callers do not both search. Relaxed is enough
    // because the mutex orders this check.
    if (!sharingKnown_.load(std::memory_order_relaxed)) {
        // For caller bytes or files that are not open, the empty result is still marked as known.
        if (!fromCaller() && data_.isOpen() && directory_.isOpen()) {
            sharing_ = findSharingDataFiles(data_, directory_, contents_.dataPath, contents_.directoryPath);
        }
        sharingKnown_.store(true, std::memory_order_release);
    }
    return sharing_;
}

// A sync's switch journal: the old pair and the new pair can both be read,
// and a run that finds the journal completes the switch; a pair of one of
// each, which only a crash between the two renames leaves, is refused.
bool OpenArchive::checkPendingSwitch(std::string& failure) {
    JournalState state = JournalState::ABSENT;
    JournalRecord record;
    // An unreadable journal, or one that is not a switch journal, does not stop the open.
    if (readJournal(data_.io(), contents_.leftoverJournal, state, record) != 0 || state != JournalState::SWITCH) {
        return true;
    }
    FileStatus data;
    FileStatus directory;
    if (data_.status(data) != 0 || directory_.status(directory) != 0) return true;
    const SwitchRecord& switching = record.switching;
    if (data.identity == switching.data.newIdentity && directory.identity == switching.directory.newIdentity) {
        // Both files are already the new ones, so the leftover journal is not reported.
        contents_.leftoverJournal.clear();  // done; the journal is about to go
        return true;
    }
    contents_.pendingSwitch = true;
    // Both files are still the old pair, which can be read as it is.
    if (data.identity == switching.data.oldIdentity && directory.identity == switching.directory.oldIdentity) {
        return true;
    }
    failure = contents_.dataPath + ": a switch to new archive files was interrupted halfway (journal " +
              contents_.leftoverJournal +
              "), so the two files do not belong together; the next datpack, datappend or sync on the archive "
              "completes the switch";
    // openError_ stays 0 here, which is how openError() reports files that opened but do not
    // belong together.
    return false;
}

bool OpenArchive::open(const std::string& dataPath, std::string& failure) {
    contents_ = {};
    directoryBytes_ = nullptr;
    openError_ = 0;
    // Without this, sharing() would return the previous archive's answer.
    forgetSharing();
    contents_.dataPath = dataPath;
    contents_.directoryPath = directoryPathFor(dataPath);
    // This happens when the data path's extension already is ".dir": "R.dir" derives "R.dir".
    if (contents_.directoryPath == dataPath) {
        failure = dataPath + ": the data file's path is also its directory file's path";
        return false;
    }

    // The data file is locked before the directory file, the same order in which an append takes
    // its locks.
    int error = openLockedForReading(data_, dataPath);
    if (error != 0) {
        openError_ = error;
        failure = openFailure("data file", dataPath, error);
        return false;
    }
    error = openLockedForReading(directory_, contents_.directoryPath);
    if (error != 0) {
        openError_ = error;
        failure = openFailure("directory file", contents_.directoryPath, error);
        return false;
    }
    // Looked up only while both locks are held, so the journal of an append that is still running
    // is never seen.
    contents_.leftoverJournal = leftoverJournalFor(dataPath);
    if (!contents_.leftoverJournal.empty() && !checkPendingSwitch(failure)) return false;

    error = data_.measure(contents_.dataLength);
    if (error == 0) {
        // A data file shorter than DATA_FILE_INITIAL_SIZE is read whole and leaves a shorter
        // dataStart.
        contents_.dataStart.resize(std::min<std::uint64_t>(contents_.dataLength, DATA_FILE_INITIAL_SIZE));
        error = data_.readExactAt(0, contents_.dataStart);
    }
    if (error != 0) {
        openError_ = error;
        failure = openFailure("data file", dataPath, error);
        return false;
    }

    error = directory_.measure(contents_.directoryLength);
    if (error == 0) {
        contents_.directoryHeader.resize(std::min<std::uint64_t>(contents_.directoryLength, HEADER_SIZE));
        error = directory_.readExactAt(0, contents_.directoryHeader);
    }
    if (error != 0) {
        openError_ = error;
        failure = openFailure("directory file", contents_.directoryPath, error);
        return false;
    }
    contents_.entryCount =
        contents_.directoryLength < HEADER_SIZE ? 0 : (contents_.directoryLength - HEADER_SIZE) / DIR_ENTRY_SIZE;
    return true;
}

bool OpenArchive::openFromCaller(const CallerBytes& data, const CallerBytes& directory, const std::string& name,
                                 std::string& failure) {
    contents_ = {};
    // Only the directory bytes are kept. Later entry reads go to them, and fromCaller() becomes
    // true, which keeps sharing() empty.
    directoryBytes_ = &directory;
    openError_ = 0;
    forgetSharing();
    contents_.dataPath = name;
    contents_.directoryPath = directoryPathFor(name);
    contents_.dataLength = data.length();
    contents_.directoryLength = directory.length();
    contents_.dataStart.resize(std::min<std::uint64_t>(contents_.dataLength, DATA_FILE_INITIAL_SIZE));
    if (const int error = data.readExactAt(0, contents_.dataStart); error != 0) {
        openError_ = error;
        failure = "cannot read the data file " + contents_.dataPath + ": " + describeError(error);
        return false;
    }
    contents_.directoryHeader.resize(std::min<std::uint64_t>(contents_.directoryLength, HEADER_SIZE));
    if (const int error = directory.readExactAt(0, contents_.directoryHeader); error != 0) {
        openError_ = error;
        failure = "cannot read the directory file " + contents_.directoryPath + ": " + describeError(error);
        return false;
    }
    contents_.entryCount =
        contents_.directoryLength < HEADER_SIZE ? 0 : (contents_.directoryLength - HEADER_SIZE) / DIR_ENTRY_SIZE;
    return true;
}

int OpenArchive::readDirectoryAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
    if (directoryBytes_ == nullptr) return directory_.readExactAt(offset, bytes);
    return directoryBytes_->readExactAt(offset, bytes);
}

int OpenArchive::forEachEntry(const EntryVisitor& visit, std::uint64_t first, std::uint64_t last,
                              bool backward) const {
    // Clipping `last` lets the default UINT64_MAX mean "to the end".
    last = std::min(last, contents_.entryCount);
    if (first >= last) return 0;
    // The buffer holds at most 4096 entries, however long the directory file claims to be.
    std::vector<std::uint8_t> chunk(std::min<std::uint64_t>(ENTRIES_PER_READ, last - first) * DIR_ENTRY_SIZE);
    for (std::uint64_t done = 0; done < last - first;) {
        const std::uint64_t count = std::min<std::uint64_t>(ENTRIES_PER_READ, last - first - done);
        // Backward, the chunks are taken from the end and walked down.
        const std::uint64_t start = backward ? last - done - count : first + done;
        const std::span<std::uint8_t> bytes(chunk.data(), count * DIR_ENTRY_SIZE);
        if (const int error = readDirectoryAt(HEADER_SIZE + start * DIR_ENTRY_SIZE, bytes); error != 0) {
            return error;
        }
        for (std::uint64_t step = 0; step < count; ++step) {
            const std::uint64_t i = backward ? count - 1 - step : step;
            const StoredEntry entry =
                parseEntry(std::span<const std::uint8_t, DIR_ENTRY_SIZE>(&bytes[i * DIR_ENTRY_SIZE], DIR_ENTRY_SIZE));
            // A visitor that stops the walk is not an error, so 0 is returned.
            if (!visit(start + i, entry)) return 0;
        }
        done += count;
    }
    return 0;
}

int OpenArchive::readEntry(std::uint64_t index, StoredEntry& entry) const {
    std::array<std::uint8_t, DIR_ENTRY_SIZE> bytes{};
    // There is no check against entryCount. An index past the end returns the read's error and
    // leaves `entry` unchanged.
    if (const int error = readDirectoryAt(HEADER_SIZE + index * DIR_ENTRY_SIZE, bytes); error != 0) {
        return error;
    }
    entry = parseEntry(bytes);
    return 0;
}

}  // namespace datappend
