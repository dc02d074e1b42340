// Files as the library opens them: a descriptor with reads and writes at
// 64-bit offsets, its length, durable writes and advisory locks.
//
// Every function here answers as the POSIX calls do: a result of -1 (or a
// negative count) means failure, and errno says why. The POSIX version is
// those very calls, one system call each, so a run makes the same calls in
// the same order it always did. The Windows version (file_handle_win32.cpp)
// gives each call its Win32 counterpart behind a C runtime descriptor, and
// errno the nearest POSIX meaning of the system's error; paths are UTF-8
// there (see host_paths.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace packtools::platform {

static_assert(sizeof(off_t) == 8, "file offsets must be 64 bits wide");

// What an opening asks for. READ_ONLY, WRITE_ONLY and READ_WRITE say how;
// the others add to that with |.
enum class OpenFlags : unsigned {
    READ_ONLY = 0,
    WRITE_ONLY = 1u << 0,
    READ_WRITE = 1u << 1,
    CREATE = 1u << 2,       // create a missing file (with the permissions given)
    EXCLUSIVE = 1u << 3,    // with CREATE: fail with EEXIST when the name is taken
    NO_FOLLOW = 1u << 4,    // fail with ELOOP when the name is a symbolic link
    NO_WAIT = 1u << 5,      // a FIFO opens without waiting for a writer, and reads
                            // do not wait either until clearNoWait
    NO_TERMINAL = 1u << 6,  // a terminal never becomes the controlling one
    FOLDER = 1u << 7,       // a folder, opened only to make its names durable
};

constexpr OpenFlags operator|(OpenFlags a, OpenFlags b) {
    return static_cast<OpenFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool hasFlag(OpenFlags flags, OpenFlags flag) {
    return (static_cast<unsigned>(flags) & static_cast<unsigned>(flag)) != 0;
}

// Opens the file; the descriptor is never inherited by programs this process
// starts. permissions are the mode bits of a file that CREATE makes (the
// umask applies; Windows has none of them).
int openFile(const char* path, OpenFlags flags, unsigned permissions = 0666);
int closeFile(int fd);

// Reads from the descriptor's own position, which moves on.
ssize_t readNext(int fd, void* bytes, std::size_t count);
// Writes at the descriptor's own position, which moves on.
ssize_t writeNext(int fd, const void* bytes, std::size_t count);
// Positioned reads and writes: the descriptor's own position stays.
ssize_t readAt(int fd, void* bytes, std::size_t count, off_t offset);
ssize_t writeAt(int fd, const void* bytes, std::size_t count, off_t offset);
// Moves the descriptor's position (SEEK_SET, SEEK_CUR, SEEK_END); the new one.
off_t seekFile(int fd, off_t offset, int whence);
int truncateFile(int fd, off_t length);

// Flushes the file's bytes and length to stable storage.
int syncFile(int fd);
// Makes the names in the folder (opened with FOLDER) durable: files created
// or removed there.
int syncFolder(int fd);

// Waits until this descriptor holds the exclusive (or shared) advisory lock
// of the whole file. Other descriptors' locks exclude it, even in the same
// process; closing the descriptor lets it go. A wait that a signal, or on
// Windows a slice of the wait, cut short fails with EINTR: the caller looks
// whether it should stop and otherwise calls again.
int lockExclusive(int fd);
int lockShared(int fd);
// Takes the lock only if it is free now: 0, or -1 with errno EWOULDBLOCK
// when another descriptor holds a lock that excludes it.
int tryLock(int fd, bool exclusive);

// Copies `length` bytes from offset `fromOffset` of `from` to offset
// `toOffset` of `to`, inside the kernel where it can (a file system that
// shares blocks between files may copy none at all), else through a buffer.
// Ends early only at the end of `from`: `copied` says how many bytes moved.
// 0, or -1 with errno set.
int copyRange(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset, std::uint64_t length,
              std::uint64_t& copied);

// Reads wait for data again after an opening with NO_WAIT.
int clearNoWait(int fd);

}  // namespace packtools::platform
