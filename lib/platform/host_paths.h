// Paths as this system spells them, and the operations on names.
//
// On POSIX systems only the forward slash separates components and an
// absolute path starts with one. On Windows both slashes separate them, an
// absolute path starts with a drive ("C:\") or a share ("\\server\share\"),
// and every path the library takes or gives is UTF-8, turned into the
// system's UTF-16 at each call: any name a folder can hold can be named, and
// the bytes a name has are the same on both systems.
//
// The functions that touch the file system answer as the POSIX calls do: 0,
// or -1 with errno set.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace packtools::platform {

// Where the last component of the path starts: just after its last
// separator, or 0.
std::size_t lastComponentStart(std::string_view path);

// The folder that holds the path's last component: everything before its
// last separator ("." for a bare name, the root itself for a name in it).
std::string folderOf(std::string_view path);

// The folder and a name in it, with a separator between them.
std::string pathInFolder(std::string_view folder, std::string_view name);

// An absolute path with no ".", ".." or empty components and no trailing
// separator: a path that cannot wander.
bool isPlainAbsolutePath(std::string_view path);

// The absolute path of an existing file or folder with every symbolic link
// (and on Windows every junction) resolved. 0 or an errno value.
int resolvePath(const std::string& path, std::string& resolved);

// Whether anything is at the path (a symbolic link is followed).
bool pathExists(const char* path);

// Calls `found` with each name in the folder ("." and ".." included on
// POSIX systems), in the folder's own order. 0, or an errno value when the
// folder cannot be listed.
int forEachNameIn(const std::string& folder, const std::function<void(const char* name)>& found);

// A second name for an existing file (a hard link); fails with EEXIST when
// the new name is taken, and with EPERM, EOPNOTSUPP or ENOSYS where the file
// system has no hard links.
int linkPath(const char* existingPath, const char* newPath);

// Removes the name; the file goes once no name and no descriptor is left.
int removePath(const char* path);

// Gives the file at `from` the name `to` instead, and fails with EEXIST
// when that name is taken: an existing file is never replaced. Both lie in
// the same folder.
int movePathNoReplace(const char* from, const char* to);

// Puts `from` in the place of `to` in one step: a reader of `to` sees the old
// file or the new one, never neither. Both lie in the same folder.
int replacePath(const char* from, const char* to);

}  // namespace packtools::platform
