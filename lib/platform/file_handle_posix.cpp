// The file calls on POSIX systems: each is one system call.
#include "file_handle.h"

#include "copy_range.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <unistd.h>

namespace packtools::platform {

namespace {

int openFlagsOf(OpenFlags flags) {
    int result = O_CLOEXEC;
    if (hasFlag(flags, OpenFlags::WRITE_ONLY)) result |= O_WRONLY;
    if (hasFlag(flags, OpenFlags::READ_WRITE)) result |= O_RDWR;
    if (hasFlag(flags, OpenFlags::CREATE)) result |= O_CREAT;
    if (hasFlag(flags, OpenFlags::EXCLUSIVE)) result |= O_EXCL;
    if (hasFlag(flags, OpenFlags::NO_FOLLOW)) result |= O_NOFOLLOW;
    if (hasFlag(flags, OpenFlags::NO_WAIT)) result |= O_NONBLOCK;
    if (hasFlag(flags, OpenFlags::NO_TERMINAL)) result |= O_NOCTTY;
    if (hasFlag(flags, OpenFlags::FOLDER)) result |= O_DIRECTORY;
    return result;
}

}  // namespace

int openFile(const char* path, OpenFlags flags, unsigned permissions) {
    return ::open(path, openFlagsOf(flags), static_cast<mode_t>(permissions));
}

int closeFile(int fd) { return ::close(fd); }

ssize_t readNext(int fd, void* bytes, std::size_t count) { return ::read(fd, bytes, count); }

ssize_t writeNext(int fd, const void* bytes, std::size_t count) { return ::write(fd, bytes, count); }

ssize_t readAt(int fd, void* bytes, std::size_t count, off_t offset) { return ::pread(fd, bytes, count, offset); }

ssize_t writeAt(int fd, const void* bytes, std::size_t count, off_t offset) {
    return ::pwrite(fd, bytes, count, offset);
}

off_t seekFile(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }

int truncateFile(int fd, off_t length) { return ::ftruncate(fd, length); }

// The length is part of what fdatasync makes durable; the times are not
// needed.
int syncFile(int fd) { return ::fdatasync(fd); }

int syncFolder(int fd) { return ::fsync(fd); }

// flock: one lock per open file, not per process, and no byte ranges.
int lockExclusive(int fd) { return ::flock(fd, LOCK_EX); }

int lockShared(int fd) { return ::flock(fd, LOCK_SH); }

// copy_file_range: the kernel moves the bytes, and a file system that shares
// blocks between files (XFS, Btrfs) may share them instead of copying. Where
// it is missing or refuses these two files, the bytes go through a buffer.
int copyRange(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset, std::uint64_t length,
              std::uint64_t& copied) {
    copied = 0;
    while (copied < length) {
        auto in = static_cast<loff_t>(fromOffset + copied);
        auto out = static_cast<loff_t>(toOffset + copied);
        const ssize_t moved = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(length - copied), 0);
        if (moved > 0) {
            copied += static_cast<std::uint64_t>(moved);
            continue;
        }
        if (moved == 0) return 0;  // the end of `from`
        if (errno == EINTR) continue;
        if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
            return copyRangeByReading(from, fromOffset, to, toOffset, length, copied);
        }
        return -1;
    }
    return 0;
}

int tryLock(int fd, bool exclusive) {
    for (;;) {
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

int clearNoWait(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    return 0;
}

}  // namespace packtools::platform
