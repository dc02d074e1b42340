// A file's kind, length and identity on Windows. The identity is the volume
// serial number and the 64-bit file index, which NTFS and FAT keep for as
// long as the file exists (ReFS has 128-bit indexes; their low half is
// taken).
#include "file_status.h"

#include <cerrno>

#include "win32_support.h"

namespace packtools::platform {

namespace {

int statusOf(HANDLE handle, FileStatus& status) {
    switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
        status = FileStatus{FileKind::DEVICE, 0, {}, 1};
        return 0;
    case FILE_TYPE_PIPE:
        status = FileStatus{FileKind::PIPE, 0, {}, 1};
        return 0;
    case FILE_TYPE_DISK:
        break;
    default:
        if (GetLastError() != NO_ERROR) return win32::failWithLastError();
        status = FileStatus{FileKind::OTHER, 0, {}, 1};
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return win32::failWithLastError();
    status.kind = FileKind::REGULAR;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) status.kind = FileKind::FOLDER;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Only links and junctions count as links: other reparse points
        // (files kept in the cloud, deduplicated ones) are files.
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
            (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT)) {
            status.kind = FileKind::SYMBOLIC_LINK;
        }
    }
    status.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    status.identity = {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    status.links = info.nNumberOfLinks;
    status.modified = static_cast<std::int64_t>(std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                                                info.ftLastWriteTime.dwLowDateTime);
    FILE_BASIC_INFO basic{};
    status.changed = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
                         ? basic.ChangeTime.QuadPart
                         : status.modified;
    // A file whose removal waits for its handles to close has no name left
    // for anyone to open.
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) && standard.DeletePending) {
        status.links = 0;
    }
    return 0;
}

}  // namespace

int fileStatus(int fd, FileStatus& status) {
    const HANDLE handle = win32::handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    return statusOf(handle, status);
}

int pathStatus(const char* path, FileStatus& status, Links links) {
    std::wstring wide;
    if (!win32::widePath(path, wide)) return -1;
    // Attributes only: a file that others hold open without sharing can be
    // examined all the same, and a folder opens too.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (links == Links::DO_NOT_FOLLOW) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return win32::failWithLastError();
    const int result = statusOf(handle, status);
    CloseHandle(handle);
    return result;
}

}  // namespace packtools::platform
