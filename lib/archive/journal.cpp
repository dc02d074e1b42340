#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "archive_format.h"
#include "archive_paths.h"
#include "little_endian.h"

namespace datappend {

namespace {

constexpr std::string_view JOURNAL_SUFFIX = ".journal";
// Magic, kind, the data file's old length, count and slot, the directory
// file's old length and count, name length.
constexpr std::size_t JOURNAL_FIXED_SIZE = 8 + 4 + 16 + 12 + 2;
constexpr std::uint32_t KIND_BOTH_FILES = 1;
constexpr std::uint32_t KIND_DATA_FILE = 2;
constexpr std::size_t CHECKSUM_SIZE = 4;

std::uint64_t loadU64(const std::uint8_t* in) {
    return static_cast<std::uint64_t>(loadU32(in)) | static_cast<std::uint64_t>(loadU32(in + 4)) << 32;
}

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    storeU32(bytes.data(), value);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendU64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    appendU32(out, static_cast<std::uint32_t>(value));
    appendU32(out, static_cast<std::uint32_t>(value >> 32));
}

// FNV-1a, 64 bits: tells apart the names that a cut would make equal.
std::uint64_t nameHash(std::string_view name) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (const char c : name) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001B3u;
    }
    return hash;
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

std::string journalPathFor(std::string_view archiveFilePath) {
    const std::size_t slash = archiveFilePath.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view folder = archiveFilePath.substr(0, nameStart);
    const std::string_view name = archiveFilePath.substr(nameStart);
    std::string journal(archiveFilePath);
    if (name.size() + JOURNAL_SUFFIX.size() <= FILE_NAME_LIMIT) return journal.append(JOURNAL_SUFFIX);
    // "~" and 16 hex digits of the whole name's hash replace the name's end.
    char hash[18];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(nameHash(name)));
    const std::size_t kept = FILE_NAME_LIMIT - JOURNAL_SUFFIX.size() - 17;
    journal.assign(folder);
    journal.append(name.substr(0, kept)).append(hash, 17).append(JOURNAL_SUFFIX);
    return journal;
}

std::string dataJournalPathFor(std::string_view dataPath) { return journalPathFor(dataPath); }

std::string directoryJournalPathFor(std::string_view dataPath) {
    return journalPathFor(directoryPathFor(dataPath));
}

bool hasLeftoverJournal(std::string_view dataPath) {
    return exists(dataJournalPathFor(dataPath)) || exists(directoryJournalPathFor(dataPath));
}

std::uint32_t journalChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<std::uint8_t> encodeJournal(const JournalRecord& record) {
    std::vector<std::uint8_t> bytes(JOURNAL_MAGIC.begin(), JOURNAL_MAGIC.end());
    bytes.reserve(JOURNAL_FIXED_SIZE + record.dataFileName.size() + CHECKSUM_SIZE);
    appendU32(bytes, record.coversDirectory ? KIND_BOTH_FILES : KIND_DATA_FILE);
    appendU64(bytes, record.data.oldLength);
    bytes.insert(bytes.end(), record.data.oldCount.begin(), record.data.oldCount.end());
    appendU32(bytes, record.data.filledSlot);
    appendU64(bytes, record.directory.oldLength);
    bytes.insert(bytes.end(), record.directory.oldCount.begin(), record.directory.oldCount.end());
    const auto nameLength = static_cast<std::uint16_t>(record.dataFileName.size());
    bytes.push_back(static_cast<std::uint8_t>(nameLength));
    bytes.push_back(static_cast<std::uint8_t>(nameLength >> 8));
    bytes.insert(bytes.end(), record.dataFileName.begin(), record.dataFileName.end());
    appendU32(bytes, journalChecksum(bytes));
    return bytes;
}

bool decodeJournal(std::span<const std::uint8_t> bytes, JournalRecord& record) {
    if (bytes.size() < JOURNAL_FIXED_SIZE + CHECKSUM_SIZE) return false;
    if (!std::equal(JOURNAL_MAGIC.begin(), JOURNAL_MAGIC.end(), bytes.begin())) return false;
    const std::uint8_t* const in = bytes.data();
    const std::size_t nameLength = static_cast<std::size_t>(in[40]) | static_cast<std::size_t>(in[41]) << 8;
    if (nameLength > FILE_NAME_LIMIT || bytes.size() != JOURNAL_FIXED_SIZE + nameLength + CHECKSUM_SIZE) return false;
    const std::size_t checked = JOURNAL_FIXED_SIZE + nameLength;
    if (loadU32(in + checked) != journalChecksum(bytes.first(checked))) return false;
    const std::uint32_t kind = loadU32(in + 8);
    if (kind != KIND_BOTH_FILES && kind != KIND_DATA_FILE) return false;
    record.coversDirectory = kind == KIND_BOTH_FILES;
    record.data.oldLength = loadU64(in + 12);
    std::copy_n(in + 20, 4, record.data.oldCount.begin());
    record.data.filledSlot = loadU32(in + 24);
    record.directory.oldLength = loadU64(in + 28);
    std::copy_n(in + 36, 4, record.directory.oldCount.begin());
    record.directory.filledSlot = 0;
    record.dataFileName.assign(reinterpret_cast<const char*>(in + JOURNAL_FIXED_SIZE), nameLength);
    return true;
}

