// Named pipes in the file system, where the system has them. Windows has
// none: the cases that need one are left out there.
#pragma once

#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace testing_support {

#ifdef _WIN32
constexpr bool SYSTEM_HAS_FIFOS = false;
inline bool makeFifo(const std::string&) { return false; }
#else
constexpr bool SYSTEM_HAS_FIFOS = true;
inline bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }
#endif

}  // namespace testing_support
