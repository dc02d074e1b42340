/*
 * Converts paths between UTF-8 and UTF-16, and system error codes to errno values, for the Win32
 * platform files. Each text conversion measures its result with a first call of the system's
 * converter and fills it with a second. widePath reports a failure through errno and a false
 * result, as POSIX-style callers expect. failWithLastError and handleOf set errno the same way,
 * the first through errnoOf's table.
 */
#include "win32_support.h"
#include "system_errors.h"

#include <io.h>

#include <cerrno>
#include <climits>

namespace packtools::platform::win32 {

bool widePath(std::string_view path, std::wstring& wide) {
    wide.clear();
    // An empty path converts to an empty string without calling the converter.
    if (path.empty()) return true;
    // The converter takes an int length, so longer input is refused before the cast.
    if (path.size() > INT_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    const int length = static_cast<int>(path.size());
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
    // With MB_ERR_INVALID_CHARS, the measuring call returns 0 on invalid UTF-8, which is reported
    // as EILSEQ.
    if (needed <= 0) {
        errno = EILSEQ;
        return false;
    }
    wide.resize(static_cast<std::size_t>(needed));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, wide.data(), needed);
    // A NUL inside the path would cut it short at the system's side.
    if (wide.find(L'\0') != std::wstring::npos) {
        errno = EINVAL;
        return false;
    }
    return true;
}

std::string utf8Of(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int length = static_cast<int>(wide.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    // A failed measurement yields an empty string rather than an error.
    std::string text(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), needed, nullptr, nullptr);
    return text;
}

int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        // FILE_IN_USE rather than EACCES, so the text can say that the file is held rather than
        // forbidden.
        return FILE_IN_USE;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_INVALID_FUNCTION:
        return ENOSYS;
    case ERROR_NOT_SUPPORTED:
        return EOPNOTSUPP;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_NO_UNICODE_TRANSLATION:
        return EILSEQ;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_BROKEN_PIPE:
        return EPIPE;
    // Any code not listed becomes EIO.
    default:
        return EIO;
    }
}

int failWithLastError() {
    errno = errnoOf(GetLastError());
    return -1;
}

HANDLE handleOf(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // For a bad descriptor, _get_osfhandle returns -1, which casts to INVALID_HANDLE_VALUE.
    if (handle == INVALID_HANDLE_VALUE) errno = EBADF;
    return handle;
}

}  // namespace packtools::platform::win32