bool mayBeTornJournal(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > JOURNAL_MAX_SIZE) return false;
    const std::size_t head = std::min(bytes.size(), JOURNAL_MAGIC.size());
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head), JOURNAL_MAGIC.begin()) ||
           std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

int readJournal(ArchiveIo& io, const std::string& path, JournalState& state, JournalRecord& record) {
    ArchiveFile file(io);
    int error = file.open(path, O_RDONLY | O_NOFOLLOW);
    if (error == ENOENT) {
        state = JournalState::ABSENT;
        return 0;
    }
    if (error == ELOOP) {  // a symbolic link is never a journal
        state = JournalState::FOREIGN;
        return 0;
    }
    if (error != 0) return error;
    struct stat status {};
    if ((error = file.status(status)) != 0) return error;
    if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) > JOURNAL_MAX_SIZE) {
        state = JournalState::FOREIGN;
        return 0;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    if ((error = file.readExactAt(0, bytes)) != 0) return error;
    if (decodeJournal(bytes, record)) {
        state = JournalState::INTACT;
    } else {
        state = mayBeTornJournal(bytes) ? JournalState::TORN : JournalState::FOREIGN;
    }
    return 0;
}

int writeJournal(ArchiveIo& io, const std::string& path, const JournalRecord& record, bool replace) {
    const std::vector<std::uint8_t> bytes = encodeJournal(record);
    ArchiveFile file(io);
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (replace ? O_TRUNC : O_EXCL);
    int error = file.open(path, flags, 0644);
    if (error == 0) error = file.writeAt(0, bytes);
    if (error == 0) error = file.sync();
    const int closeError = file.close();
    if (error == 0) error = closeError;
    // A journal that is not complete is removed again, as the run will not
    // go on; a torn one would be harmless, but would show up as a leftover.
    if (error != 0 && error != EEXIST) static_cast<void>(io.removeFile(path.c_str()));
    return error;
}

int removeJournal(ArchiveIo& io, const std::string& path) {
    if (io.removeFile(path.c_str()) == 0 || errno == ENOENT) return 0;
    return errno;
}

bool rollbackFits(const FileRollback& change, std::uint64_t currentLength, bool dataFile) {
    if (change.oldLength == 0) return true;
    const std::uint64_t shortest = dataFile ? DATA_FILE_INITIAL_SIZE : HEADER_SIZE;
    if (change.oldLength < shortest || change.oldLength > currentLength) return false;
    if (change.filledSlot == 0) return true;
    return dataFile && change.filledSlot >= SLOT_TABLE_OFFSET && change.filledSlot < SLOT_TABLE_END &&
           (change.filledSlot - SLOT_TABLE_OFFSET) % SLOT_SIZE == 0;
}

int rollBackFile(const ArchiveFile& file, const std::string& path, const FileRollback& change, bool& removed) {
    if (change.oldLength == 0) {
        if (file.io().removeFile(path.c_str()) != 0 && errno != ENOENT) return errno;
        removed = true;
        return 0;
    }
    static constexpr std::array<std::uint8_t, SLOT_SIZE> freeSlot{};
    int error = file.truncate(change.oldLength);
    if (error == 0) error = file.writeAt(ENTRY_COUNT_OFFSET, change.oldCount);
    if (error == 0 && change.filledSlot != 0) error = file.writeAt(change.filledSlot, freeSlot);
    if (error == 0) error = file.sync();
    return error;
}

