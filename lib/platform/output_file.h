// The output file of a program run: the new output appears under its name
// only when it is complete, and until then whatever was there stays.
//
// How an output is written
//
// Replace (the default): a regular output, or the regular file a symbolic
// link output points to, is written into a temporary file in the same folder:
// an unnamed one (O_TMPFILE) where the file system offers it, else one with a
// short hidden name. commit() syncs it, gives it the old file's mode (and
// owner, where the process may set it), and renames it over the output in one
// step. Any failure, a discard, a destructor without commit, or (with
// cleanUpOnSignals) SIGINT, SIGTERM or SIGHUP drops the temporary file, and
// the output is exactly as it was: absent, or the old file. After SIGKILL or a power loss the name holds
// the old file or the complete new one, never a partial file.
//
// Where replacing is not possible the output is written in place, through a
// descriptor opened without truncation and then truncated to zero:
//   - a regular file with more than one hard link (every name must show the
//     new output, as plain writing would);
//   - a file that is not regular, such as /dev/null or /dev/full;
//   - a writable regular file in a folder where no temporary file can be
//     created, or that lets only the file's owner replace it (a sticky
//     folder such as /tmp, with another user's file).
// A failure (or, with cleanUpOnSignals, one of the signals above) truncates
// an in-place regular file to zero length through the descriptor, so that no
// partial output is visible under any name; a device is never touched after a failure. discard() says
// what was left so that the program can tell the user.
//
// CreateOnly: the output name must not exist. The new file is written in a
// temporary file too and linked in under the name at commit(), which fails
// with AlreadyExists rather than replacing a file that appeared meanwhile.
// A symbolic link under the name counts as an existing output.
//
// An output in a folder (openIn): the output is a name in an OutputFolder,
// which was opened once. The name itself is never followed: a symbolic link
// there is refused when the output is opened (SymbolicLink), and one that
// appears before the commit is replaced by the rename, not written through.
// The temporary file is created in the folder through its descriptor, and
// an existing file is always replaced by the rename, never written in place
// (a file with more hard links keeps its old bytes under its other names).
// This is the form for names that come from data, such as an archive's
// entries, in a folder that others may write to.
//
// StandardOutput: the bytes go to the process's standard output as they
// come; nothing is replaced or discarded, and positioned writes work only
// where standard output can seek.
//
// The opening decides like a plain open for writing would: an existing
// output is opened for writing without truncation (and without waiting, so
// that a pipe with no reader never blocks the run) before anything is
// written, so a read-only file, a folder or a missing folder fail at open()
// with the system's reason, and an existing file keeps its bytes.
//
// One process may hold a few OutputFiles at once (see output_signals.h). An
// OutputFile is neither copied nor moved: it is registered for the signal
// clean-up at its address.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_status.h"

namespace packtools {

enum class OutputMode {
    Replace,         // create, or replace the existing output on commit
    CreateOnly,      // create; never replace or write over an existing name
    StandardOutput,  // write to standard output; the path is only for messages
};

// A file told by device and inode, as fstat reports them (on Windows: by
// volume serial number and file index).
using FileIdentity = platform::FileIdentity;

// The identity of an open descriptor, or nothing when fstat fails.
std::optional<FileIdentity> identityOf(int fd);

struct OutputOptions {
    OutputMode mode = OutputMode::Replace;
    // Refuse an output that is this file (the input, also through a
    // symbolic or hard link): writing it would destroy what is being read.
    std::optional<FileIdentity> mustNotBe;
    // Refuse an existing pipe, socket or other file that cannot seek as
    // output. Programs that patch bytes written earlier (writeAt) need a
    // file that can seek, and opening a pipe for writing blocks until a
    // reader comes.
    bool refuseStreams = true;
    // Refuse an existing output that is not a regular file (a pipe, a
    // device, a socket), for programs whose outputs are only ever files.
    bool refuseNonRegular = false;
    // Use an unnamed temporary file where the file system offers it. Only
    // the tests turn this off, to exercise the named temporary file.
    bool unnamedTemporary = true;
    // Remove the unfinished output (or empty an in-place one) when SIGINT,
    // SIGTERM or SIGHUP ends the process, through the process-wide handler
    // of output_signals.h. Callers that handle those signals themselves
    // turn it off: they give `interrupted` instead and discard() the output
    // when it says stop, so nothing of the library's touches signals.
    bool cleanUpOnSignals = true;
    // Asked when a write is cut short by a signal (EINTR): true makes the
    // write fail with Interrupted, false (or no check) tries it again.
    std::function<bool()> interrupted;
    // The caller makes the output durable later, together with others
    // (OutputFolder::sync): a new file is not synced at commit, and neither
    // is its folder. A file that replaces an existing one still is, before
    // the rename, so that a crash never leaves the name empty or half
    // written. (Windows syncs every output as it puts it in place, and
    // ignores this.)
    bool deferSync = false;
};

enum class OutputProblem {
    CannotCreate,   // the output can not be opened or created for writing
    IsInput,        // the output is the file given as mustNotBe
    NotSeekable,    // a pipe or socket, refused by refuseStreams
    NotRegular,     // not a regular file, refused by refuseNonRegular
    AlreadyExists,  // CreateOnly, and the name exists
    WriteFailed,    // a write, sync or positioned write failed
    CommitFailed,   // the complete output could not be put under its name
    Interrupted,    // a write was cut short by a signal, and `interrupted` said stop
    SymbolicLink,   // openIn: the name is a symbolic link, never followed
};

struct OutputFailure {
    OutputProblem problem;
    int error = 0;  // errno of the failed call, 0 when the problem says it all

