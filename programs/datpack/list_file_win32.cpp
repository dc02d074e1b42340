// Opening a list on Windows: by the UTF-16 form of its UTF-8 name (the C
// runtime's fopen would read the name in the ANSI code page), shared with
// every other reader and writer as datpack's other opens are.
#include "list_file.h"
#include "error_text.h"
#include "wide_text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>

namespace datpack {

std::FILE* openList(const std::string& path) {
    const HANDLE handle = CreateFileW(programs::wideText(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = programs::errnoOfSystemError(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* const stream = _fdopen(fd, "rb");
    if (stream == nullptr) _close(fd);
    return stream;
}

}  // namespace datpack
