#include "input_file.h"

#include <cerrno>
#include <cstdio>

#include "file_handle.h"
#include "file_status.h"
#include "system_errors.h"

namespace vorlex {

namespace platform = packtools::platform;

namespace {

std::string withError(const char* what) { return std::string(what) + ": " + platform::errorText(errno); }

}  // namespace

InputFile::~InputFile() { close(); }

void InputFile::close() {
    if (fd_ >= 0) platform::closeFile(fd_);
    fd_ = -1;
}

std::optional<InputProblem> InputFile::open(const char* path) {
    // A pipe or socket cannot be measured, and opening a pipe could block.
    platform::FileStatus info;
    if (platform::pathStatus(path, info) == 0 &&
        (info.kind == platform::FileKind::PIPE || info.kind == platform::FileKind::SOCKET)) {
        return InputProblem{false, "cannot seek in this file"};
    }
    fd_ = platform::openFile(path, platform::OpenFlags::READ_ONLY | platform::OpenFlags::NO_TERMINAL);
    if (fd_ < 0) return InputProblem{true, platform::errorText(errno)};
    if (platform::fileStatus(fd_, info) != 0) return InputProblem{false, withError("cannot examine")};
    if (info.kind == platform::FileKind::FOLDER) return InputProblem{false, "is a directory"};
    identity_ = info.identity;
    const off_t length = platform::seekFile(fd_, 0, SEEK_END);
    if (length < 0 || platform::seekFile(fd_, 0, SEEK_SET) != 0) return InputProblem{false, "cannot seek in this file"};
    length_ = static_cast<std::uint64_t>(length);
    return std::nullopt;
}

std::optional<std::string> InputFile::read(std::uint8_t* bytes, std::uint32_t length) {
    while (length > 0) {
        const ssize_t got = platform::readNext(fd_, bytes, length);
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
        got = platform::readNext(fd_, &extra, 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return withError("read failed");
    if (got == 0) return std::nullopt;
    return "the file holds more than its measured length of " + std::to_string(length_) +
           " bytes (a special file, or a file still being written)";
}

}  // namespace vorlex
