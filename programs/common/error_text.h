// The reason a call on a file failed, in the words the programs print.
#pragma once

#include <string>

namespace programs {

// An errno value of the programs' own for a file that another program holds
// open and shares with nobody: on Windows, a sharing or lock violation,
// which the C runtime calls "Permission denied" although permissions have
// nothing to do with it and the file can be used once that program lets go
// of it. POSIX systems refuse no open for that reason, so it is never seen
// there. Above every value the C libraries use.
inline constexpr int FILE_IN_USE = 0x4955;

// The text of an errno value: strerror's, and for FILE_IN_USE
// "File is in use by another program", the words the library uses for the
// files it opens itself.
std::string errorText(int error);

// Windows only: the errno value of a system error code (GetLastError()),
// as datpack reports a file it cannot open: FILE_IN_USE for a sharing or
// lock violation, EIO for a code with no nearer value.
int errnoOfSystemError(unsigned long error);

}  // namespace programs
