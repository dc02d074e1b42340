#include "journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "archive_format.h"
#include "archive_paths.h"
#include "host_paths.h"
#include "little_endian.h"

namespace datappend {

namespace platform = packtools::platform;

namespace {

constexpr std::string_view JOURNAL_SUFFIX = ".journal";
// Magic, kind, the two files' records, the path's length.
constexpr std::size_t FILE_RECORD_SIZE = 48;
constexpr std::size_t RECORDS_END = 8 + 4 + 2 * FILE_RECORD_SIZE;
constexpr std::size_t JOURNAL_FIXED_SIZE = RECORDS_END + 2 + 2;
constexpr std::uint32_t KIND_BOTH_FILES = 1;
constexpr std::uint32_t KIND_DATA_FILE = 2;
constexpr std::size_t CHECKSUM_SIZE = 4;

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
    FileStatus status;
    return platform::pathStatus(path.c_str(), status, platform::Links::DO_NOT_FOLLOW) == 0;
}

bool isSymbolicLink(const std::string& path) {
    FileStatus status;
    return platform::pathStatus(path.c_str(), status, platform::Links::DO_NOT_FOLLOW) == 0 &&
           status.kind == FileKind::SYMBOLIC_LINK;
}

// The path with every link resolved; 0 or an errno value.
int resolved(const std::string& path, std::string& out) { return platform::resolvePath(path, out); }

}  // namespace

