#include "archive_open.h"

#include <cerrno>
#include <random>

#include "host_paths.h"

namespace datappend {

namespace {

// Rounds of "missing, then there after all" (another run created the file,
// or removed the one this run waited for) before the path is taken to be
// something that can be neither opened nor created, such as a dangling
// symbolic link.
constexpr int OPEN_ATTEMPTS = 8;

// Opens the file and takes its lock; ESTALE when it went away meanwhile.
int openAndLock(ArchiveFile& file, const std::string& path, OpenFlags flags) {
    int error = file.open(path, flags);
    if (error == 0) error = file.lockExclusive();
    if (error == 0 && !stillAtPath(file, path)) error = ESTALE;
    if (error != 0) static_cast<void>(file.close());
    return error;
}

// Hard links unsupported by the file system (FAT, some network shares).
bool linksUnsupported(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

bool stillAtPath(const ArchiveFile& file, const std::string& path) {
    FileStatus open;
    FileStatus named;
    return file.status(open) == 0 && open.links > 0 && file.io().pathStatus(path.c_str(), &named) == 0 &&
           named.identity == open.identity;
}

int openLockedFile(ArchiveFile& file, const std::string& path) {
    int error = ESTALE;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS && error == ESTALE; ++attempt) {
        error = openAndLock(file, path, OpenFlags::READ_WRITE);
    }
    return error;
}

std::string temporaryPathFor(const std::string& path) {
    // Random, never built from the process ID: IDs repeat (containers, PID
    // namespaces), and the file of a killed run must not block a later one.
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::string name = ".datappend-";
    for (int i = 0; i < 12; ++i) name += LETTERS[source() % (sizeof LETTERS - 1)];
    return packtools::platform::pathInFolder(folderOf(path), name + ".tmp");
}

int createLockedFile(ArchiveFile& file, const std::string& path, FileFiller fill, bool& created) {
    created = false;
    ArchiveIo& io = file.io();
    int error = ENOENT;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS && (error == ENOENT || error == ESTALE); ++attempt) {
        // EXCLUSIVE guarantees that no existing file is ever taken over.
        const std::string temporary = temporaryPathFor(path);
        error = file.open(temporary, OpenFlags::READ_WRITE | OpenFlags::CREATE | OpenFlags::EXCLUSIVE |
                                         OpenFlags::NO_FOLLOW);
        if (error == EEXIST) {
            error = ESTALE;
            continue;
        }
        if (error != 0) return error;
        // Its contents are on stable storage before its name can be: a
        // power loss must not leave an empty file under the archive's name.
        error = fill(file);
        if (error == 0) error = file.sync();
        if (error == 0) error = file.lockExclusive();
        if (error == 0) {
            error = io.linkFile(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
            if (error == 0) created = true;
        }
        // The temporary name must go: left behind it would be a second name
        // of the archive file, which a later run or a clean step could write
        // through or remove. If it cannot, the new file goes again as well.
        if (io.removeFile(temporary.c_str()) != 0 && errno != ENOENT) {
            const int removalError = errno;
            if (created) static_cast<void>(io.removeFile(path.c_str()));
            created = false;
            static_cast<void>(file.close());
            return removalError;
        }
        if (created) return 0;
        static_cast<void>(file.close());
        if (linksUnsupported(error)) {
            // No hard links here: create the file in place, exclusively.
            // Between its creation and its lock another run may open it
            // empty and refuse it, but none can truncate or corrupt it.
            error = file.open(path, OpenFlags::READ_WRITE | OpenFlags::CREATE | OpenFlags::EXCLUSIVE);
            if (error == 0) error = file.lockExclusive();
            if (error == 0) {
                created = true;
                error = fill(file);
                if (error == 0) return 0;
                static_cast<void>(io.removeFile(path.c_str()));
                created = false;
            }
            static_cast<void>(file.close());
            if (error != EEXIST) return error;
        }
        // Another run created the file first: use that one.
        if (error == EEXIST) error = openLockedFile(file, path);
    }
    return error;
}

int openFileToAdd(ArchiveFile& file, const std::string& path) {
    int error = file.open(path, OpenFlags::READ_ONLY | OpenFlags::NO_WAIT);
    if (error != 0) return error;
    FileStatus status;
    if ((error = file.status(status)) == 0) {
        if (status.kind == FileKind::FOLDER) error = EISDIR;
        if (status.kind == FileKind::PIPE || status.kind == FileKind::SOCKET) error = NO_LENGTH;
    }
    if (error == 0) error = file.clearNonBlocking();
    if (error != 0) static_cast<void>(file.close());
    return error;
}

}  // namespace datappend
