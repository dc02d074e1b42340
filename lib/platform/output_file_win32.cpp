// The output file on Windows: the same promises as on POSIX systems
// (output_file.h), kept with Windows' own means.
//
// A regular or missing output is written into a temporary file beside it
// (".tmp-" and ten letters or digits), synced with FlushFileBuffers and put
// under the output's name by MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH, which replaces the old file in one step and
// returns once the new name is on stable storage; CreateOnly moves without
// MOVEFILE_REPLACE_EXISTING, which fails when the name appeared meanwhile.
// Windows has no unnamed temporary files, no owner or mode to carry over and
// no sticky folders: the new file gets the folder's inherited permissions, as
// any new file there does. An output with more than one hard link, or in a
// folder that takes no new file, is written in place; a device (NUL, CON)
// is written as it is.
//
// Interruptions: the programs' console handler (Ctrl-C, Ctrl-Break, closing
// the window) only notes the event; the library's interrupt check then
// makes the run discard its output, which removes the temporary file. A
// killed process leaves its temporary file behind, under the hidden-style
// name; the output itself is whole, old or new.
#include "output_file.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <io.h>

#include "file_handle.h"
#include "file_status.h"
#include "host_paths.h"
#include "system_errors.h"

namespace packtools {

namespace {

namespace platform = packtools::platform;
using platform::FileKind;
using platform::FileStatus;
using platform::OpenFlags;

constexpr int STANDARD_OUTPUT = 1;

OutputFailure failure(OutputProblem problem, int error) { return {problem, error}; }

std::string temporaryName() {
    static constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::string name = ".tmp-";
    for (int i = 0; i < 10; ++i) name += DIGITS[source() % 36];
    return name;
}

// No standard output at all: the descriptor leads to no handle.
bool win32StandardOutputMissing() { return _get_osfhandle(STANDARD_OUTPUT) == -1; }

}  // namespace

std::optional<OutputFailure> OutputFile::openReplace(const char* path, const OutputOptions& options) {
    FileStatus status;
    const bool exists = platform::pathStatus(path, status) == 0;
    if (!exists && errno != ENOENT) return failure(OutputProblem::CannotCreate, errno);
    // A regular file is replaced at its own path, so that a symbolic link
    // keeps pointing there.
    std::string target = path;
    if (exists && status.kind == FileKind::REGULAR) {
        if (const int error = platform::resolvePath(path, target); error != 0) {
            return failure(OutputProblem::CannotCreate, error);
        }
    }
    finalName_ = target;
    if (!exists) return startNewFile(platform::folderOf(target), options);

    if (status.identity == options.mustNotBe) return failure(OutputProblem::IsInput, 0);
    if (options.refuseStreams && (status.kind == FileKind::PIPE || status.kind == FileKind::SOCKET)) {
        return failure(OutputProblem::NotSeekable, 0);
    }
    if (options.refuseNonRegular && status.kind != FileKind::REGULAR) return failure(OutputProblem::NotRegular, 0);
    // The open that decides: for writing, without truncation.
    const int existing = platform::openFile(target.c_str(), OpenFlags::WRITE_ONLY);
    if (existing < 0) return failure(OutputProblem::CannotCreate, errno);
    if (platform::fileStatus(existing, status) != 0 || status.identity == options.mustNotBe ||
        (options.refuseNonRegular && status.kind != FileKind::REGULAR)) {
        const int error = errno;
        platform::closeFile(existing);
        if (status.identity == options.mustNotBe) return failure(OutputProblem::IsInput, 0);
        if (options.refuseNonRegular && status.kind != FileKind::REGULAR) {
            return failure(OutputProblem::NotRegular, 0);
        }
        return failure(OutputProblem::CannotCreate, error);
    }
    if (status.kind != FileKind::REGULAR) {
        if (options.refuseStreams && platform::seekFile(existing, 0, SEEK_CUR) < 0) {
            platform::closeFile(existing);
            return failure(OutputProblem::NotSeekable, 0);
        }
        startInPlace(existing, InPlaceReason::NotRegular);
        return std::nullopt;
    }
    if (status.links > 1) {
        startInPlace(existing, InPlaceReason::HardLinks);
        return std::nullopt;
    }
    const int temporary = createTemporary(false);
    if (temporary < 0) {
        startInPlace(existing, InPlaceReason::NoTemporaryFile);
        return std::nullopt;
    }
    platform::closeFile(existing);
    fd_ = temporary;
    return std::nullopt;
}

std::optional<OutputFailure> OutputFile::openCreateOnly(const char* path, const OutputOptions& options) {
    FileStatus status;
    if (platform::pathStatus(path, status, platform::Links::DO_NOT_FOLLOW) == 0) {
        return failure(OutputProblem::AlreadyExists, EEXIST);
    }
    if (errno != ENOENT) return failure(OutputProblem::CannotCreate, errno);
    finalName_ = path;
    return startNewFile(platform::folderOf(finalName_), options);
}

std::optional<OutputFailure> OutputFile::startNewFile(const std::string&, const OutputOptions&) {
    if (platform::lastComponentStart(finalName_) == finalName_.size()) {
        return failure(OutputProblem::CannotCreate, EISDIR);
    }
    fd_ = createTemporary(false);
    if (fd_ < 0) return failure(OutputProblem::CannotCreate, errno);
    return std::nullopt;
}

// The bytes of the output go to standard output unchanged: the C runtime's
// text mode would turn each 0x0A into 0x0D 0x0A.
// Where the system cannot tell which file standard output is (Wine's
// handles for a redirection say nothing), it is taken not to be the input.
// An output in a folder: the name joined to the folder's path. A symbolic
// link there is refused, not followed; one created meanwhile (which needs a
// privilege on Windows) is replaced by the move, as MoveFileExW replaces a
// link rather than its target.
std::optional<OutputFailure> OutputFile::openInFolder(const OutputFolder& folder, const char* name,
                                                      const OutputOptions& options) {
    const std::string path = platform::pathInFolder(folder.path(), name);
    FileStatus status;
    if (platform::pathStatus(path.c_str(), status, platform::Links::DO_NOT_FOLLOW) == 0 &&
        status.kind == FileKind::SYMBOLIC_LINK) {
        return failure(mode_ == OutputMode::CreateOnly ? OutputProblem::AlreadyExists : OutputProblem::SymbolicLink,
                       mode_ == OutputMode::CreateOnly ? EEXIST : 0);
    }
    return mode_ == OutputMode::CreateOnly ? openCreateOnly(path.c_str(), options) : openReplace(path.c_str(), options);
}

OutputFolder::~OutputFolder() = default;

int OutputFolder::open(const char* path) {
    path_ = path;
    FileStatus status;
    if (platform::pathStatus(path, status) != 0) return errno;
    return status.kind == FileKind::FOLDER ? 0 : ENOTDIR;
}

// Every output is synced as it is committed (MOVEFILE_WRITE_THROUGH).
int OutputFolder::sync() const { return 0; }

std::optional<OutputFailure> OutputFile::openStandardOutput(const OutputOptions& options) {
    if (win32StandardOutputMissing()) return failure(OutputProblem::CannotCreate, EBADF);
    FileStatus status;
    if (platform::fileStatus(STANDARD_OUTPUT, status) == 0 && status.identity == options.mustNotBe) {
        return failure(OutputProblem::IsInput, 0);
    }
    std::fflush(stdout);
    _setmode(STANDARD_OUTPUT, _O_BINARY);
    fd_ = STANDARD_OUTPUT;
    return std::nullopt;
}

std::optional<OutputFailure> OutputFile::openFolder(const std::string&) { return std::nullopt; }

// The temporary file beside finalName_, under a fresh name. The descriptor,
// or -1 with errno set.
int OutputFile::createTemporary(bool) {
    const std::string folder = platform::folderOf(finalName_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = platform::pathInFolder(folder, temporaryName());
        const int fd = platform::openFile(name.c_str(), OpenFlags::WRITE_ONLY | OpenFlags::CREATE |
                                                            OpenFlags::EXCLUSIVE);
        if (fd >= 0) {
            temporaryName_ = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

std::optional<OutputFailure> OutputFile::finishMetadata() { return std::nullopt; }

std::optional<OutputFailure> OutputFile::linkIntoPlace() {
    const int error = mode_ == OutputMode::CreateOnly
                          ? platform::movePathNoReplace(temporaryName_.c_str(), finalName_.c_str())
                          : platform::replacePath(temporaryName_.c_str(), finalName_.c_str());
    if (error != 0) {
        const int reason = errno;
        return failure(reason == EEXIST ? OutputProblem::AlreadyExists : OutputProblem::CommitFailed, reason);
    }
    temporaryName_.clear();
    committed_ = true;
    return std::nullopt;
}

// A file of its own, temporary or in place, with every byte written.
std::optional<OutputFailure> OutputFile::commitFile() {
    if (platform::syncFile(fd_) != 0) return failure(OutputProblem::WriteFailed, errno);
    // Closed before the move: Windows moves an open file only when every
    // handle to it allows that.
    const int fd = fd_;
    fd_ = -1;
    if (platform::closeFile(fd) != 0) return failure(OutputProblem::WriteFailed, errno);
    if (inPlace_ != InPlaceReason::None) {
        committed_ = true;
        closeAll();
        return std::nullopt;
    }
    if (auto f = linkIntoPlace()) {
        // Nothing is open any more: the temporary file goes here.
        if (!temporaryName_.empty()) (void)platform::removePath(temporaryName_.c_str());
        temporaryName_.clear();
        failed_ = true;
        return f;
    }
    closeAll();
    return std::nullopt;
}

// Windows removes no file that is still open.
int OutputFile::removeTemporary() {
    platform::closeFile(fd_);
    fd_ = -1;
    return platform::removePath(temporaryName_.c_str());
}

void OutputFile::closeAll() {
    if (fd_ >= 0 && mode_ != OutputMode::StandardOutput) platform::closeFile(fd_);
    fd_ = -1;
    buffer_.clear();
}

}  // namespace packtools