std::string journalPathFor(std::string_view archiveFilePath) {
    const std::size_t nameStart = platform::lastComponentStart(archiveFilePath);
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

std::string journalLocationFor(const std::string& archiveFilePath) {
    std::string target;
    if (isSymbolicLink(archiveFilePath) && resolved(archiveFilePath, target) == 0) return journalPathFor(target);
    return journalPathFor(archiveFilePath);
}

int absoluteJournalBase(const std::string& path, std::string& absolute) {
    if (isSymbolicLink(path)) return resolved(path, absolute);
    const std::string name = path.substr(platform::lastComponentStart(path));
    std::string folder;
    if (const int error = resolved(folderOf(path), folder); error != 0) return error;
    absolute = platform::pathInFolder(folder, name);
    return 0;
}

std::string dataJournalPathFor(std::string_view dataPath) { return journalLocationFor(std::string(dataPath)); }

std::string directoryJournalPathFor(std::string_view dataPath) {
    return journalLocationFor(directoryPathFor(dataPath));
}

bool hasLeftoverJournal(std::string_view dataPath) {
    return exists(dataJournalPathFor(dataPath)) || exists(directoryJournalPathFor(dataPath));
}

FileIdentity identityOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::uint32_t journalChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

namespace {

void appendFileRecord(std::vector<std::uint8_t>& bytes, const FileRollback& file) {
    appendU64(bytes, file.identity.device);
    appendU64(bytes, file.identity.inode);
    appendU64(bytes, file.oldLength);
    appendU64(bytes, file.newLength);
    bytes.insert(bytes.end(), file.oldCount.begin(), file.oldCount.end());
    bytes.insert(bytes.end(), file.newCount.begin(), file.newCount.end());
    appendU32(bytes, file.firstSlot);
    appendU32(bytes, file.slotCount);
}

void loadFileRecord(const std::uint8_t* in, FileRollback& file) {
    file.identity = {loadU64(in), loadU64(in + 8)};
    file.oldLength = loadU64(in + 16);
    file.newLength = loadU64(in + 24);
    std::copy_n(in + 32, 4, file.oldCount.begin());
    std::copy_n(in + 36, 4, file.newCount.begin());
    file.firstSlot = loadU32(in + 40);
    file.slotCount = loadU32(in + 44);
}

}  // namespace

std::vector<std::uint8_t> encodeJournal(const JournalRecord& record) {
    std::vector<std::uint8_t> bytes(JOURNAL_MAGIC.begin(), JOURNAL_MAGIC.end());
    bytes.reserve(JOURNAL_FIXED_SIZE + record.dataFilePath.size() + record.directoryFilePath.size() + CHECKSUM_SIZE);
    appendU32(bytes, record.coversDirectory ? KIND_BOTH_FILES : KIND_DATA_FILE);
    appendFileRecord(bytes, record.data);
    appendFileRecord(bytes, record.directory);
    for (const std::string* path : {&record.dataFilePath, &record.directoryFilePath}) {
        const auto pathLength = static_cast<std::uint16_t>(path->size());
        bytes.push_back(static_cast<std::uint8_t>(pathLength));
        bytes.push_back(static_cast<std::uint8_t>(pathLength >> 8));
        bytes.insert(bytes.end(), path->begin(), path->end());
    }
    appendU32(bytes, journalChecksum(bytes));
    return bytes;
}

bool decodeJournal(std::span<const std::uint8_t> bytes, JournalRecord& record) {
    if (bytes.size() < JOURNAL_FIXED_SIZE + CHECKSUM_SIZE) return false;
    if (!std::equal(JOURNAL_MAGIC.begin(), JOURNAL_MAGIC.end(), bytes.begin())) return false;
    const std::uint8_t* const in = bytes.data();
    const auto lengthAt = [&](std::size_t at) {
        return static_cast<std::size_t>(in[at]) | static_cast<std::size_t>(in[at + 1]) << 8;
    };
    const std::size_t dataPathLength = lengthAt(RECORDS_END);
    if (dataPathLength > JOURNAL_PATH_LIMIT || bytes.size() < JOURNAL_FIXED_SIZE + dataPathLength + CHECKSUM_SIZE) {
        return false;
    }
    const std::size_t directoryPathAt = RECORDS_END + 2 + dataPathLength;
    const std::size_t directoryPathLength = lengthAt(directoryPathAt);
    if (directoryPathLength > JOURNAL_PATH_LIMIT ||
        bytes.size() != JOURNAL_FIXED_SIZE + dataPathLength + directoryPathLength + CHECKSUM_SIZE) {
        return false;
    }
    const std::size_t checked = bytes.size() - CHECKSUM_SIZE;
    if (loadU32(in + checked) != journalChecksum(bytes.first(checked))) return false;
    const std::uint32_t kind = loadU32(in + 8);
    if (kind != KIND_BOTH_FILES && kind != KIND_DATA_FILE) return false;
    record.coversDirectory = kind == KIND_BOTH_FILES;
    loadFileRecord(in + 12, record.data);
    loadFileRecord(in + 12 + FILE_RECORD_SIZE, record.directory);
    record.dataFilePath.assign(reinterpret_cast<const char*>(in + RECORDS_END + 2), dataPathLength);
    record.directoryFilePath.assign(reinterpret_cast<const char*>(in + directoryPathAt + 2), directoryPathLength);
    return true;
}

bool mayBeTornJournal(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > JOURNAL_MAX_SIZE) return false;
    const std::size_t head = std::min(bytes.size(), JOURNAL_MAGIC.size());
    const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(head);
    return std::equal(bytes.begin(), end, JOURNAL_MAGIC.begin()) ||
           std::equal(bytes.begin(), end, SWITCH_JOURNAL_MAGIC.begin()) ||
           std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

int readJournal(ArchiveIo& io, const std::string& path, JournalState& state, JournalRecord& record) {
    ArchiveFile file(io);
    // NO_WAIT: opening a FIFO waits for a writer otherwise.
    int error = file.open(path, OpenFlags::READ_ONLY | OpenFlags::NO_FOLLOW | OpenFlags::NO_WAIT |
                                    OpenFlags::NO_TERMINAL);
    if (error == ENOENT) {
        state = JournalState::ABSENT;
        return 0;
    }
    if (error == ELOOP || error == ENXIO) {  // a symbolic link or a socket is never a journal
        state = JournalState::FOREIGN;
        return 0;
    }
    if (error != 0) return error;
    FileStatus status;
    if ((error = file.status(status)) != 0) return error;
    if (status.kind != FileKind::REGULAR || status.size > JOURNAL_MAX_SIZE) {
        state = JournalState::FOREIGN;
        return 0;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.size));
    if ((error = file.readExactAt(0, bytes)) != 0) return error;
    if (decodeJournal(bytes, record)) {
        state = JournalState::INTACT;
    } else if (decodeSwitchJournal(bytes, record.switching)) {
        state = JournalState::SWITCH;
    } else {
        state = mayBeTornJournal(bytes) ? JournalState::TORN : JournalState::FOREIGN;
    }
    return 0;
}

