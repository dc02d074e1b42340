#include "file_kinds.h"

#include <sys/stat.h>

#include <cerrno>

namespace programs {

PathKind pathKind(const std::string& path, bool follow) {
    struct stat status {};
    if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) {
        return errno == ENOENT ? PathKind::MISSING : PathKind::UNKNOWN;
    }
    if (S_ISDIR(status.st_mode)) return PathKind::FOLDER;
    if (S_ISREG(status.st_mode)) return PathKind::REGULAR;
    if (S_ISLNK(status.st_mode)) return PathKind::SYMBOLIC_LINK;
    return PathKind::OTHER;
}

int makeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0777); }

bool isPathSeparator(char c) { return c == '/'; }

std::string pathInFolder(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool keepsFileName(std::string_view) { return true; }

std::string keptFileName(std::string name) { return name; }

std::string fileNameKey(std::string_view name) { return std::string(name); }

}  // namespace programs
