// What the Win32 files of the platform layer share: UTF-8 paths turned into
// the UTF-16 that the system's calls take, and the system's error codes
// turned into errno values. Windows builds only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace packtools::platform::win32 {

// The UTF-16 form of a UTF-8 path. False, with errno set to EILSEQ, when the
// bytes are not UTF-8: such a name cannot exist on this system.
bool widePath(std::string_view path, std::wstring& wide);

// The UTF-8 form of a UTF-16 text from the system.
std::string utf8Of(std::wstring_view wide);

// The errno value nearest to a system error code.
int errnoOf(DWORD error);

// Sets errno from GetLastError() and returns -1, as a failed POSIX call does.
int failWithLastError();

// The handle behind a C runtime descriptor; INVALID_HANDLE_VALUE with errno
// set to EBADF when there is none.
HANDLE handleOf(int fd);

}  // namespace packtools::platform::win32
