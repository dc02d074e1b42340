// The text of an errno value, and the values that some systems lack.
#pragma once

#include <cerrno>
#include <string>

// A file that went away while the run waited for it; the Windows C runtime
// has no such value, and the library needs one.
#ifndef ESTALE
#define ESTALE 1001
#endif

namespace packtools::platform {

// A file that another program holds open and shares with nobody: Windows'
// sharing and lock violations, which its C runtime calls "Permission
// denied" although the file may be used once that program lets go of it.
// POSIX systems refuse no open for that reason. Read wherever EACCES is:
// a refusal to use the file now.
inline constexpr int FILE_IN_USE = 1002;

// What the C library says of the errno value, as strerror does; on Windows
// also for the values its C runtime has no text for.
std::string errorText(int error);

}  // namespace packtools::platform
