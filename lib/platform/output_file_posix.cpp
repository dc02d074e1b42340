#include "output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "output_signals.h"

namespace packtools {

namespace {

// The process's file mode mask, read without changing it where the system
// tells it (/proc/self/status), else by setting it and putting it back.
// Read with plain calls: the stream classes would pull their locale
// machinery into every statically linked program and slow each start.
mode_t currentUmask() {
    char status[4096];
    std::size_t length = 0;
    if (const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); fd >= 0) {
        ssize_t got = 0;
        while (length < sizeof status - 1 &&
               (got = ::read(fd, status + length, sizeof status - 1 - length)) != 0) {
            if (got < 0) {
                if (errno == EINTR) continue;
                length = 0;
                break;
            }
            length += static_cast<std::size_t>(got);
        }
        ::close(fd);
    }
    status[length] = '\0';
    for (const char* line = status; *line != '\0';) {
        if (std::strncmp(line, "Umask:", 6) == 0) return static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
        const char* end = std::strchr(line, '\n');
        if (end == nullptr) break;
        line = end + 1;
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// How many symbolic links are followed before giving up, as the kernel does.
constexpr int LINK_HOPS_MAX = 40;

OutputFailure failure(OutputProblem problem, int error) { return {problem, error}; }

bool sameFile(const struct stat& info, const std::optional<FileIdentity>& identity) {
    return identity && info.st_dev == identity->device && info.st_ino == identity->inode;
}

// Folder and name of a path: "a/b" gives "a" and "b", "b" gives "." and "b".
struct PathParts {
    std::string folder;
    std::string name;
};

PathParts splitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(1, '.'), path};
    return {slash == 0 ? std::string(1, '/') : path.substr(0, slash), path.substr(slash + 1)};
}

// Follows symbolic links from path to the name that is not one (which need
// not exist: a dangling link creates its target, as opening it would).
// Returns 0 or an errno.
int resolveLinks(std::string path, std::string& resolved) {
    for (int hop = 0; hop < LINK_HOPS_MAX; ++hop) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            resolved = path;
            return 0;
        }
        std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4095) + 1);
        const ssize_t got = readlink(path.c_str(), target.data(), target.size());
        if (got < 0) return errno;
        if (static_cast<std::size_t>(got) >= target.size()) return ENAMETOOLONG;  // changed meanwhile
        const std::string link(target.data(), static_cast<std::size_t>(got));
        if (link.empty()) return ENOENT;
        if (link[0] == '/') {
            path = link;
        } else {
            path = splitPath(path).folder + "/" + link;
        }
    }
    return ELOOP;
}

// A short hidden name for a temporary file, unlikely to be taken.
std::string temporaryName() {
    static constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        bits = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^
               static_cast<std::uint64_t>(getpid()) << 32 ^ static_cast<std::uint64_t>(now.tv_sec);
    }
    std::string name = ".tmp-";
    for (int i = 0; i < 10; ++i) {
        name += DIGITS[bits % 36];
        bits /= 36;
    }
    return name;
}

}  // namespace

