// The file calls on Windows: each POSIX call of file_handle.h as its Win32
// counterpart.
//
// A file is a HANDLE from CreateFileW behind a C runtime descriptor
// (_open_osfhandle), so that the layer above keeps one kind of descriptor on
// every system; closing the descriptor closes the handle. Every file is
// opened in binary, not inherited by child processes, and shared for
// reading, writing and deleting, so that other runs can open it, and remove
// or replace its name, while this one holds it, as on POSIX systems.
//
// Locks: LockFileEx on one byte far past the end of any file the library
// writes, shared or exclusive. Windows locks are mandatory for the bytes
// they cover; a byte that holds no data keeps them advisory, as flock's
// are: a program that reads the archive without locking it still can.
// LockFileEx cannot be interrupted, so a lock that is not free is tried
// again in short slices, and each slice that ends without it fails with
// EINTR: the caller then looks whether the run was asked to stop (Ctrl-C),
// and otherwise waits on.
//
// Durable writes: FlushFileBuffers, which on NTFS also commits the volume's
// log and with it the names of the files created or removed before it.
// Syncing a folder therefore has nothing left to do.
#include "file_handle.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "copy_range.h"
#include "win32_support.h"

namespace packtools::platform {

namespace {

// The byte that carries the locks: far past the 4 GiB that the archive's
// offsets reach, and within any file system's 63-bit offsets.
constexpr std::uint64_t LOCK_BYTE = std::uint64_t{1} << 62;
// How long a wait for a lock sleeps before the caller looks at its interrupt
// check again.
constexpr DWORD LOCK_SLICE_MS = 50;
// The largest transfer one ReadFile or WriteFile call is given.
constexpr std::size_t LARGEST_TRANSFER = std::size_t{1} << 30;

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

bool isFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isLink(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// ReadFile and WriteFile at an offset move the handle's own position, which
// pread and pwrite leave alone: it is put back afterwards.
class KeptPosition {
public:
    explicit KeptPosition(HANDLE handle) : handle_(handle) {
        kept_ = SetFilePointerEx(handle_, LARGE_INTEGER{}, &position_, FILE_CURRENT) != 0;
    }
    ~KeptPosition() {
        if (kept_) SetFilePointerEx(handle_, position_, nullptr, FILE_BEGIN);
    }
    KeptPosition(const KeptPosition&) = delete;
    KeptPosition& operator=(const KeptPosition&) = delete;

private:
    HANDLE handle_;
    LARGE_INTEGER position_{};
    bool kept_ = false;
};

enum Direction { READ, WRITE };

// One ReadFile or WriteFile call of at most LARGEST_TRANSFER bytes, at the
// handle's own position, or at `offset` with that position kept, as pread
// and pwrite do. A read at the end, or from a pipe whose writer is gone,
// reads 0 bytes.
ssize_t transfer(int fd, Direction direction, void* bytes, std::size_t count, std::optional<off_t> offset) {
    const HANDLE handle = win32::handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    if (offset && *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    std::optional<KeptPosition> kept;
    OVERLAPPED overlapped{};
    if (offset) {
        kept.emplace(handle);
        overlapped = at(static_cast<std::uint64_t>(*offset));
    }
    OVERLAPPED* const where = offset ? &overlapped : nullptr;
    const auto size = static_cast<DWORD>(std::min(count, LARGEST_TRANSFER));
    DWORD done = 0;
    const BOOL ok = direction == READ ? ReadFile(handle, bytes, size, &done, where)
                                      : WriteFile(handle, bytes, size, &done, where);
    if (!ok) {
        const DWORD error = GetLastError();
        if (direction == READ && (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE)) return 0;
        return win32::failWithLastError();
    }
    return static_cast<ssize_t>(done);
}

int lock(int fd, DWORD how) {
    const HANDLE handle = win32::handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED overlapped = at(LOCK_BYTE);
    if (LockFileEx(handle, how | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) return 0;
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return win32::failWithLastError();
    Sleep(LOCK_SLICE_MS);
    errno = EINTR;
    return -1;
}

}  // namespace

int openFile(const char* path, OpenFlags flags, unsigned permissions) {
    std::wstring wide;
    if (!win32::widePath(path, wide)) return -1;
    DWORD access = GENERIC_READ;
    int runtimeFlags = _O_BINARY | _O_NOINHERIT | _O_RDONLY;
    if (hasFlag(flags, OpenFlags::WRITE_ONLY)) {
        access = GENERIC_WRITE;
        runtimeFlags = _O_BINARY | _O_NOINHERIT | _O_WRONLY;
    }
    if (hasFlag(flags, OpenFlags::READ_WRITE)) {
        access = GENERIC_READ | GENERIC_WRITE;
        runtimeFlags = _O_BINARY | _O_NOINHERIT | _O_RDWR;
    }
    DWORD disposition = OPEN_EXISTING;
    if (hasFlag(flags, OpenFlags::CREATE)) disposition = hasFlag(flags, OpenFlags::EXCLUSIVE) ? CREATE_NEW : OPEN_ALWAYS;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    // Without the owner's write bit a new file is read-only, as far as
    // Windows has such a thing.
    if (hasFlag(flags, OpenFlags::CREATE) && (permissions & 0200) == 0) attributes = FILE_ATTRIBUTE_READONLY;
    // A folder opens for reading, as on POSIX systems (and then says it is
    // one); for writing it fails with EISDIR below.
    if (hasFlag(flags, OpenFlags::FOLDER) || access == GENERIC_READ) attributes |= FILE_FLAG_BACKUP_SEMANTICS;
    if (hasFlag(flags, OpenFlags::NO_FOLLOW)) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    // NO_WAIT and NO_TERMINAL ask for nothing here: opening a pipe never
    // waits for its other end, and no console is taken over by an opening.
    const HANDLE handle = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder opened as a file is refused as "access denied".
        errno = error == ERROR_ACCESS_DENIED && !hasFlag(flags, OpenFlags::FOLDER) && isFolder(wide)
                    ? EISDIR
                    : win32::errnoOf(error);
        return -1;
    }
    if (hasFlag(flags, OpenFlags::NO_FOLLOW) && isLink(handle)) {
        CloseHandle(handle);
        errno = ELOOP;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), runtimeFlags);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

int closeFile(int fd) {
    const HANDLE handle = win32::handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    // Closing lets a lock go only when the system gets round to it: it goes
    // at once here, so that the next run does not wait for nothing.
    OVERLAPPED overlapped = at(LOCK_BYTE);
    UnlockFileEx(handle, 0, 1, 0, &overlapped);
    return _close(fd);
}

ssize_t readNext(int fd, void* bytes, std::size_t count) { return transfer(fd, READ, bytes, count, std::nullopt); }

// WriteFile itself: bytes reach the file as they are, also on a descriptor
// (standard output) that the C runtime keeps in text mode for its own
// writes.
ssize_t writeNext(int fd, const void* bytes, std::size_t count) {
    return transfer(fd, WRITE, const_cast<void*>(bytes), count, std::nullopt);
}

ssize_t readAt(int fd, void* bytes, std::size_t count, off_t offset) {
    return transfer(fd, READ, bytes, count, offset);
}

ssize_t writeAt(int fd, const void* bytes, std::size_t count, off_t offset) {
    return transfer(fd, WRITE, const_cast<void*>(bytes), count, offset);
}

// A pipe has no position; a device (NUL, a console) has one when the
// system says so, as /dev/null has one and a terminal has none.
off_t seekFile(int fd, off_t offset, int whence) {
    const HANDLE handle = win32::handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_PIPE) {
        errno = ESPIPE;
        return -1;
    }
    const DWORD method = whence == SEEK_END ? FILE_END : whence == SEEK_CUR ? FILE_CURRENT : FILE_BEGIN;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(handle, distance, &position, method)) {
        if (type != FILE_TYPE_DISK) {
            errno = ESPIPE;
            return -1;
        }
        return win32::failWithLastError();
    }
    return static_cast<off_t>(position.QuadPart);
}

int truncateFile(int fd, off_t length) {
    const HANDLE handle = win32::handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) return win32::failWithLastError();
    return 0;
}

int syncFile(int fd) {
    const HANDLE handle = win32::handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    return FlushFileBuffers(handle) ? 0 : win32::failWithLastError();
}

// See the top of this file: FlushFileBuffers on each file has committed its
// name already.
int syncFolder(int fd) { return win32::handleOf(fd) == INVALID_HANDLE_VALUE ? -1 : 0; }

int lockExclusive(int fd) { return lock(fd, LOCKFILE_EXCLUSIVE_LOCK); }

int lockShared(int fd) { return lock(fd, 0); }

int copyRange(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset, std::uint64_t length,
              std::uint64_t& copied) {
    copied = 0;
    return copyRangeByReading(from, fromOffset, to, toOffset, length, copied);
}

int tryLock(int fd, bool exclusive) {
    const HANDLE handle = win32::handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED overlapped = at(LOCK_BYTE);
    if (LockFileEx(handle, (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &overlapped)) {
        return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return win32::failWithLastError();
    errno = EWOULDBLOCK;
    return -1;
}

// Reads never wait on a file opened with NO_WAIT here: nothing to clear.
int clearNoWait(int fd) { return win32::handleOf(fd) == INVALID_HANDLE_VALUE ? -1 : 0; }

}  // namespace packtools::platform
