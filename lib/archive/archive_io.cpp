#include "archive_io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include "host_paths.h"

namespace datappend {

namespace platform = packtools::platform;

int ArchiveIo::openFile(const char* path, OpenFlags flags, unsigned permissions) {
    return platform::openFile(path, flags, permissions);
}
int ArchiveIo::closeFile(int fd) { return platform::closeFile(fd); }
int ArchiveIo::fileStatus(int fd, FileStatus* status) { return platform::fileStatus(fd, *status); }
int ArchiveIo::pathStatus(const char* path, FileStatus* status) { return platform::pathStatus(path, *status); }
off_t ArchiveIo::seekFile(int fd, off_t offset, int whence) { return platform::seekFile(fd, offset, whence); }
ssize_t ArchiveIo::readNext(int fd, void* bytes, std::size_t count) { return platform::readNext(fd, bytes, count); }
ssize_t ArchiveIo::readAt(int fd, void* bytes, std::size_t count, off_t offset) {
    return platform::readAt(fd, bytes, count, offset);
}
ssize_t ArchiveIo::writeAt(int fd, const void* bytes, std::size_t count, off_t offset) {
    return platform::writeAt(fd, bytes, count, offset);
}
int ArchiveIo::truncateFile(int fd, off_t length) { return platform::truncateFile(fd, length); }
int ArchiveIo::tryLockFile(int fd, bool exclusive) { return platform::tryLock(fd, exclusive); }
int ArchiveIo::syncFile(int fd) { return platform::syncFile(fd); }
int ArchiveIo::syncFolder(int fd) { return platform::syncFolder(fd); }
int ArchiveIo::pendingInterrupt() { return 0; }
long ArchiveIo::lockTimeoutMs() { return -1; }
void ArchiveIo::waitingForLock(const std::string&) {}
int ArchiveIo::linkFile(const char* existingPath, const char* newPath) {
    return platform::linkPath(existingPath, newPath);
}
int ArchiveIo::removeFile(const char* path) { return platform::removePath(path); }
int ArchiveIo::replaceFile(const char* from, const char* to) { return platform::replacePath(from, to); }

std::string describeError(int error) {
    if (error == END_OF_FILE) return "unexpected end of file";
    if (error == NO_LENGTH) return "a pipe or socket has no length to store";
    if (error == LOCK_TIMED_OUT) return "in use by another program, which held it longer than the run may wait";
    return platform::errorText(error);
}

namespace {

bool fitsOffset(std::uint64_t offset, std::size_t count) {
    constexpr auto maxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    return offset <= maxOffset && count <= maxOffset - offset;
}

// Repeats a positioned read or write until all `count` bytes have moved, and
// again after an interruption by a signal. step(done) moves some of the bytes
// from `done` on and returns how many, or -1 with errno set. 0, the errno of
// a failed step, or `nothingMoved` for a step that moved no byte.
template <typename Step>
int moveAll(std::size_t count, int nothingMoved, Step step) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t moved = step(done);
        if (moved < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (moved == 0) return nothingMoved;
        done += static_cast<std::size_t>(moved);
    }
    return 0;
}

}  // namespace

int ArchiveFile::open(const std::string& path, OpenFlags flags, unsigned permissions) {
    close();
    fd_ = io_.openFile(path.c_str(), flags, permissions);
    if (fd_ < 0) return errno;
    path_ = path;
    return 0;
}


int ArchiveFile::close() {
    if (fd_ < 0) return 0;
    const int result = io_.closeFile(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
}

int ArchiveFile::status(FileStatus& out) const { return io_.fileStatus(fd_, &out) == 0 ? 0 : errno; }

int ArchiveFile::measure(std::uint64_t& length) const {
    const off_t end = io_.seekFile(fd_, 0, SEEK_END);
    if (end < 0) return errno;
    if (io_.seekFile(fd_, 0, SEEK_SET) < 0) return errno;
    length = static_cast<std::uint64_t>(end);
    return 0;
}

int ArchiveFile::readExactAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
    if (!fitsOffset(offset, bytes.size())) return EFBIG;
    return moveAll(bytes.size(), END_OF_FILE, [&](std::size_t done) {
        return io_.readAt(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    });
}

int ArchiveFile::readSome(std::span<std::uint8_t> bytes, std::size_t& count) const {
    for (;;) {
        const ssize_t got = io_.readNext(fd_, bytes.data(), bytes.size());
        if (got >= 0) {
            count = static_cast<std::size_t>(got);
            return 0;
        }
        if (errno != EINTR || io_.pendingInterrupt() != 0) return errno;
    }
}

int ArchiveFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
    if (!fitsOffset(offset, bytes.size())) return EFBIG;
    // A write that moves nothing without an error would loop forever.
    return moveAll(bytes.size(), EIO, [&](std::size_t done) {
        return io_.writeAt(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    });
}

int ArchiveFile::truncate(std::uint64_t length) const {
    if (!fitsOffset(length, 0)) return EFBIG;
    return io_.truncateFile(fd_, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

int ArchiveFile::sync() const {
    while (io_.syncFile(fd_) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int ArchiveFile::clearNonBlocking() const { return platform::clearNoWait(fd_) == 0 ? 0 : errno; }

int ArchiveFile::lockExclusive() const { return waitForLock(true); }

int ArchiveFile::lockShared() const { return waitForLock(false); }

// The lock is tried at once; a free one costs nothing more. While another
// program holds it, the wait is a poll in short steps, which ends when the
// run is asked to stop or the io's timeout runs out, and which tells the io
// once it has lasted a second. It never blocks in the system's lock call:
// a signal's handler then always gets to run between two steps (also where
// it was installed with SA_RESTART, or where a tool defers handlers until
// the thread leaves a system call it does not know).
int ArchiveFile::waitForLock(bool exclusive) const {
    if (io_.tryLockFile(fd_, exclusive) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EAGAIN) return errno;
    using Clock = std::chrono::steady_clock;
    constexpr auto TELL_AFTER = std::chrono::seconds(1);
    // Short at first, so that a lock held a moment is taken at once; longer
    // once the wait has been told.
    constexpr auto FIRST_STEP = std::chrono::milliseconds(20);
    constexpr auto LATER_STEP = std::chrono::milliseconds(50);
    const long timeoutMs = io_.lockTimeoutMs();
    const auto start = Clock::now();
    bool told = false;
    for (;;) {
        const auto waited = Clock::now() - start;
        if (timeoutMs >= 0 && waited >= std::chrono::milliseconds(timeoutMs)) return LOCK_TIMED_OUT;
        if (io_.pendingInterrupt() != 0) return EINTR;
        if (!told && waited >= TELL_AFTER) {
            io_.waitingForLock(path_);
            told = true;
        }
        auto step = told ? std::chrono::milliseconds(LATER_STEP) : std::chrono::milliseconds(FIRST_STEP);
        if (timeoutMs >= 0) {
            step = std::min(step, std::chrono::ceil<std::chrono::milliseconds>(std::chrono::milliseconds(timeoutMs) - waited));
        }
        std::this_thread::sleep_for(step);
        if (io_.tryLockFile(fd_, exclusive) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EAGAIN) return errno;
    }
}

std::string folderOf(const std::string& path) { return platform::folderOf(path); }

int syncFolderOf(ArchiveIo& io, const std::string& path) {
    const int fd = io.openFile(folderOf(path).c_str(), OpenFlags::READ_ONLY | OpenFlags::FOLDER, 0);
    if (fd < 0) return errno;
    int error = 0;
    while (io.syncFolder(fd) != 0) {
        if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    io.closeFile(fd);
    return error;
}

}  // namespace datappend
