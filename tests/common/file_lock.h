// Holds the advisory lock the library takes on an archive's files, through a
// descriptor of its own, as another program would. The lock is the platform
// layer's (flock on POSIX systems, LockFileEx on Windows): either belongs to
// the open file, not to the process, so the library's own descriptors in
// this process are kept out just as another program's are.
#pragma once

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "file_handle.h"

namespace testing_support {

class FileLock {
public:
    enum class Kind { SHARED, EXCLUSIVE };

    FileLock(const std::string& path, Kind kind)
        : fd_(packtools::platform::openFile(path.c_str(), packtools::platform::OpenFlags::READ_ONLY)) {
        EXPECT_GE(fd_, 0) << path;
        if (fd_ < 0) return;
        int locked = -1;
        do {  // a wait cut short (EINTR) is waited again
            locked = kind == Kind::SHARED ? packtools::platform::lockShared(fd_)
                                          : packtools::platform::lockExclusive(fd_);
        } while (locked != 0 && errno == EINTR);
        EXPECT_EQ(locked, 0) << path;
    }
    ~FileLock() { release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    void release() {
        if (fd_ >= 0) packtools::platform::closeFile(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

}  // namespace testing_support