    // The reason as one short phrase for "program: NAME: reason", for
    // example "No such file or directory" or "write failed: No space left
    // on device".
    std::string reason() const;
};

// Why an output is written in place rather than replaced.
enum class InPlaceReason {
    None,             // not in place: a temporary file, or standard output
    HardLinks,        // a regular file with more than one name
    NotRegular,       // a device or other special file
    NoTemporaryFile,  // its folder takes no temporary file, or lets only
                      // the file's owner replace it (sticky)
};

// A folder that many outputs are written into by name (openIn), opened once:
// every output lands in this folder whatever happens to its path meanwhile.
class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Opens the folder at path: 0, or the errno value of the failure
    // (ENOTDIR when it is not a folder). Call once.
    int open(const char* path);
    // Makes the files written into the folder with deferSync, and their
    // names, durable: 0 or an errno value. On Linux one sync of the folder's
    // file system; where outputs are synced one by one anyway, nothing.
    int sync() const;
    const std::string& path() const { return path_; }
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;  // POSIX: the folder, open for the *at calls
    std::string path_;
};

class OutputFile {
public:
    OutputFile() = default;
    // Without commit(), the output is discarded (silently).
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output at path as the options say. Nothing visible changes
    // under the output name, except that an in-place regular output is
    // truncated to zero length. Installs the signal clean-up the first time
    // it is needed, unless the options turn it off. Call once per OutputFile.
    std::optional<OutputFailure> open(const char* path, const OutputOptions& options = {});
    // Opens the output `name`, one file name without a folder, in `folder`
    // (see "An output in a folder" above). The mode is Replace or
    // CreateOnly; the folder must stay open until commit() or discard().
    std::optional<OutputFailure> openIn(const OutputFolder& folder, const char* name,
                                        const OutputOptions& options);

    // Appends bytes (buffered). Any failure is final for this output.
    std::optional<OutputFailure> write(const void* bytes, std::size_t count);
    // Overwrites count bytes at offset, which must lie within what was
    // written so far (the patches a program makes at the end, such as a
    // length field at offset 0).
    std::optional<OutputFailure> writeAt(std::uint64_t offset, const void* bytes, std::size_t count);
    // Bytes written so far: the length of the output if it ended now.
    std::uint64_t length() const { return length_; }

    // Writes what is buffered, syncs the file and puts it under its name.
    // After a failure of this or any other call, the caller calls discard()
    // (or lets the destructor do it) and reports the failure and the note.
    std::optional<OutputFailure> commit();

    // Drops everything written, as after a failure. Returns a sentence for
    // the user when the output is not exactly as it was before the run (an
    // in-place output emptied, a device written to, a temporary file that
    // could not be removed), or nothing when it is. A second call, or a
    // call after commit(), does nothing.
    std::optional<std::string> discard();

    InPlaceReason inPlaceReason() const { return inPlace_; }
    bool isOpen() const { return fd_ >= 0; }

private:
    std::optional<OutputFailure> openReplace(const char* path, const OutputOptions& options);
    std::optional<OutputFailure> openCreateOnly(const char* path, const OutputOptions& options);
    std::optional<OutputFailure> openStandardOutput(const OutputOptions& options);
    std::optional<OutputFailure> openInFolder(const OutputFolder& folder, const char* name,
                                              const OutputOptions& options);
    std::optional<OutputFailure> startNewFile(const std::string& folder, const OutputOptions& options);
    std::optional<OutputFailure> openFolder(const std::string& folder);
    int createTemporary(bool unnamedTemporary);
    void startInPlace(int fd, InPlaceReason reason);
    std::optional<OutputFailure> flushBuffer();
    std::optional<OutputFailure> finishMetadata();
    std::optional<OutputFailure> linkIntoPlace();
    std::optional<OutputFailure> commitFile();
    // Removes the named temporary file: 0, or -1 with errno.
    int removeTemporary();
    void closeAll();
    void claimSignalCleanup();

    OutputMode mode_ = OutputMode::Replace;
    int fd_ = -1;
    int folderFd_ = -1;
    std::string finalName_;      // the name in folderFd_ the output gets
    std::string temporaryName_;  // a named temporary file, when one exists
    bool unnamed_ = false;       // fd_ is an O_TMPFILE
    InPlaceReason inPlace_ = InPlaceReason::None;
    bool committed_ = false;
    bool failed_ = false;
    int cleanupSlot_ = -1;       // this output's entry in the signal clean-up
    bool cleanUpOnSignals_ = true;
    bool deferSync_ = false;
    bool replacing_ = false;     // a temporary file that replaces an existing one
    std::function<bool()> interrupted_;
    // The mode (and owner) the finished file gets.
    mode_t finalMode_ = 0;
    std::optional<std::uint32_t> finalOwner_;
    std::optional<std::uint32_t> finalGroup_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t length_ = 0;   // bytes written, buffered ones included
};

}  // namespace packtools
