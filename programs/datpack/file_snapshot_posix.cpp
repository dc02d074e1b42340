#include "file_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace datpack {

namespace {

bool sameLook(const struct stat& before, const struct stat& after) {
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size &&
           before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
           before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

std::string reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Closes the descriptor however the read ends.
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

std::uint64_t sizeForProgress(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

std::string readWholeFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                          FileIdentity& identity) {
    bytes.clear();
    Descriptor file;
    // O_NONBLOCK: opening a FIFO that nobody writes must not hang the run;
    // it is refused below as not a regular file.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0) return reason("cannot open", errno);
    struct stat before {};
    if (::fstat(file.fd, &before) != 0) return reason("cannot examine", errno);
    identity = {static_cast<std::uint64_t>(before.st_dev), static_cast<std::uint64_t>(before.st_ino)};
    if (!S_ISREG(before.st_mode)) return "not a regular file";
    const auto size = static_cast<std::uint64_t>(before.st_size);
    if (size > limit) return "too large: " + std::to_string(size) + " bytes (at most " + std::to_string(limit) + ")";
    bytes.resize(static_cast<std::size_t>(size));
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(file.fd, bytes.data() + done, static_cast<std::size_t>(size - done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return reason("read failed", errno);
        }
        if (got == 0) return "the file changed while it was read (it shrank)";
        done += static_cast<std::uint64_t>(got);
    }
    std::uint8_t more = 0;
    ssize_t extra = 0;
    while ((extra = ::read(file.fd, &more, 1)) < 0 && errno == EINTR) {
    }
    if (extra < 0) return reason("read failed", errno);
    if (extra > 0) return "the file changed while it was read (it grew)";
    struct stat after {};
    if (::fstat(file.fd, &after) != 0) return reason("cannot examine", errno);
    struct stat named {};
    if (!sameLook(before, after) || ::stat(path.c_str(), &named) != 0 || named.st_dev != before.st_dev ||
        named.st_ino != before.st_ino) {
        return "the file changed while it was read";
    }
    return {};
}

}  // namespace datpack