int writeJournal(ArchiveIo& io, const std::string& path, const JournalRecord& record, bool replace) {
    const std::vector<std::uint8_t> bytes = encodeJournal(record);
    ArchiveFile file(io);
    // Opened without waiting and checked before it is truncated: only a
    // regular file is ever replaced.
    OpenFlags flags = OpenFlags::WRITE_ONLY | OpenFlags::CREATE | OpenFlags::NO_FOLLOW | OpenFlags::NO_WAIT |
                      OpenFlags::NO_TERMINAL;
    if (!replace) flags = flags | OpenFlags::EXCLUSIVE;
    int error = file.open(path, flags, 0644);
    // A file this call created (EXCLUSIVE) is its own to remove whatever
    // fails next; one it opened to replace, only once it is known to be a
    // regular file.
    bool ours = error == 0 && !replace;
    if (error == 0) {
        FileStatus status;
        error = file.status(status);
        if (error == 0 && status.kind != FileKind::REGULAR) error = EEXIST;
        if (replace) ours = error == 0;
    }
    if (error == ENXIO || error == ELOOP) error = EEXIST;
    if (error == 0 && replace) error = file.truncate(0);
    if (error == 0) error = file.writeAt(0, bytes);
    if (error == 0) error = file.sync();
    const int closeError = file.close();
    if (error == 0) error = closeError;
    // A journal that is not complete is removed again, as the run will not
    // go on; a torn one would be harmless, but would show up as a leftover.
    if (error != 0 && ours) static_cast<void>(io.removeFile(path.c_str()));
    return error;
}

int removeJournal(ArchiveIo& io, const std::string& path) {
    if (io.removeFile(path.c_str()) == 0 || errno == ENOENT) return 0;
    return errno;
}

std::string identityText(const FileIdentity& identity) {
    return "device " + std::to_string(identity.device) + ", inode " + std::to_string(identity.inode);
}

namespace {

std::string countText(std::span<const std::uint8_t, 4> count) { return std::to_string(loadU32(count.data())); }

}  // namespace

int checkRollbackFits(const ArchiveFile& file, const FileRollback& change, bool dataFile, std::string& misfit) {
    misfit.clear();
    FileStatus status;
    std::uint64_t length = 0;
    if (int error = file.status(status); error != 0) return error;
    if (int error = file.measure(length); error != 0) return error;
    const FileIdentity identity = status.identity;
    if (identity != change.identity) {
        misfit = "it was written for another file (" + identityText(change.identity) + ") than the one here (" +
                 identityText(identity) + "): the file was replaced or restored since, or the journal was copied";
        return 0;
    }
    const std::uint64_t shortest = dataFile ? DATA_FILE_INITIAL_SIZE : HEADER_SIZE;
    const std::uint64_t lowest = change.oldLength == 0 ? shortest : change.oldLength;
    if (lowest < shortest || change.newLength < lowest || length < lowest || length > change.newLength) {
        misfit = "the file is " + std::to_string(length) + " bytes long, but the interrupted append left it between " +
                 std::to_string(lowest) + " and " + std::to_string(change.newLength) +
                 " bytes: it was changed since (restored from a backup, say)";
        return 0;
    }
    std::array<std::uint8_t, 4> count{};
    if (int error = file.readExactAt(ENTRY_COUNT_OFFSET, count); error != 0) return error;
    if (count != change.oldCount && count != change.newCount) {
        misfit = "its entry count is " + countText(count) + ", but the interrupted append left it at " +
                 countText(change.oldCount) + " or " + countText(change.newCount) + ": it was changed since";
        return 0;
    }
    if (change.slotCount == 0) return 0;
    const std::uint64_t end = std::uint64_t{change.firstSlot} + std::uint64_t{change.slotCount} * SLOT_SIZE;
    if (!dataFile || change.firstSlot < SLOT_TABLE_OFFSET || end > SLOT_TABLE_END ||
        (change.firstSlot - SLOT_TABLE_OFFSET) % SLOT_SIZE != 0) {
        misfit = "the slots it names lie outside the data file's slot table";
        return 0;
    }
    // Slots are filled in order: before the append the slot ahead of its
    // first one was used, and the one after its last is still free.
    std::array<std::uint8_t, SLOT_SIZE> slot{};
    if (change.firstSlot > SLOT_TABLE_OFFSET) {
        if (int error = file.readExactAt(change.firstSlot - SLOT_SIZE, slot); error != 0) return error;
        if (loadU32(slot.data()) == 0) misfit = "the slot before the ones it fills is free: the file was changed since";
    }
    // A used slot after them is one the append skipped (a table with a free
    // slot before a used one) only when it points into the old data.
    if (misfit.empty() && end < SLOT_TABLE_END) {
        if (int error = file.readExactAt(end, slot); error != 0) return error;
        const std::uint32_t value = loadU32(slot.data());
        if (value != 0 && value >= change.oldLength) {
            misfit = "the slot after the ones it fills is used: the file was changed since";
        }
    }
    return 0;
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
    // The slots from the first one the append filled to its last: a used
    // slot in between (a table with a free slot before a used one) was
    // skipped, not filled. It points into the data before the old end, while
    // every slot the append filled points past it.
    for (std::uint32_t i = 0; error == 0 && i < change.slotCount; ++i) {
        const std::uint64_t at = change.firstSlot + std::uint64_t{i} * SLOT_SIZE;
        std::array<std::uint8_t, SLOT_SIZE> value{};
        if ((error = file.readExactAt(at, value)) != 0) break;
        if (loadU32(value.data()) >= change.oldLength) error = file.writeAt(at, freeSlot);
    }
    if (error == 0) error = file.sync();
    return error;
}

