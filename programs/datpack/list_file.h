// Opening a list of paths (-T) by its name, which is UTF-8 like every path
// the programs take: on Windows through the system's UTF-16 calls, so that a
// list whose name is not ASCII opens too.
#pragma once

#include <cstdio>
#include <string>

namespace datpack {

// The list opened for reading bytes; nullptr with errno set (to
// programs::FILE_IN_USE for a list that another program holds open) when it
// cannot be opened.
std::FILE* openList(const std::string& path);

}  // namespace datpack
