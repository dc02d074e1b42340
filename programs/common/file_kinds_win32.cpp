// What a path names on Windows, from its attributes; names are UTF-8 (see
// arguments.h).
#include "file_kinds.h"
#include "error_text.h"
#include "utf8_text.h"
#include "wide_text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace programs {

namespace {

// A character Windows refuses in a file name.
bool refusedInNames(char c) {
    return static_cast<unsigned char>(c) < 0x20 || (c != '\0' && std::strchr("<>:\"|?*", c) != nullptr);
}

// Whether the name opens a device: CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM0 to COM9 and LPT0 to LPT9 (also with a superscript 1, 2 or 3), in any
// case, alone or before a dot, with spaces after them ignored.
bool isDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper(stem);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$") {
        return true;
    }
    const std::string_view prefix = std::string_view(upper).substr(0, 3);
    if (prefix != "COM" && prefix != "LPT") return false;
    const std::string_view number = std::string_view(upper).substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
        return ENOSPC;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return FILE_IN_USE;
    default:
        return EIO;
    }
}

}  // namespace

// A symbolic link or a junction counts as a link only when it is not to be
// followed; followed, it is what it leads to.
PathKind pathKind(const std::string& path, bool follow) {
    const std::wstring name = wideText(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        errno = errnoOf(error);
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::MISSING : PathKind::UNKNOWN;
    }
    if (!follow && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW(name.c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            if (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT) {
                return PathKind::SYMBOLIC_LINK;
            }
        }
    }
    if (follow && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // What the link leads to.
        const HANDLE target = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (target == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            errno = errnoOf(error);
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::MISSING
                                                                                  : PathKind::UNKNOWN;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = GetFileInformationByHandle(target, &info);
        CloseHandle(target);
        if (known) data.dwFileAttributes = info.dwFileAttributes;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::FOLDER;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::OTHER;
    return PathKind::REGULAR;
}

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

std::string pathInFolder(const std::string& folder, const std::string& name) {
    // A bare drive ("C:") names its current folder: nothing goes between.
    const bool bareDrive = folder.size() == 2 && folder[1] == ':';
    return folder.empty() || isPathSeparator(folder.back()) || bareDrive ? folder + name : folder + "\\" + name;
}

int makeFolder(const std::string& path) {
    if (CreateDirectoryW(wideText(path).c_str(), nullptr)) return 0;
    errno = errnoOf(GetLastError());
    return -1;
}

bool keepsFileName(std::string_view name) {
    if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
    for (const char c : name) {
        if (refusedInNames(c)) return false;
    }
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = utf8SequenceAt(name.substr(i));
        if (length == 0) return false;
        i += length;
    }
    return !isDeviceName(name);
}

std::string keptFileName(std::string name) {
    for (char& c : name) {
        if (refusedInNames(c)) c = '_';
    }
    // A byte that is no part of a well-formed character (a name cut to 12
    // bytes inside one, say) becomes "_".
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = utf8SequenceAt(std::string_view(name).substr(i));
        if (length == 0) name[i++] = '_';
        i += length;
    }
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.back() = '_';
    if (isDeviceName(name)) name = "_" + name;
    return name;
}

// Upper case as the system's own table has it; bytes that are not UTF-8
// become U+FFFD on the way, as they do in the file name itself.
std::string fileNameKey(std::string_view name) {
    std::wstring text = wideText(name);
    if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return utf8Text(text);
}

}  // namespace programs
