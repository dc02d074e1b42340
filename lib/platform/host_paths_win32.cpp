// Paths and names on Windows: both slashes separate components, a drive
// ("C:") or a share ("\\server\share") starts an absolute path, and every
// path is UTF-8 on the library's side (see host_paths.h).
//
// Paths go to the system as they are: the library adds no "\\?\" prefix,
// so a path longer than MAX_PATH (260 characters) works only where the
// system allows long paths.
#include "host_paths.h"

#include <cerrno>
#include <vector>

#include "win32_support.h"

namespace packtools::platform {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// "C:" and the like: a drive, with or without the root after it.
bool startsWithDrive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

}  // namespace

std::size_t lastComponentStart(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string_view::npos) return separator + 1;
    return startsWithDrive(path) ? 2 : 0;
}

std::string folderOf(std::string_view path) {
    const std::size_t start = lastComponentStart(path);
    if (start == 0) return ".";
    // The root keeps its separator ("\" and "C:\"), a bare drive stays "C:"
    // (the current folder of that drive).
    if (start == 1 || (start == 3 && startsWithDrive(path))) return std::string(path.substr(0, start));
    if (start == 2 && startsWithDrive(path) && !isSeparator(path[1])) return std::string(path.substr(0, 2));
    return std::string(path.substr(0, start - 1));
}

std::string pathInFolder(std::string_view folder, std::string_view name) {
    std::string path(folder);
    const bool bareDrive = folder.size() == 2 && startsWithDrive(folder);
    if (!path.empty() && !isSeparator(path.back()) && !bareDrive) path += '\\';
    return path.append(name);
}

bool isPlainAbsolutePath(std::string_view path) {
    std::size_t at = 0;
    if (startsWithDrive(path) && path.size() > 3 && path[2] == '\\') {
        at = 3;
    } else if (path.size() > 2 && path[0] == '\\' && path[1] == '\\') {
        // A share: \\server\share\ and then the components.
        const std::size_t server = path.find('\\', 2);
        if (server == std::string_view::npos || server == 2) return false;
        const std::size_t share = path.find('\\', server + 1);
        if (share == std::string_view::npos || share == server + 1) return false;
        at = share + 1;
    } else {
        return false;
    }
    if (at >= path.size() || path.back() == '\\') return false;
    while (at <= path.size()) {
        const std::size_t next = std::min(path.find('\\', at), path.size());
        const std::string_view component = path.substr(at, next - at);
        // A colon past the drive names a stream of a file, a slash is a
        // second spelling of the separator: neither is plain.
        if (component.empty() || component == "." || component == ".." ||
            component.find_first_of(":/") != std::string_view::npos) {
            return false;
        }
        at = next + 1;
    }
    return path.find('\0') == std::string_view::npos;
}

int resolvePath(const std::string& path, std::string& resolved) {
    std::wstring wide;
    if (!win32::widePath(path, wide)) return errno;
    const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return win32::errnoOf(GetLastError());
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = 0;
    for (;;) {
        length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length < buffer.size()) break;
        buffer.resize(length + 1);
    }
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (length == 0) return win32::errnoOf(error);
    std::wstring_view full(buffer.data(), length);
    // The system answers in its own spelling: \\?\C:\... or \\?\UNC\server\share\...
    std::wstring plain;
    if (full.substr(0, 8) == L"\\\\?\\UNC\\") {
        plain = L"\\\\" + std::wstring(full.substr(8));
    } else if (full.substr(0, 4) == L"\\\\?\\") {
        plain = std::wstring(full.substr(4));
    } else {
        plain = std::wstring(full);
    }
    resolved = win32::utf8Of(plain);
    return 0;
}

bool pathExists(const char* path) {
    std::wstring wide;
    return win32::widePath(path, wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int forEachNameIn(const std::string& folder, const std::function<void(const char* name)>& found) {
    std::wstring pattern;
    if (!win32::widePath(pathInFolder(folder, "*"), pattern)) return errno;
    WIN32_FIND_DATAW entry{};
    const HANDLE listing = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : win32::errnoOf(error);
    }
    do {
        found(win32::utf8Of(entry.cFileName).c_str());
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
    return 0;
}

int linkPath(const char* existingPath, const char* newPath) {
    std::wstring existing;
    std::wstring added;
    if (!win32::widePath(existingPath, existing) || !win32::widePath(newPath, added)) return -1;
    return CreateHardLinkW(added.c_str(), existing.c_str(), nullptr) ? 0 : win32::failWithLastError();
}

// The name goes at once, as unlink's does, also while the file is open:
// Windows' classic deletion only marks an open file, whose name then stays
// until its last handle closes, so that a run waiting for the lock of an
// archive file that another run removed would find it still there. Where
// the system has no such deletion (before Windows 10, on FAT, under Wine)
// the classic one is all there is, and FileStatus reports a marked file as
// one without names.
int removePath(const char* path) {
    std::wstring wide;
    if (!win32::widePath(path, wide)) return -1;
    const HANDLE handle = CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return win32::failWithLastError();
    // FileDispositionInfoEx and its flags (Windows 10), which the headers
    // offer only to programs built for that version alone.
    constexpr auto DISPOSITION_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    struct {
        DWORD Flags;
    } now{0x1 | 0x2 | 0x10};  // delete, POSIX semantics, even when read-only
    FILE_DISPOSITION_INFO classic{};
    classic.DeleteFile = TRUE;
    const bool removed = SetFileInformationByHandle(handle, DISPOSITION_EX, &now, sizeof now) ||
                         SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof classic);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (removed) return 0;
    errno = win32::errnoOf(error);
    return -1;
}

int movePathNoReplace(const char* from, const char* to) {
    std::wstring source;
    std::wstring target;
    if (!win32::widePath(from, source) || !win32::widePath(to, target)) return -1;
    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : win32::failWithLastError();
}

// MOVEFILE_WRITE_THROUGH: the call returns once the new name is on stable
// storage, as a rename and the sync of its folder do on POSIX systems.
int replacePath(const char* from, const char* to) {
    std::wstring source;
    std::wstring target;
    if (!win32::widePath(from, source) || !win32::widePath(to, target)) return -1;
    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : win32::failWithLastError();
}

}  // namespace packtools::platform
