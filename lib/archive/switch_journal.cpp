#include "switch_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <random>
#include <thread>

#include "host_paths.h"
#include "journal.h"
#include "little_endian.h"
#include "system_errors.h"

namespace datappend {

namespace platform = packtools::platform;

namespace {

constexpr std::size_t IDENTITIES_END = 8 + 4 * 16;
constexpr std::size_t CHECKSUM_SIZE = 4;
constexpr std::string_view TEMPORARY_MARK = ".sync-";

// A name that stays in its folder: no separator, not "." or "..".
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && platform::lastComponentStart(name) == 0 &&
           name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

// Where one archive file stands: its rename done, still to do, or neither.
enum class Standing { Done, ToDo, Misfit };

Standing standingOf(ArchiveIo& io, const FileSwitch& file, std::string& misfit) {
    FileStatus atPath;
    const bool present = io.pathStatus(file.path.c_str(), &atPath) == 0;
    if (present && atPath.identity == file.newIdentity) return Standing::Done;
    const std::string temporary = platform::pathInFolder(folderOf(file.path), file.temporaryName);
    FileStatus atTemporary;
    if (io.pathStatus(temporary.c_str(), &atTemporary) != 0 || atTemporary.identity != file.newIdentity) {
        misfit = "the new file " + temporary + " (" + identityText(file.newIdentity) + ") is not there";
        return Standing::Misfit;
    }
    if (present && atPath.identity != file.oldIdentity) {
        misfit = file.path + " is " + identityText(atPath.identity) + ", neither the old file (" +
                 identityText(file.oldIdentity) + ") nor the new one: it was replaced since";
        return Standing::Misfit;
    }
    return Standing::ToDo;
}

// Renames the new file over the archive file. Another run that found the
// journal may do it first: then the file is in place already. Where a file
// that is open cannot be replaced (Windows), a reader that opened it a
// moment ago is waited for a little.
int putInPlace(ArchiveIo& io, const FileSwitch& file, std::string& misfit) {
    const std::string temporary = platform::pathInFolder(folderOf(file.path), file.temporaryName);
    constexpr int ATTEMPTS = 100;
    for (int attempt = 0;; ++attempt) {
        if (io.replaceFile(temporary.c_str(), file.path.c_str()) == 0) return 0;
        const int error = errno;
        const Standing now = standingOf(io, file, misfit);
        if (now == Standing::Done) {
            misfit.clear();
            return 0;
        }
        if (now == Standing::Misfit) return 0;
        const bool heldOpen = error == EACCES || error == EBUSY || error == platform::FILE_IN_USE;
        if (!heldOpen || attempt + 1 == ATTEMPTS) return error;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::vector<std::uint8_t> encodeSwitchJournal(const SwitchRecord& record) {
    std::vector<std::uint8_t> bytes(SWITCH_JOURNAL_MAGIC.begin(), SWITCH_JOURNAL_MAGIC.end());
    for (const FileSwitch* file : {&record.data, &record.directory}) {
        appendU64(bytes, file->oldIdentity.device);
        appendU64(bytes, file->oldIdentity.inode);
        appendU64(bytes, file->newIdentity.device);
        appendU64(bytes, file->newIdentity.inode);
    }
    for (const std::string* text :
         {&record.data.path, &record.directory.path, &record.data.temporaryName, &record.directory.temporaryName}) {
        const auto length = static_cast<std::uint16_t>(text->size());
        bytes.push_back(static_cast<std::uint8_t>(length));
        bytes.push_back(static_cast<std::uint8_t>(length >> 8));
        bytes.insert(bytes.end(), text->begin(), text->end());
    }
    appendU32(bytes, journalChecksum(bytes));
    return bytes;
}

bool decodeSwitchJournal(std::span<const std::uint8_t> bytes, SwitchRecord& record) {
    if (bytes.size() < IDENTITIES_END + 4 * 2 + CHECKSUM_SIZE || bytes.size() > JOURNAL_MAX_SIZE) return false;
    if (!std::equal(SWITCH_JOURNAL_MAGIC.begin(), SWITCH_JOURNAL_MAGIC.end(), bytes.begin())) return false;
    const std::size_t checked = bytes.size() - CHECKSUM_SIZE;
    if (loadU32(bytes.data() + checked) != journalChecksum(bytes.first(checked))) return false;
    const std::uint8_t* in = bytes.data() + 8;
    for (FileSwitch* file : {&record.data, &record.directory}) {
        file->oldIdentity = {loadU64(in), loadU64(in + 8)};
        file->newIdentity = {loadU64(in + 16), loadU64(in + 24)};
        in += 32;
    }
    std::size_t at = IDENTITIES_END;
    for (std::string* text :
         {&record.data.path, &record.directory.path, &record.data.temporaryName, &record.directory.temporaryName}) {
        if (at + 2 > checked) return false;
        const std::size_t length = static_cast<std::size_t>(bytes[at]) | static_cast<std::size_t>(bytes[at + 1]) << 8;
        at += 2;
        if (length > JOURNAL_PATH_LIMIT || at + length > checked) return false;
        text->assign(reinterpret_cast<const char*>(bytes.data() + at), length);
        at += length;
    }
    return at == checked && platform::isPlainAbsolutePath(record.data.path) &&
           platform::isPlainAbsolutePath(record.directory.path) && isPlainName(record.data.temporaryName) &&
           isPlainName(record.directory.temporaryName);
}

int writeSwitchJournal(ArchiveIo& io, const SwitchRecord& record, const std::string& journalPath,
                       const std::string& copyPath) {
    const std::vector<std::uint8_t> bytes = encodeSwitchJournal(record);
    const auto writeOne = [&](const std::string& path) {
        ArchiveFile file(io);
        int error = file.open(path, OpenFlags::WRITE_ONLY | OpenFlags::CREATE | OpenFlags::EXCLUSIVE |
                                        OpenFlags::NO_FOLLOW | OpenFlags::NO_WAIT | OpenFlags::NO_TERMINAL,
                              0644);
        if (error != 0) return error;
        error = file.writeAt(0, bytes);
        if (error == 0) error = file.sync();
        const int closeError = file.close();
        if (error == 0) error = closeError;
        if (error != 0) static_cast<void>(io.removeFile(path.c_str()));
        return error;
    };
    int error = writeOne(journalPath);
    const bool copyElsewhere = copyPath != journalPath;
    if (error == 0 && copyElsewhere && (error = writeOne(copyPath)) != 0) {
        static_cast<void>(io.removeFile(journalPath.c_str()));
    }
    if (error == 0) error = syncFolderOf(io, journalPath);
    if (error == 0 && copyElsewhere && folderOf(copyPath) != folderOf(journalPath)) error = syncFolderOf(io, copyPath);
    if (error != 0) {
        static_cast<void>(io.removeFile(journalPath.c_str()));
        if (copyElsewhere) static_cast<void>(io.removeFile(copyPath.c_str()));
    }
    return error;
}

int completeSwitch(ArchiveIo& io, const SwitchRecord& record, const std::string& journalPath,
                   const std::string& copyPath, std::string& misfit) {
    misfit.clear();
    // Both files are looked at before either is renamed: a journal that
    // fits only one of them is applied to neither.
    const Standing directory = standingOf(io, record.directory, misfit);
    if (directory == Standing::Misfit) return 0;
    const Standing data = standingOf(io, record.data, misfit);
    if (data == Standing::Misfit) return 0;
    for (const auto& [file, standing] : {std::pair{&record.directory, directory}, std::pair{&record.data, data}}) {
        if (standing != Standing::ToDo) continue;
        if (int error = putInPlace(io, *file, misfit); error != 0 || !misfit.empty()) return error;
    }
    const bool twoFolders = folderOf(record.data.path) != folderOf(record.directory.path);
    if (int error = syncFolderOf(io, record.directory.path); error != 0) return error;
    if (twoFolders) {
        if (int error = syncFolderOf(io, record.data.path); error != 0) return error;
    }
    // The switch is done: the journal goes, its copy after it.
    if (int error = removeJournal(io, journalPath); error != 0) return error;
    if (copyPath != journalPath) {
        if (int error = removeJournal(io, copyPath); error != 0) return error;
    }
    if (int error = syncFolderOf(io, journalPath); error != 0) return error;
    if (copyPath != journalPath && folderOf(copyPath) != folderOf(journalPath)) return syncFolderOf(io, copyPath);
    return 0;
}

std::string switchMisfitText(const std::string& why) {
    // A switch only goes forward, so there is nothing to roll back: the
    // user decides which pair of files is the archive.
    return "this switch journal of an interrupted sync does not fit the archive files here, so it was not "
           "applied: " + why + ". Nothing was changed. If the archive files are as they should be, remove the "
           "journal (and its copy beside the data file) and run again; otherwise put back the files it names";
}

std::string switchTemporaryPathFor(const std::string& absolutePath) {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::string suffix(TEMPORARY_MARK);
    for (int i = 0; i < 12; ++i) suffix += LETTERS[source() % (sizeof LETTERS - 1)];
    const std::size_t nameStart = platform::lastComponentStart(absolutePath);
    std::string name(".");
    name.append(absolutePath, nameStart);
    // Long names are cut: the random part is what tells the files apart.
    if (name.size() + suffix.size() > FILE_NAME_LIMIT) name.resize(FILE_NAME_LIMIT - suffix.size());
    return platform::pathInFolder(folderOf(absolutePath), name + suffix);
}

bool isSwitchTemporaryName(const std::string& name, const std::string& archiveName) {
    std::string prefix(".");
    prefix += archiveName;
    const std::size_t marked = name.rfind(TEMPORARY_MARK);
    if (marked == std::string::npos || name.size() != marked + TEMPORARY_MARK.size() + 12) return false;
    if (prefix.size() > marked) prefix.resize(marked);
    return name.compare(0, marked, prefix) == 0;
}

}  // namespace datappend
