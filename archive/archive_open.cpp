#include "archive_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive_format.h"

namespace datappend {

namespace {

// Rounds of "missing, then there after all" (another run created the file,
// or removed the one this run waited for) before the path is taken to be
// something that can be neither opened nor created, such as a dangling
// symbolic link.
constexpr int OPEN_ATTEMPTS = 8;

// True when the locked file is still the one at the path: a run that created
// the data file and then failed removes it while others wait for its lock.
bool stillAtPath(const ArchiveFile& file, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return file.status(open) == 0 && open.st_nlink > 0 && file.io().statPath(path.c_str(), &named) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Opens the file and takes its lock; ESTALE when it went away meanwhile.
int openAndLock(ArchiveFile& file, const std::string& path, int flags) {
    int error = file.open(path, flags);
    if (error == 0) error = file.lockExclusive();
    if (error == 0 && !stillAtPath(file, path)) error = ESTALE;
    if (error != 0) static_cast<void>(file.close());
    return error;
}

// Hard links unsupported by the file system (FAT, some network shares).
bool linksUnsupported(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

int openLockedDataFile(ArchiveFile& data, const std::string& path) {
    int error = ESTALE;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS && error == ESTALE; ++attempt) {
        error = openAndLock(data, path, O_RDWR);
    }
    return error;
}

int createLockedDataFile(ArchiveFile& data, const std::string& path, bool& created) {
    created = false;
    ArchiveIo& io = data.io();
    int error = ENOENT;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS && (error == ENOENT || error == ESTALE); ++attempt) {
        // The temporary name is unique to this process and attempt, and
        // O_EXCL guarantees that no existing file is ever taken over.
        const std::string temporary =
            path + ".datappend-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        error = data.open(temporary, O_RDWR | O_CREAT | O_EXCL);
        if (error == EEXIST) {
            error = ESTALE;
            continue;
        }
        if (error != 0) return error;
        error = createDataFile(data);
        if (error == 0) error = data.lockExclusive();
        if (error == 0) {
            error = io.linkFile(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
            if (error == 0) created = true;
        }
        static_cast<void>(io.removeFile(temporary.c_str()));
        if (created) return 0;
        static_cast<void>(data.close());
        if (linksUnsupported(error)) {
            // No hard links here: create the file in place, exclusively.
            // Between its creation and its lock another run may open it
            // empty and refuse it, but none can truncate or corrupt it.
            error = data.open(path, O_RDWR | O_CREAT | O_EXCL);
            if (error == 0) error = data.lockExclusive();
            if (error == 0) {
                created = true;
                error = createDataFile(data);
                if (error == 0) return 0;
                static_cast<void>(io.removeFile(path.c_str()));
                created = false;
            }
            static_cast<void>(data.close());
            if (error != EEXIST) return error;
        }
        // Another run created the data file first: use that one.
        if (error == EEXIST) error = openLockedDataFile(data, path);
    }
    return error;
}

int openOrCreateDirectoryFile(ArchiveFile& directory, const std::string& path, bool& created) {
    created = false;
    int error = ENOENT;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS && error == ENOENT; ++attempt) {
        error = directory.open(path, O_RDWR);
        if (error != ENOENT) break;
        error = directory.open(path, O_RDWR | O_CREAT | O_EXCL);
        if (error == 0) created = true;
        if (error == EEXIST) error = ENOENT;  // it appeared meanwhile: open it
    }
    if (error != 0 || !created) return error;
    error = createDirectoryFile(directory);
    if (error != 0) {
        static_cast<void>(directory.close());
        static_cast<void>(directory.io().removeFile(path.c_str()));
        created = false;
    }
    return error;
}

bool openFileToAdd(ArchiveFile& file, const std::string& path) {
    if (file.open(path, O_RDONLY | O_NONBLOCK) != 0) return false;
    struct stat status {};
    if (file.status(status) != 0 || S_ISDIR(status.st_mode) || S_ISFIFO(status.st_mode) ||
        S_ISSOCK(status.st_mode)) {
        static_cast<void>(file.close());
        return false;
    }
    static_cast<void>(file.clearNonBlocking());
    return true;
}

}  // namespace datappend