std::optional<OutputFailure> OutputFile::openReplace(const char* path, const OutputOptions& options) {
    // What the name leads to, as the kernel follows it (including the
    // links under /proc/self/fd that name no path, such as /dev/stdout).
    struct stat info {};
    const bool exists = stat(path, &info) == 0;
    if (!exists && errno != ENOENT) return failure(OutputProblem::CannotCreate, errno);
    // A regular or missing file is replaced through the path of the file
    // itself, so that a symbolic link keeps pointing there; anything else is
    // opened under the name as given.
    std::string target = path;
    if (!exists || S_ISREG(info.st_mode)) {
        if (const int error = resolveLinks(path, target)) return failure(OutputProblem::CannotCreate, error);
    }
    const PathParts parts = splitPath(target);
    const std::string& folder = parts.folder;
    finalName_ = parts.name;

    int missing = exists ? 0 : ENOENT;
    if (exists && stat(target.c_str(), &info) != 0) missing = errno;  // changed meanwhile
    if (missing != 0) {
        if (missing != ENOENT) return failure(OutputProblem::CannotCreate, missing);
        return startNewFile(folder, options);
    }

    if (sameFile(info, options.mustNotBe)) return failure(OutputProblem::IsInput, 0);
    if (options.refuseStreams && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
        return failure(OutputProblem::NotSeekable, 0);
    }
    if (options.refuseNonRegular && !S_ISREG(info.st_mode)) return failure(OutputProblem::NotRegular, 0);
    // The open that decides: for writing, without truncation, and without
    // waiting for a reader should the name have become a pipe meanwhile
    // (which then fails with ENXIO, or opens when a reader is there).
    const int existing = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (existing < 0) {
        const int error = errno;
        if (options.refuseNonRegular && error == ENXIO) return failure(OutputProblem::NotRegular, 0);
        return failure(OutputProblem::CannotCreate, error);
    }
    const int flags = fcntl(existing, F_GETFL);
    if (flags < 0 || fcntl(existing, F_SETFL, flags & ~O_NONBLOCK) != 0 || fstat(existing, &info) != 0 ||
        sameFile(info, options.mustNotBe) || (options.refuseNonRegular && !S_ISREG(info.st_mode))) {
        const int error = errno;
        ::close(existing);
        if (sameFile(info, options.mustNotBe)) return failure(OutputProblem::IsInput, 0);
        if (options.refuseNonRegular && !S_ISREG(info.st_mode)) return failure(OutputProblem::NotRegular, 0);
        return failure(OutputProblem::CannotCreate, error);
    }
    claimSignalCleanup();
    if (!S_ISREG(info.st_mode)) {
        // A terminal or other device that cannot seek takes no patches.
        if (options.refuseStreams && lseek(existing, 0, SEEK_CUR) < 0) {
            ::close(existing);
            return failure(OutputProblem::NotSeekable, 0);
        }
        startInPlace(existing, InPlaceReason::NotRegular);
        return std::nullopt;
    }
    if (info.st_nlink > 1) {
        startInPlace(existing, InPlaceReason::HardLinks);
        return std::nullopt;
    }
    // In a sticky folder (such as /tmp) only the owner of a file, or of the
    // folder, may rename over it; another user's writable file there is
    // written in place, as plain writing would.
    const auto mayReplace = [&] {
        struct stat folderInfo {};
        if (fstat(folderFd_, &folderInfo) != 0) return false;
        const uid_t user = geteuid();
        return (folderInfo.st_mode & S_ISVTX) == 0 || user == 0 || user == info.st_uid || user == folderInfo.st_uid;
    };
    const int temporary = openFolder(folder) || !mayReplace() ? -1 : createTemporary(options.unnamedTemporary);
    if (temporary < 0) {
        startInPlace(existing, InPlaceReason::NoTemporaryFile);
        return std::nullopt;
    }
    ::close(existing);
    fd_ = temporary;
    replacing_ = true;
    finalMode_ = info.st_mode & 07777;
    finalOwner_ = info.st_uid;
    finalGroup_ = info.st_gid;
    return std::nullopt;
}

std::optional<OutputFailure> OutputFile::openCreateOnly(const char* path, const OutputOptions& options) {
    const std::string name = path;
    struct stat info {};
    if (lstat(path, &info) == 0) return failure(OutputProblem::AlreadyExists, EEXIST);
    if (errno != ENOENT) return failure(OutputProblem::CannotCreate, errno);
    const PathParts parts = splitPath(name);
    finalName_ = parts.name;
    return startNewFile(parts.folder, options);
}

// A new output (finalName_ in folder): it must be created in its folder, so
// a folder that is missing or not writable is the reason the creation fails.
std::optional<OutputFailure> OutputFile::startNewFile(const std::string& folder, const OutputOptions& options) {
    if (finalName_.empty()) return failure(OutputProblem::CannotCreate, EISDIR);
    if (auto f = openFolder(folder)) return f;
    claimSignalCleanup();
    fd_ = createTemporary(options.unnamedTemporary);
    if (fd_ < 0) return failure(OutputProblem::CannotCreate, errno);
    return std::nullopt;
}