namespace {

std::string_view hostName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view hostFolderPrefix(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// Reads the journal at path; a torn one is removed at once.
bool readOrDropTorn(ArchiveIo& io, const std::string& path, JournalState& state, JournalRecord& record,
                    RecoveryResult& result) {
    int error = readJournal(io, path, state, record);
    if (error == 0 && state == JournalState::FOREIGN) {
        result.failure = "a file that is not a rollback journal is in the journal's place; move it away";
        result.failedPath = path;
        return false;
    }
    if (error == 0 && state == JournalState::TORN) {
        error = removeJournal(io, path);
        if (error == 0) result.report += "datappend: " + path + ": removed an incomplete rollback journal\n";
    }
    if (error != 0) {
        result.failure = "cannot recover the rollback journal: " + describeError(error);
        result.failedPath = path;
        return false;
    }
    return true;
}

bool fits(const ArchiveFile& file, const FileRollback& change, bool dataFile) {
    std::uint64_t length = 0;
    return file.measure(length) == 0 && rollbackFits(change, length, dataFile);
}

}  // namespace

RecoveryResult recoverArchive(ArchiveIo& io, const ArchiveFile& data, const std::string& dataPath,
                              const ArchiveFile& directory, const std::string& directoryPath) {
    RecoveryResult result;
    const auto fail = [&](const std::string& path, const std::string& what, int error) {
        result.failure = error != 0 ? what + ": " + describeError(error) : what;
        result.failedPath = path;
        return result;
    };
    const auto doesNotFit = [&](const std::string& journal) {
        return fail(journal, "the rollback journal does not fit the archive files as they are; move it away", 0);
    };

    // The directory file's journal: an append to this directory file, from
    // this archive or from another one that shares it.
    const std::string journal = journalPathFor(directoryPath);
    JournalState state = JournalState::ABSENT;
    JournalRecord record;
    if (!readOrDropTorn(io, journal, state, record, result)) return result;
    if (state == JournalState::INTACT && !record.coversDirectory) {
        return fail(journal, "a data file's journal lies in the directory file's journal's place; move it away", 0);
    }
    if (state == JournalState::INTACT) {
        const bool ours = record.dataFileName == hostName(dataPath);
        if (!fits(directory, record.directory, false) || (ours && !fits(data, record.data, true))) {
            return doesNotFit(journal);
        }
        int error = 0;
        if (!ours) {
            // Only a run that holds that data file's lock may change it: its
            // part goes into a journal beside it, made durable before the
            // directory file's journal goes away.
            const std::string dataJournal = journalPathFor(std::string(hostFolderPrefix(directoryPath)) +
                                                           record.dataFileName);
            JournalState previous = JournalState::ABSENT;
            JournalRecord ignored;
            if ((error = readJournal(io, dataJournal, previous, ignored)) != 0) {
                return fail(dataJournal, "cannot read", error);
            }
            if (previous == JournalState::FOREIGN) {
                return fail(dataJournal, "a file that is not a rollback journal is in the journal's place; move it away",
                            0);
            }
            JournalRecord dataPart = record;
            dataPart.coversDirectory = false;
            dataPart.directory = {};
            if ((error = writeJournal(io, dataJournal, dataPart, true)) != 0 ||
                (error = syncFolderOf(io, dataJournal)) != 0) {
                return fail(dataJournal, "cannot write the rollback journal", error);
            }
        }
        bool removed = false;
        if ((error = rollBackFile(directory, directoryPath, record.directory, removed)) != 0) {
            return fail(directoryPath, "cannot roll back an interrupted append", error);
        }
        if (ours && (error = rollBackFile(data, dataPath, record.data, removed)) != 0) {
            return fail(dataPath, "cannot roll back an interrupted append", error);
        }
        if ((error = removeJournal(io, journal)) != 0) return fail(journal, "cannot remove", error);
        result.removedAFile = removed;
        result.report += "datappend: " + directoryPath + ": rolled back an interrupted append of " +
                         (ours ? "this archive" : "the archive " + record.dataFileName) + " (journal " + journal +
                         ")\n";
    }

    // The data file's own journal, left when a run on another archive rolled
    // back its part of the shared directory file.
    const std::string dataJournal = journalPathFor(dataPath);
    if (!readOrDropTorn(io, dataJournal, state, record, result)) return result;
    if (state == JournalState::INTACT) {
        if (record.coversDirectory || record.dataFileName != hostName(dataPath)) {
            return fail(dataJournal, "the rollback journal is not this data file's; move it away", 0);
        }
        if (!fits(data, record.data, true)) return doesNotFit(dataJournal);
        bool removed = false;
        int error = rollBackFile(data, dataPath, record.data, removed);
        if (error != 0) return fail(dataPath, "cannot roll back an interrupted append", error);
        if ((error = removeJournal(io, dataJournal)) != 0) return fail(dataJournal, "cannot remove", error);
        result.removedAFile = result.removedAFile || removed;
        result.report += "datappend: " + dataPath + ": rolled back an interrupted append (journal " + dataJournal +
                         ")\n";
    }
    return result;
}

}  // namespace datappend
