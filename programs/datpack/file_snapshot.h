// Reading a file to pack, whole, and making sure the bytes read are the
// file's bytes at one moment: the one place where datpack touches the
// operating system's files itself (everything else goes through the
// library).
//
// How a change while reading is detected: the file is examined (fstat)
// before and after it is read, and the read must end exactly at the size
// the first look gave. The file is refused as changed when its size, its
// modification or status-change time (to the nanosecond where the file
// system keeps them), or its identity (device and inode) differ between
// the two looks, or when the path names another file after the read (the
// file was replaced by a rename). A writer that keeps the size and both
// times unchanged (within the file system's time granularity) cannot be
// seen; a build that rewrites its outputs changes at least the times.
//
// Only regular files are read: a pipe or a device has no size to check
// against, and a folder holds no bytes to store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The size the file at `path` has now, or 0 when it cannot be examined:
// for the progress line's total, nothing more.
std::uint64_t sizeForProgress(const std::string& path);

// Reads the whole regular file at `path` into `bytes`. Returns an empty
// string on success, otherwise the reason (without the path), such as
// "cannot open: No such file or directory" or "the file changed while it
// was read". `limit` is the largest size accepted; a larger file is refused.
// `identity` receives the file's identity.
std::string readWholeFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                          FileIdentity& identity);

}  // namespace datpack
