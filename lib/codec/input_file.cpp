#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlex {

namespace {

std::string withError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

InputFile::~InputFile() { close(); }

void InputFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<InputProblem> InputFile::open(const char* path) {
    // A pipe or socket cannot be measured, and opening a pipe could block.
    struct stat info {};
    if (stat(path, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
        return InputProblem{false, "cannot seek in this file"};
    }
    fd_ = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return InputProblem{true, std::strerror(errno)};
    if (fstat(fd_, &info) != 0) return InputProblem{false, withError("cannot examine")};
    if (S_ISDIR(info.st_mode)) return InputProblem{false, "is a directory"};
    identity_ = {info.st_dev, info.st_ino};
    const off_t length = lseek(fd_, 0, SEEK_END);
    if (length < 0 || lseek(fd_, 0, SEEK_SET) != 0) return InputProblem{false, "cannot seek in this file"};
    length_ = static_cast<std::uint64_t>(length);
    return std::nullopt;
}

std::optional<std::string> InputFile::read(std::uint8_t* bytes, std::uint32_t length) {
    while (length > 0) {
        const ssize_t got = ::read(fd_, bytes, length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return withError("read failed");
        if (got == 0) return "the file shrank while it was being read";
        bytes += got;
        length -= static_cast<std::uint32_t>(got);
    }
    return std::nullopt;
}

std::optional<std::string> InputFile::checkAtEnd() {
    std::uint8_t extra = 0;
    ssize_t got = 0;
    do {
        got = ::read(fd_, &extra, 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return withError("read failed");
    if (got == 0) return std::nullopt;
    return "the file holds more than its measured length of " + std::to_string(length_) +
           " bytes (a special file, or a file still being written)";
}

}  // namespace vorlex