// The name in the folder is looked at without following it, and opened
// with O_NOFOLLOW: a symbolic link put there meanwhile fails the open rather
// than leading out of the folder. The output goes into a temporary file
// created through the folder's descriptor, and the rename at commit puts it
// under the name, replacing whatever the name is by then (a link included)
// without following it.
std::optional<OutputFailure> OutputFile::openInFolder(const OutputFolder& folder, const char* name,
                                                      const OutputOptions& options) {
    folderFd_ = fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (folderFd_ < 0) return failure(OutputProblem::CannotCreate, errno);
    finalName_ = name;
    struct stat info {};
    if (fstatat(folderFd_, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return failure(OutputProblem::CannotCreate, errno);
        claimSignalCleanup();
        fd_ = createTemporary(options.unnamedTemporary);
        if (fd_ < 0) return failure(OutputProblem::CannotCreate, errno);
        return std::nullopt;
    }
    if (mode_ == OutputMode::CreateOnly) return failure(OutputProblem::AlreadyExists, EEXIST);
    if (sameFile(info, options.mustNotBe)) return failure(OutputProblem::IsInput, 0);
    if (S_ISLNK(info.st_mode)) return failure(OutputProblem::SymbolicLink, 0);
    if (!S_ISREG(info.st_mode)) return failure(OutputProblem::NotRegular, 0);
    // The open that decides, as for a plain output: a file the process may
    // not write is not replaced either. Without waiting, should the name
    // have become a pipe meanwhile.
    const int existing = openat(folderFd_, name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (existing < 0) {
        const int error = errno;
        if (error == ELOOP) return failure(OutputProblem::SymbolicLink, 0);
        if (error == ENXIO) return failure(OutputProblem::NotRegular, 0);
        return failure(OutputProblem::CannotCreate, error);
    }
    const int status = fstat(existing, &info);
    const int error = errno;
    ::close(existing);
    if (status != 0) return failure(OutputProblem::CannotCreate, error);
    if (sameFile(info, options.mustNotBe)) return failure(OutputProblem::IsInput, 0);
    if (!S_ISREG(info.st_mode)) return failure(OutputProblem::NotRegular, 0);
    claimSignalCleanup();
    finalMode_ = info.st_mode & 07777;
    finalOwner_ = info.st_uid;
    finalGroup_ = info.st_gid;
    replacing_ = true;
    fd_ = createTemporary(options.unnamedTemporary);
    if (fd_ < 0) return failure(OutputProblem::CannotCreate, errno);
    return std::nullopt;
}

OutputFolder::~OutputFolder() {
    if (fd_ >= 0) ::close(fd_);
}

int OutputFolder::open(const char* path) {
    assert(fd_ < 0);
    path_ = path;
    fd_ = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be written and searched but not listed still takes
    // new files through a path descriptor (which cannot be synced: sync()
    // then syncs every file system).
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd_ < 0 ? errno : 0;
}

int OutputFolder::sync() const {
    // One call for every file written: syncing each of thousands of small
    // files on its own costs a journal commit apiece.
    if (syncfs(fd_) == 0) return 0;
    if (errno != EBADF) return errno;
    ::sync();
    return 0;
}

std::optional<OutputFailure> OutputFile::openStandardOutput(const OutputOptions& options) {
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0) return failure(OutputProblem::CannotCreate, errno);
    if (sameFile(info, options.mustNotBe)) return failure(OutputProblem::IsInput, 0);
    fd_ = STDOUT_FILENO;
    return std::nullopt;
}

std::optional<OutputFailure> OutputFile::openFolder(const std::string& folder) {
    folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be written and searched but not listed still takes
    // new files: a path descriptor serves for the *at calls.
    if (folderFd_ < 0 && errno == EACCES) folderFd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) return failure(OutputProblem::CannotCreate, errno);
    return std::nullopt;
}

