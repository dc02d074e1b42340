// What an output file does the same on every system: the buffer and the
// writes through it, the reasons of failures, and the opening's dispatch on
// the mode. How the output is opened, put under its name and dropped is the
// system's own (output_file_posix.cpp, output_file_win32.cpp).
#include "output_file.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "file_handle.h"
#include "output_signals.h"
#include "system_errors.h"

namespace packtools {

namespace {

constexpr std::size_t BUFFER_CAPACITY = 256 * 1024;

OutputFailure failure(OutputProblem problem, int error) { return {problem, error}; }

// A write cut short by a signal is tried again, unless the caller's check
// says the signal asks the run to stop: a pipe whose reader stalls would
// otherwise hold the run forever.
bool retryAfterInterrupt(const std::function<bool()>& interrupted) { return !interrupted || !interrupted(); }

// Writes all count bytes through writeSome(bytes, count, offset), a call
// that writes some of them at offset bytes past the start and returns how
// many, or -1 with errno.
template <typename WriteSome>
std::optional<OutputFailure> writeEvery(const std::uint8_t* bytes, std::size_t count,
                                        const std::function<bool()>& interrupted, WriteSome writeSome) {
    std::uint64_t offset = 0;
    while (count > 0) {
        const ssize_t done = writeSome(bytes, count, offset);
        if (done < 0) {
            // Read before the check, which may change errno.
            const int error = errno;
            if (error != EINTR) return failure(OutputProblem::WriteFailed, error);
            if (retryAfterInterrupt(interrupted)) continue;
            return failure(OutputProblem::Interrupted, EINTR);
        }
        if (done == 0) return failure(OutputProblem::WriteFailed, EIO);
        bytes += done;
        offset += static_cast<std::uint64_t>(done);
        count -= static_cast<std::size_t>(done);
        // A write that a signal cut short after some bytes returns their
        // count instead of EINTR: ask too before blocking again.
        if (count > 0 && !retryAfterInterrupt(interrupted)) return failure(OutputProblem::Interrupted, EINTR);
    }
    return std::nullopt;
}

// At the descriptor's own position.
std::optional<OutputFailure> writeAll(int fd, const std::uint8_t* bytes, std::size_t count,
                                      const std::function<bool()>& interrupted) {
    return writeEvery(bytes, count, interrupted, [fd](const std::uint8_t* from, std::size_t size, std::uint64_t) {
        return platform::writeNext(fd, from, size);
    });
}

// At the file's offset start, leaving the descriptor's position alone.
std::optional<OutputFailure> writeAllAt(int fd, std::uint64_t start, const std::uint8_t* bytes, std::size_t count,
                                        const std::function<bool()>& interrupted) {
    return writeEvery(bytes, count, interrupted,
                      [fd, start](const std::uint8_t* from, std::size_t size, std::uint64_t offset) {
                          return platform::writeAt(fd, from, size, static_cast<off_t>(start + offset));
                      });
}

}  // namespace

std::optional<FileIdentity> identityOf(int fd) {
    platform::FileStatus status;
    if (platform::fileStatus(fd, status) != 0) return std::nullopt;
    return status.identity;
}

std::string OutputFailure::reason() const {
    const std::string text = error != 0 ? platform::errorText(error) : "";
    switch (problem) {
        case OutputProblem::CannotCreate: return text;
        case OutputProblem::IsInput: return "is the input file itself; refusing to overwrite it";
        case OutputProblem::NotSeekable: return "cannot seek in this file";
        case OutputProblem::NotRegular: return "not a regular file";
        case OutputProblem::AlreadyExists: return "already exists";
        case OutputProblem::WriteFailed: return "write failed: " + text;
        case OutputProblem::CommitFailed: return "could not be put in place: " + text;
        case OutputProblem::Interrupted: return "interrupted";
        case OutputProblem::SymbolicLink: return "a symbolic link; not followed or replaced";
    }
    return text;
}

OutputFile::~OutputFile() {
    discard();
    closeAll();
}

std::optional<OutputFailure> OutputFile::open(const char* path, const OutputOptions& options) {
    assert(fd_ < 0 && !committed_ && !failed_);
    mode_ = options.mode;
    interrupted_ = options.interrupted;
    cleanUpOnSignals_ = options.cleanUpOnSignals;
    deferSync_ = options.deferSync;
    // An empty name names no file, as the system's own open says.
    if (options.mode != OutputMode::StandardOutput && path[0] == '\0') {
        return failure(OutputProblem::CannotCreate, ENOENT);
    }
    buffer_.reserve(BUFFER_CAPACITY);
    std::optional<OutputFailure> result;
    switch (options.mode) {
        case OutputMode::Replace: result = openReplace(path, options); break;
        case OutputMode::CreateOnly: result = openCreateOnly(path, options); break;
        case OutputMode::StandardOutput: result = openStandardOutput(options); break;
    }
    if (result) closeAll();
    return result;
}

std::optional<OutputFailure> OutputFile::openIn(const OutputFolder& folder, const char* name,
                                                const OutputOptions& options) {
    assert(fd_ < 0 && !committed_ && !failed_);
    assert(options.mode == OutputMode::Replace || options.mode == OutputMode::CreateOnly);
    mode_ = options.mode;
    interrupted_ = options.interrupted;
    cleanUpOnSignals_ = options.cleanUpOnSignals;
    deferSync_ = options.deferSync;
    // One name in the folder, never a path that leads elsewhere.
    const std::string_view file = name;
    if (file.empty() || file == "." || file == ".." || file.find_first_of("/\\") != std::string_view::npos) {
        return failure(OutputProblem::CannotCreate, EINVAL);
    }
    buffer_.reserve(BUFFER_CAPACITY);
    std::optional<OutputFailure> result = openInFolder(folder, name, options);
    if (result) closeAll();
    return result;
}

void OutputFile::claimSignalCleanup() {
    if (!cleanUpOnSignals_) return;
    output_signals::install();
    cleanupSlot_ = output_signals::claim();
}

void OutputFile::startInPlace(int fd, InPlaceReason reason) {
    fd_ = fd;
    inPlace_ = reason;
    if (reason == InPlaceReason::NotRegular) return;  // a device is never truncated
    output_signals::armTruncate(cleanupSlot_, fd);
    (void)platform::truncateFile(fd, 0);
}

std::optional<OutputFailure> OutputFile::flushBuffer() {
    if (buffer_.empty()) return std::nullopt;
    auto result = writeAll(fd_, buffer_.data(), buffer_.size(), interrupted_);
    buffer_.clear();
    return result;
}

std::optional<OutputFailure> OutputFile::write(const void* bytes, std::size_t count) {
    assert(isOpen() && !committed_);
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    if (buffer_.size() + count > BUFFER_CAPACITY) {
        if (auto f = flushBuffer()) return f;
    }
    if (count >= BUFFER_CAPACITY) {
        if (auto f = writeAll(fd_, from, count, interrupted_)) return f;
    } else {
        buffer_.insert(buffer_.end(), from, from + count);
    }
    length_ += count;
    return std::nullopt;
}

std::optional<OutputFailure> OutputFile::writeAt(std::uint64_t offset, const void* bytes, std::size_t count) {
    assert(isOpen() && !committed_ && offset + count <= length_);
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    const std::uint64_t bufferStart = length_ - buffer_.size();
    if (offset >= bufferStart) {
        std::memcpy(buffer_.data() + (offset - bufferStart), from, count);
        return std::nullopt;
    }
    if (auto f = flushBuffer()) return f;
    return writeAllAt(fd_, offset, from, count, interrupted_);
}

std::optional<OutputFailure> OutputFile::commit() {
    assert(isOpen() && !committed_);
    if (auto f = flushBuffer()) return f;
    if (mode_ == OutputMode::StandardOutput) {
        committed_ = true;
        return std::nullopt;
    }
    if (inPlace_ == InPlaceReason::NotRegular) {
        committed_ = true;
        closeAll();
        return std::nullopt;
    }
    return commitFile();
}

std::optional<std::string> OutputFile::discard() {
    if (committed_ || !isOpen()) return std::nullopt;
    failed_ = true;
    std::optional<std::string> note;
    switch (inPlace_) {
        case InPlaceReason::None:
            if (!temporaryName_.empty() && removeTemporary() != 0 && errno != ENOENT) {
                note = "the temporary file " + temporaryName_ + " beside it could not be removed: " +
                       platform::errorText(errno);
            }
            temporaryName_.clear();
            break;
        case InPlaceReason::NotRegular:
            note = "not a regular file, so it was written in place; what reached it stays there";
            break;
        case InPlaceReason::HardLinks:
        case InPlaceReason::NoTemporaryFile: {
            const char* why = inPlace_ == InPlaceReason::HardLinks ? "it has more than one link"
                                                                   : "its folder does not let it be replaced";
            if (platform::truncateFile(fd_, 0) == 0) {
                note = std::string("emptied: it was written in place because ") + why;
            } else {
                note = std::string("left partly written: it was written in place because ") + why +
                       ", and emptying it failed: " + platform::errorText(errno);
            }
            break;
        }
    }
    closeAll();
    return note;
}

}  // namespace packtools
