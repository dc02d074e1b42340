// Paths and names on POSIX systems: the forward slash alone separates.
#include "host_paths.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace packtools::platform {

std::size_t lastComponentStart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string folderOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string pathInFolder(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path != "/") path += '/';
    return path.append(name);
}

bool isPlainAbsolutePath(std::string_view path) {
    if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
    for (std::size_t at = 1; at <= path.size();) {
        const std::size_t next = std::min(path.find('/', at), path.size());
        const std::string_view component = path.substr(at, next - at);
        if (component.empty() || component == "." || component == "..") return false;
        at = next + 1;
    }
    return path.find('\0') == std::string_view::npos;
}

int resolvePath(const std::string& path, std::string& resolved) {
    char* const full = ::realpath(path.c_str(), nullptr);
    if (full == nullptr) return errno;
    resolved = full;
    std::free(full);
    return 0;
}

bool pathExists(const char* path) { return ::access(path, F_OK) == 0; }

int forEachNameIn(const std::string& folder, const std::function<void(const char* name)>& found) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return errno;
    while (const dirent* entry = ::readdir(listing.get())) found(entry->d_name);
    return 0;
}

int linkPath(const char* existingPath, const char* newPath) { return ::link(existingPath, newPath); }

int removePath(const char* path) { return ::unlink(path); }

// A link never replaces a name; the old name goes once the new one is there.
int movePathNoReplace(const char* from, const char* to) {
    if (::link(from, to) != 0) return -1;
    return ::unlink(from);
}

int replacePath(const char* from, const char* to) { return std::rename(from, to); }

}  // namespace packtools::platform
