// Reading a file to pack on Windows (see file_snapshot.h): the same two
// looks around the read, with Windows' own names for what they compare: the
// volume serial number and file index as the identity, the size, and the
// last-write and change times (100 ns steps). Paths are UTF-8.
#include "file_snapshot.h"
#include "wide_text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>

namespace datpack {

namespace {

struct Look {
    FileIdentity identity;
    std::uint64_t size = 0;
    bool regular = false;
    LARGE_INTEGER written{};
    LARGE_INTEGER changed{};
};

// The system's message for the error, as one line.
std::string reason(const char* what, DWORD error) {
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "error " + std::to_string(error);
    return std::string(what) + ": " + message;
}

bool look(HANDLE file, Look& result) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (!GetFileInformationByHandle(file, &info) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) {
        return false;
    }
    result.identity = {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    result.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    result.regular = GetFileType(file) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    result.written = times.LastWriteTime;
    result.changed = times.ChangeTime;
    return true;
}

bool sameLook(const Look& before, const Look& after) {
    return before.identity == after.identity && before.size == after.size &&
           before.written.QuadPart == after.written.QuadPart && before.changed.QuadPart == after.changed.QuadPart;
}

HANDLE openForLooking(const std::string& path, DWORD access) {
    return CreateFileW(programs::wideText(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Closes the handle however the read ends.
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

std::uint64_t sizeForProgress(const std::string& path) {
    Handle file{openForLooking(path, FILE_READ_ATTRIBUTES)};
    Look now;
    if (file.handle == INVALID_HANDLE_VALUE || !look(file.handle, now) || !now.regular) return 0;
    return now.size;
}

std::string readWholeFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                          FileIdentity& identity) {
    bytes.clear();
    Handle file{openForLooking(path, GENERIC_READ)};
    if (file.handle == INVALID_HANDLE_VALUE) return reason("cannot open", GetLastError());
    Look before;
    if (!look(file.handle, before)) return reason("cannot examine", GetLastError());
    identity = before.identity;
    if (!before.regular) return "not a regular file";
    const std::uint64_t size = before.size;
    if (size > limit) return "too large: " + std::to_string(size) + " bytes (at most " + std::to_string(limit) + ")";
    bytes.resize(static_cast<std::size_t>(size));
    std::uint64_t done = 0;
    while (done < size) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(size - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file.handle, bytes.data() + done, wanted, &got, nullptr)) {
            return reason("read failed", GetLastError());
        }
        if (got == 0) return "the file changed while it was read (it shrank)";
        done += got;
    }
    std::uint8_t more = 0;
    DWORD extra = 0;
    if (!ReadFile(file.handle, &more, 1, &extra, nullptr) && GetLastError() != ERROR_HANDLE_EOF) {
        return reason("read failed", GetLastError());
    }
    if (extra > 0) return "the file changed while it was read (it grew)";
    Look after;
    if (!look(file.handle, after)) return reason("cannot examine", GetLastError());
    FileIdentity named;
    if (!sameLook(before, after) || !identityAt(path, named) || named != before.identity) {
        return "the file changed while it was read";
    }
    return {};
}

}  // namespace datpack