namespace {

constexpr const char* WHAT_TO_DO =
    ". Nothing was changed. If both archive files are as they should be (restored from a backup, say), "
    "remove the journal and run again; to have the interrupted append rolled back, put back the files it was "
    "written for";

// Reads the journal at path; a torn one is removed at once.
bool readOrDropTorn(ArchiveIo& io, const std::string& path, JournalState& state, JournalRecord& record,
                    RecoveryResult& result) {
    int error = readJournal(io, path, state, record);
    if (error == 0 && state == JournalState::FOREIGN) {
        result.failure = "a file that is not a rollback journal (or one from an older datappend) is in the "
                         "journal's place; nothing was changed; move it away and run again";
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

// An absolute path without ".", ".." or empty components: a name in a
// journal may not wander.
bool isPlainAbsolutePath(std::string_view path) { return platform::isPlainAbsolutePath(path); }

}  // namespace

RecoveryResult recoverArchive(ArchiveIo& io, const ArchiveFile& data, const std::string& dataPath,
                              const ArchiveFile& directory, const std::string& directoryPath) {
    RecoveryResult result;
    const auto fail = [&](const std::string& path, const std::string& what, int error) {
        result.failure = error != 0 ? what + ": " + describeError(error) : what;
        result.failedPath = path;
        return result;
    };
    const auto doesNotFit = [&](const std::string& journal, const std::string& file, const std::string& why) {
        return fail(journal, "this rollback journal does not fit " + file + ", so it was not applied: " + why +
                                 WHAT_TO_DO,
                    0);
    };
    const auto foreign = [&](const std::string& path) {
        return fail(path, "a file that is not a rollback journal is in the journal's place; nothing was changed; "
                          "move it away and run again",
                    0);
    };
    FileStatus dataStatus;
    if (const int error = data.status(dataStatus); error != 0) return fail(dataPath, "cannot examine", error);
    const FileIdentity dataIdentity = dataStatus.identity;

    // A switch to a new pair of files that a sync left half done: it only
    // goes forward, and only for this very archive.
    for (const std::string& found : {journalLocationFor(directoryPath), journalLocationFor(dataPath)}) {
        JournalState state = JournalState::ABSENT;
        JournalRecord record;
        if (const int error = readJournal(io, found, state, record); error != 0) return fail(found, "cannot read", error);
        if (state != JournalState::SWITCH) continue;
        const SwitchRecord& switching = record.switching;
        if (switching.data.oldIdentity != dataIdentity && switching.data.newIdentity != dataIdentity) {
            return fail(found,
                        switchMisfitText("it belongs to a switch of the data file " + switching.data.path + " (" +
                                         identityText(switching.data.oldIdentity) + "), which is not this one"),
                        0);
        }
        result.switchPending = true;
        result.switching = switching;
        result.switchJournal = journalPathFor(switching.directory.path);
        result.switchJournalCopy = journalPathFor(switching.data.path);
        return result;
    }

    // The directory file's journal: an append to this directory file, from
    // this archive or from another one that shares it.
    const std::string journal = journalLocationFor(directoryPath);
    JournalState state = JournalState::ABSENT;
    JournalRecord record;
    if (!readOrDropTorn(io, journal, state, record, result)) return result;
    if (state == JournalState::INTACT && !record.coversDirectory) {
        return fail(journal, "a data file's journal lies in the directory file's journal's place; nothing was changed; "
                             "move it away and run again",
                    0);
    }
    if (state == JournalState::INTACT) {
        std::string misfit;
        int error = checkRollbackFits(directory, record.directory, false, misfit);
        if (error != 0) return fail(directoryPath, "cannot examine", error);
        if (!misfit.empty()) return doesNotFit(journal, directoryPath, misfit);
        // The path must lead to the very data file the journal was written
        // for: the journal's copy lies beside it.
        FileStatus named;
        if (!isPlainAbsolutePath(record.dataFilePath) || io.pathStatus(record.dataFilePath.c_str(), &named) != 0 ||
            named.identity != record.data.identity) {
            return doesNotFit(journal, record.dataFilePath,
                              "it belongs to an append to the data file " + identityText(record.data.identity) +
                                  ", which is not at that path");
        }
        const bool ours = record.data.identity == dataIdentity;
        // The data file's part is still to be undone while the copy is there.
        const std::string copy = journalPathFor(record.dataFilePath);
        JournalState copyState = JournalState::ABSENT;
        JournalRecord copyRecord;
        if ((error = readJournal(io, copy, copyState, copyRecord)) != 0) return fail(copy, "cannot read", error);
        if (copyState == JournalState::FOREIGN) return foreign(copy);
        const bool dataPending = copyState == JournalState::INTACT && encodeJournal(copyRecord) == encodeJournal(record);
        if (ours && dataPending) {
            if ((error = checkRollbackFits(data, record.data, true, misfit)) != 0) {
                return fail(dataPath, "cannot examine", error);
            }
            if (!misfit.empty()) return doesNotFit(journal, dataPath, misfit);
        }
        if (!ours && dataPending) {
            // Only a run that holds that data file's lock may change it: its
            // part replaces the copy with a journal of its own, made durable
            // before the directory file's journal goes away.
            JournalRecord dataPart = record;
            dataPart.coversDirectory = false;
            dataPart.directory = {};
            if ((error = writeJournal(io, copy, dataPart, true)) != 0 || (error = syncFolderOf(io, copy)) != 0) {
                return fail(copy, "cannot write the rollback journal", error);
            }
        }
        bool removed = false;
        if ((error = rollBackFile(directory, directoryPath, record.directory, removed)) != 0) {
            return fail(directoryPath, "cannot roll back an interrupted append", error);
        }
        if (ours && dataPending && (error = rollBackFile(data, dataPath, record.data, removed)) != 0) {
            return fail(dataPath, "cannot roll back an interrupted append", error);
        }
        if ((error = removeJournal(io, journal)) != 0) return fail(journal, "cannot remove", error);
        if (ours && dataPending && (error = removeJournal(io, copy)) != 0) return fail(copy, "cannot remove", error);
        result.removedAFile = removed;
        result.report += "datappend: " + directoryPath + ": rolled back an interrupted append of " +
                         (ours ? "this archive" : "the archive " + record.dataFilePath) + " (journal " + journal +
                         ")\n";
    }

    // The data file's own journal: the copy of a journal that lies beside
    // another directory file (the data file was reached through a link from
    // another folder), or the data file's part that a run on another archive
    // handed over when it rolled back the shared directory file.
    const std::string dataJournal = journalLocationFor(dataPath);
    if (!readOrDropTorn(io, dataJournal, state, record, result)) return result;
    if (state != JournalState::INTACT) return result;
    std::string misfit;
    if (record.coversDirectory) {
        // Pending only while the journal it copies is still there.
        if (!isPlainAbsolutePath(record.directoryFilePath)) {
            return doesNotFit(dataJournal, dataPath, "the directory file's path in it is not a plain absolute path");
        }
        const std::string primary = journalPathFor(record.directoryFilePath);
        JournalState primaryState = JournalState::ABSENT;
        JournalRecord primaryRecord;
        if (const int error = readJournal(io, primary, primaryState, primaryRecord); error != 0) {
            return fail(primary, "cannot read", error);
        }
        if (primaryState == JournalState::FOREIGN) return foreign(primary);
        if (primaryState != JournalState::INTACT || encodeJournal(primaryRecord) != encodeJournal(record)) {
            // That append was completed or rolled back: the copy is stale.
            if (const int error = removeJournal(io, dataJournal); error != 0) {
                return fail(dataJournal, "cannot remove", error);
            }
            return result;
        }
    }
    int error = checkRollbackFits(data, record.data, true, misfit);
    if (error != 0) return fail(dataPath, "cannot examine", error);
    if (!misfit.empty()) return doesNotFit(dataJournal, dataPath, misfit);
    bool removed = false;
    if ((error = rollBackFile(data, dataPath, record.data, removed)) != 0) {
        return fail(dataPath, "cannot roll back an interrupted append", error);
    }
    // Durable at once: the journal beside the other directory file stays
    // until a run on that one finds it, and must not find the copy again.
    if ((error = removeJournal(io, dataJournal)) != 0 || (error = syncFolderOf(io, dataJournal)) != 0) {
        return fail(dataJournal, "cannot remove", error);
    }
    result.removedAFile = result.removedAFile || removed;
    result.report += "datappend: " + dataPath + ": rolled back an interrupted append (journal " + dataJournal + ")\n";
    return result;
}

}  // namespace datappend
