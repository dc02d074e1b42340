#include "file_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace datpack {

namespace {

std::string reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Closes the descriptor however the look ends.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool identityAt(const std::string& path, FileIdentity& identity) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return true;
}

std::string examineFile(const std::string& path, std::uint64_t limit, FileIdentity& identity) {
    Descriptor file;
    // O_NONBLOCK: opening a FIFO that nobody writes must not hang the run;
    // it is refused below as not a regular file.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0) return reason("cannot open", errno);
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) return reason("cannot examine", errno);
    identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > limit) return "too large: " + std::to_string(size) + " bytes (at most " + std::to_string(limit) + ")";
    return {};
}

}  // namespace datpack
