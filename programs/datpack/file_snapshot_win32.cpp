// Looking at a file to pack on Windows (see file_snapshot.h): the volume
// serial number and file index as the identity. Paths are UTF-8.
#include "file_snapshot.h"
#include "error_text.h"
#include "wide_text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cstring>

namespace datpack {

namespace {

struct Look {
    FileIdentity identity;
    std::uint64_t size = 0;
    bool regular = false;
};

// The reason in the C runtime's words, the ones the other programs print
// on every system ("No such file or directory"), whatever the language of
// the system's own messages; a file that another program holds open is
// said to be in use (see error_text.h).
std::string reason(const char* what, DWORD error) {
    return std::string(what) + ": " + programs::errorText(programs::errnoOfSystemError(error));
}

bool look(HANDLE file, Look& result) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return false;
    result.identity = {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    result.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    result.regular = GetFileType(file) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return true;
}

HANDLE openForLooking(const std::string& path, DWORD access) {
    return CreateFileW(programs::wideText(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Closes the handle however the look ends.
struct Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

}  // namespace

bool identityAt(const std::string& path, FileIdentity& identity) {
    Handle file{openForLooking(path, FILE_READ_ATTRIBUTES)};
    Look now;
    if (file.handle == INVALID_HANDLE_VALUE || !look(file.handle, now)) return false;
    identity = now.identity;
    return true;
}

std::string examineFile(const std::string& path, std::uint64_t limit, FileIdentity& identity) {
    Handle file{openForLooking(path, GENERIC_READ)};
    if (file.handle == INVALID_HANDLE_VALUE) return reason("cannot open", GetLastError());
    Look now;
    if (!look(file.handle, now)) return reason("cannot examine", GetLastError());
    identity = now.identity;
    if (!now.regular) return "not a regular file";
    if (now.size > limit) return "too large: " + std::to_string(now.size) + " bytes (at most " + std::to_string(limit) + ")";
    return {};
}

}  // namespace datpack