// Creates the temporary file in the output's folder: unnamed where the file
// system offers it, else under a fresh hidden name that the signal clean-up
// knows before the file exists for this thread. Returns the descriptor, or
// -1 with errno set. The mode 0666 lets the umask and the folder's default
// permissions apply as they would to the output created directly.
int OutputFile::createTemporary(bool unnamedTemporary) {
    if (unnamedTemporary) {
        const int fd = openat(folderFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            unnamed_ = true;
            return fd;
        }
    }
    const output_signals::BlockedInThisThread blocked;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName();
        // A named file can be opened by anyone its mode lets in while it is
        // written: it is private until the commit gives it its final mode
        // (the old output's, or what a new file would get).
        const int fd = openat(folderFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (!finalOwner_) finalMode_ = 0666 & ~currentUmask();
            temporaryName_ = name;
            output_signals::armUnlink(cleanupSlot_, folderFd_, name.c_str());
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

std::optional<OutputFailure> OutputFile::finishMetadata() {
    if (finalOwner_ && fchown(fd_, *finalOwner_, *finalGroup_) != 0) {
        // Not allowed to give the file away: keep at least the group where
        // the process belongs to it.
        (void)fchown(fd_, static_cast<uid_t>(-1), *finalGroup_);
    }
    // After fchown, which may clear the set-user-ID and set-group-ID bits.
    if (finalMode_ != 0 || finalOwner_ || !temporaryName_.empty()) {
        if (fchmod(fd_, finalMode_) != 0) return failure(OutputProblem::CommitFailed, errno);
    }
    return std::nullopt;
}

// Puts the finished temporary file under the output name in one step.
std::optional<OutputFailure> OutputFile::linkIntoPlace() {
    const output_signals::BlockedInThisThread blocked;
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd_);
    const auto linkUnnamed = [&](const std::string& name) {
        if (linkat(AT_FDCWD, procPath.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno != ENOENT) return errno;
        // No /proc: linking by descriptor needs a privilege, but try.
        return linkat(fd_, "", folderFd_, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    };

    if (mode_ == OutputMode::CreateOnly) {
        // Linking never replaces: a name that appeared meanwhile stays.
        int error = 0;
        if (unnamed_) {
            error = linkUnnamed(finalName_);
        } else if (renameat2(folderFd_, temporaryName_.c_str(), folderFd_, finalName_.c_str(),
                             RENAME_NOREPLACE) == 0) {
            error = 0;
        } else if (errno == EINVAL || errno == ENOSYS) {
            error = linkat(folderFd_, temporaryName_.c_str(), folderFd_, finalName_.c_str(), 0) == 0 ? 0 : errno;
            if (error == 0) unlinkat(folderFd_, temporaryName_.c_str(), 0);
        } else {
            error = errno;
        }
        if (error != 0) {
            return failure(error == EEXIST ? OutputProblem::AlreadyExists : OutputProblem::CommitFailed, error);
        }
    } else {
        if (unnamed_) {
            // rename needs a name: link the file under a temporary one first.
            int error = EEXIST;
            for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
                const std::string name = temporaryName();
                output_signals::disarm(cleanupSlot_);
                error = linkUnnamed(name);
                if (error == 0) {
                    temporaryName_ = name;
                    output_signals::armUnlink(cleanupSlot_, folderFd_, name.c_str());
                }
            }
            if (error != 0) return failure(OutputProblem::CommitFailed, error);
        }
        if (renameat(folderFd_, temporaryName_.c_str(), folderFd_, finalName_.c_str()) != 0) {
            return failure(OutputProblem::CommitFailed, errno);
        }
    }
    output_signals::disarm(cleanupSlot_);
    temporaryName_.clear();
    committed_ = true;
    // Make the new name durable too; a folder open only as a path cannot
    // be synced, and the file itself already is.
    if (!deferSync_) (void)fsync(folderFd_);
    return std::nullopt;
}

// A file of its own, temporary or in place, with every byte written.
std::optional<OutputFailure> OutputFile::commitFile() {
    // A new file with deferSync is made durable later, with its folder; one
    // that replaces an existing file is synced before the rename, so that
    // the name never holds less than a whole file.
    const bool syncNow = !deferSync_ || replacing_ || inPlace_ != InPlaceReason::None;
    if (syncNow && fsync(fd_) != 0) return failure(OutputProblem::WriteFailed, errno);
    if (inPlace_ != InPlaceReason::None) {
        output_signals::disarm(cleanupSlot_);
        committed_ = true;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return failure(OutputProblem::WriteFailed, errno);
        closeAll();
        return std::nullopt;
    }
    if (auto f = finishMetadata()) return f;
    if (auto f = linkIntoPlace()) return f;
    const int fd = fd_;
    fd_ = -1;
    closeAll();
    // The data was synced; a failing close of a synced file loses nothing.
    ::close(fd);
    return std::nullopt;
}

int OutputFile::removeTemporary() { return unlinkat(folderFd_, temporaryName_.c_str(), 0); }

void OutputFile::closeAll() {
    output_signals::release(cleanupSlot_);
    cleanupSlot_ = -1;
    if (fd_ >= 0 && mode_ != OutputMode::StandardOutput) ::close(fd_);
    fd_ = -1;
    if (folderFd_ >= 0) ::close(folderFd_);
    folderFd_ = -1;
    buffer_.clear();
}

}  // namespace packtools
