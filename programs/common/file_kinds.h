// What a path names, and making a folder: the two questions datinfo asks the
// file system itself before it writes into a folder.
#pragma once

#include <string>

namespace programs {

enum class PathKind { MISSING, FOLDER, REGULAR, SYMBOLIC_LINK, OTHER, UNKNOWN };

// What is at the path, without following a symbolic link when `follow` is
// false; UNKNOWN (with errno set) when it cannot be told.
PathKind pathKind(const std::string& path, bool follow);

// Creates the folder (with the permissions a new folder gets); 0, or -1
// with errno set.
int makeFolder(const std::string& path);

}  // namespace programs
