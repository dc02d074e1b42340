// Looking at a file to pack before the archive is touched: the one place
// where datpack examines the operating system's files itself (reading and
// storing them is the library's, which refuses a file that changes while
// it is stored).
//
// Only regular files are stored: a pipe or a device has no size to check
// against, and a folder holds no bytes to store.
#pragma once

#include <cstdint>
#include <string>

namespace datpack {

// Which file a path leads to: equal for two paths of one file (hard links,
// symbolic links, "./x" and "x").
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`; false when it cannot be examined.
bool identityAt(const std::string& path, FileIdentity& identity);

// Opens the file at `path` for reading and examines it, without reading:
// an empty string when it is a regular file of at most `limit` bytes,
// otherwise the reason (without the path), such as "cannot open: No such
// file or directory" or "not a regular file". `identity` receives the
// file's identity.
std::string examineFile(const std::string& path, std::uint64_t limit, FileIdentity& identity);

}  // namespace datpack
