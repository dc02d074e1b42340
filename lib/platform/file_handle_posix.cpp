// The file calls on POSIX systems: each is one system call.
#include "file_handle.h"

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
