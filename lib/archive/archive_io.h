// The file operations of an append, behind one small seam.
//
// ArchiveIo's virtual functions are thin wrappers of the platform layer's
// file calls (lib/platform: the POSIX calls themselves, or their Win32
// counterparts); the program uses the class as it is. A test derives from it and overrides one
// call to make it fail on demand (the third write of a run hits a full disk,
// say), which is how every failure path of an append is exercised. Nothing in
// the seam is armed in a normal run: there is no switch, only a subclass.
//
// ArchiveFile is a descriptor opened through an ArchiveIo, with reads and
// writes at absolute 64-bit offsets that either move every byte asked for or
// report why not. Results are 0 or an errno value, never exceptions.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "file_handle.h"
#include "file_status.h"
#include "system_errors.h"

namespace datappend {

using packtools::platform::FileKind;
using packtools::platform::FileStatus;
using packtools::platform::OpenFlags;

class ArchiveIo {
public:
    virtual ~ArchiveIo() = default;

    virtual int openFile(const char* path, OpenFlags flags, unsigned permissions);
    virtual int closeFile(int fd);
    virtual int fileStatus(int fd, FileStatus* status);
    // Follows a symbolic link.
    virtual int pathStatus(const char* path, FileStatus* status);
    virtual off_t seekFile(int fd, off_t offset, int whence);
    virtual ssize_t readNext(int fd, void* bytes, std::size_t count);
    virtual ssize_t readAt(int fd, void* bytes, std::size_t count, off_t offset);
    virtual ssize_t writeAt(int fd, const void* bytes, std::size_t count, off_t offset);
    virtual int truncateFile(int fd, off_t length);
    // The exclusive lock an append takes, the shared one a reader takes,
    // without waiting: -1 with EWOULDBLOCK while another holds the file
    // (ArchiveFile's lockExclusive and lockShared wait by trying again).
    virtual int tryLockFile(int fd, bool exclusive);
    // How much longer a wait for a lock may last, in milliseconds; negative
    // for no limit (the default). Asked each time a wait begins.
    virtual long lockTimeoutMs();
    // Told when a wait for the lock of the file at `path` has lasted a
    // second: another program is using the archive. The default says
    // nothing.
    virtual void waitingForLock(const std::string& path);
    // A file's bytes and length, and a folder's names, made durable.
    virtual int syncFile(int fd);
    virtual int syncFolder(int fd);
    virtual int linkFile(const char* existingPath, const char* newPath);
    // Puts the file at `from` in the place of `to` in one step (same folder).
    virtual int replaceFile(const char* from, const char* to);
    virtual int removeFile(const char* path);
    // The signal (SIGINT, SIGTERM, SIGHUP) that asked the run to stop, or 0.
    // An append looks at it at each safe point, and a wait for a lock or a
    // read that the signal interrupted ends with EINTR. The library holds no
    // signal state of its own: this one never asks to stop, and the C API's
    // subclass asks the caller's interrupt check instead.
    virtual int pendingInterrupt();
};

// A read that found the end of the file before the bytes it needed: not an
// errno value, since the read itself succeeded.
inline constexpr int END_OF_FILE = -1;
// A pipe or a socket as the file to add: it has no length to measure.
inline constexpr int NO_LENGTH = -2;
// A lock that another program held for longer than the run may wait.
inline constexpr int LOCK_TIMED_OUT = -3;

// The text for a result of ArchiveFile's operations (an errno or END_OF_FILE).
std::string describeError(int error);

class ArchiveFile {
public:
    explicit ArchiveFile(ArchiveIo& io) : io_(io) {}
    ~ArchiveFile() { close(); }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // Opens the file; 0 or the errno of the failure.
    int open(const std::string& path, OpenFlags flags, unsigned permissions = 0666);
    // Closes the descriptor if one is open; 0 or the errno of the failure.
    int close();
    bool isOpen() const { return fd_ >= 0; }
    ArchiveIo& io() const { return io_; }
    int descriptor() const { return fd_; }

    int status(FileStatus& out) const;
    // The file's length, measured as the archive always has: by seeking to
    // the end and back to the start. Works for devices as well as files.
    int measure(std::uint64_t& length) const;

    int readExactAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const;
    // Reads up to bytes.size() bytes from the current position; count is what
    // arrived, 0 only at the end of the file.
    int readSome(std::span<std::uint8_t> bytes, std::size_t& count) const;
    int writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;
    int truncate(std::uint64_t length) const;
    // Flushes the file's bytes and length to stable storage.
    int sync() const;
    // Makes reads wait for data again after an opening with NO_WAIT.
    int clearNonBlocking() const;
    // Block until this process holds the exclusive (or shared) advisory lock
    // on the file; EINTR when a signal asked the run to stop meanwhile, and
    // LOCK_TIMED_OUT when the io's lock timeout ran out first.
    int lockExclusive() const;
    int lockShared() const;

private:
    int waitForLock(bool exclusive) const;

    ArchiveIo& io_;
    int fd_ = -1;
    std::string path_;  // as opened, for the io's waitingForLock
};

// The host folder that holds path (everything up to its last separator, or
// "."), for syncing the names in it.
std::string folderOf(const std::string& path);

// Makes the names in path's folder durable: a file created or removed there.
int syncFolderOf(ArchiveIo& io, const std::string& path);

}  // namespace datappend
