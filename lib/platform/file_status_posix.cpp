// What fstat, stat and lstat say, as a FileStatus.
#include "file_status.h"

#include <sys/stat.h>

namespace packtools::platform {

namespace {

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::REGULAR;
    if (S_ISDIR(mode)) return FileKind::FOLDER;
    if (S_ISFIFO(mode)) return FileKind::PIPE;
    if (S_ISSOCK(mode)) return FileKind::SOCKET;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::DEVICE;
    if (S_ISLNK(mode)) return FileKind::SYMBOLIC_LINK;
    return FileKind::OTHER;
}

void fill(const struct stat& info, FileStatus& status) {
    status.kind = kindOf(info.st_mode);
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    status.links = static_cast<std::uint64_t>(info.st_nlink);
    status.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    status.changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

}  // namespace

int fileStatus(int fd, FileStatus& status) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return -1;
    fill(info, status);
    return 0;
}

int pathStatus(const char* path, FileStatus& status, Links links) {
    struct stat info {};
    if ((links == Links::FOLLOW ? ::stat(path, &info) : ::lstat(path, &info)) != 0) return -1;
    fill(info, status);
    return 0;
}

}  // namespace packtools::platform
