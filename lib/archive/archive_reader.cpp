#include "archive_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "archive_format.h"
#include "archive_open.h"
#include "archive_paths.h"
#include "journal.h"
#include "little_endian.h"

namespace datappend {

namespace {

// Rounds of "the locked file is no longer the one at the path" before giving
// up: an append that created the data file and then failed removes it again.
constexpr int OPEN_ATTEMPTS = 8;
// Entries read from the directory file per read.
constexpr std::size_t ENTRIES_PER_READ = 4096;

// Opens a file for reading and takes its shared lock. O_NONBLOCK keeps a
// pipe from waiting for a writer; anything but a regular file is refused.
int openLockedForReading(ArchiveFile& file, const std::string& path) {
    int error = ESTALE;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS && error == ESTALE; ++attempt) {
        error = file.open(path, O_RDONLY | O_NONBLOCK);
        if (error != 0) return error;
        struct stat status {};
        error = file.status(status);
        if (error == 0 && !S_ISREG(status.st_mode)) error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        if (error == 0) error = file.clearNonBlocking();
        if (error == 0) error = file.lockShared();
        if (error == 0 && !stillAtPath(file, path)) error = ESTALE;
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
    if (!hasLeftoverJournal(dataPath)) return "";
    const std::string dataJournal = dataJournalPathFor(dataPath);
    return ::access(dataJournal.c_str(), F_OK) == 0 ? dataJournal : directoryJournalPathFor(dataPath);
}

}  // namespace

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
    return std::string(nameField.begin(), nameField.begin() + static_cast<std::ptrdiff_t>(length));
}

std::uint32_t fieldAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return offset + 4 <= bytes.size() ? loadU32(&bytes[offset]) : 0;
}

bool insideDataFile(const StoredEntry& entry, std::uint64_t dataLength) {
    return std::uint64_t{entry.dataOffset} + entry.size <= dataLength;
}

bool OpenArchive::open(const std::string& dataPath, std::string& failure) {
    contents_ = {};
    contents_.dataPath = dataPath;
    contents_.directoryPath = directoryPathFor(dataPath);
    if (contents_.directoryPath == dataPath) {
        failure = dataPath + ": the data file's path is also its directory file's path";
        return false;
    }

    int error = openLockedForReading(data_, dataPath);
    if (error != 0) {
        failure = openFailure("data file", dataPath, error);
        return false;
    }
    error = openLockedForReading(directory_, contents_.directoryPath);
    if (error != 0) {
        failure = openFailure("directory file", contents_.directoryPath, error);
        return false;
    }
    contents_.leftoverJournal = leftoverJournalFor(dataPath);

    error = data_.measure(contents_.dataLength);
    if (error == 0) {
        contents_.dataStart.resize(std::min<std::uint64_t>(contents_.dataLength, DATA_FILE_INITIAL_SIZE));
        error = data_.readExactAt(0, contents_.dataStart);
    }
    if (error != 0) {
        failure = openFailure("data file", dataPath, error);
        return false;
    }

    error = directory_.measure(contents_.directoryLength);
    if (error == 0) {
        contents_.directoryHeader.resize(std::min<std::uint64_t>(contents_.directoryLength, HEADER_SIZE));
        error = directory_.readExactAt(0, contents_.directoryHeader);
    }
    const std::uint64_t entryCount = countEntries(contents_.directoryLength);
    std::vector<std::uint8_t> chunk;
    for (std::uint64_t first = 0; error == 0 && first < entryCount; first += ENTRIES_PER_READ) {
        const std::uint64_t count = std::min<std::uint64_t>(ENTRIES_PER_READ, entryCount - first);
        chunk.resize(count * DIR_ENTRY_SIZE);
        error = directory_.readExactAt(HEADER_SIZE + first * DIR_ENTRY_SIZE, chunk);
        for (std::uint64_t i = 0; error == 0 && i < count; ++i) {
            contents_.entries.push_back(
                parseEntry(std::span<const std::uint8_t, DIR_ENTRY_SIZE>(&chunk[i * DIR_ENTRY_SIZE], DIR_ENTRY_SIZE)));
        }
    }
    if (error != 0) {
        failure = openFailure("directory file", contents_.directoryPath, error);
        return false;
    }
    return true;
}

}  // namespace datappend
