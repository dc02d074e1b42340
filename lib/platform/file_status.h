// What kind of file a descriptor or a path leads to, its length and its
// identity: the pair of numbers that tells one file from every other on the
// machine, however it is reached (a device and an inode on POSIX systems, a
// volume serial number and a file index on Windows).
#pragma once

#include <cstdint>

namespace packtools::platform {

enum class FileKind { REGULAR, FOLDER, PIPE, SOCKET, DEVICE, SYMBOLIC_LINK, OTHER };

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
    FileKind kind = FileKind::OTHER;
    std::uint64_t size = 0;   // in bytes, for a regular file
    FileIdentity identity;
    std::uint64_t links = 0;  // names the file has; 0 once the last was removed
    // When the contents were last written, and when the file (contents, name
    // or attributes) last changed, in the system's own units: only ever
    // compared with another reading of the same file.
    std::int64_t modified = 0;
    std::int64_t changed = 0;
};

// 0, or -1 with errno set, as the POSIX calls answer.
int fileStatus(int fd, FileStatus& status);

// Whether a symbolic link as the path's last component is followed.
enum class Links { FOLLOW, DO_NOT_FOLLOW };
int pathStatus(const char* path, FileStatus& status, Links links = Links::FOLLOW);

}  // namespace packtools::platform
