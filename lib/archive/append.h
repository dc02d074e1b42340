// Appending to an archive: one run of datappend, and a batch of appends that
// commits many files under one lock, one journal and one sync round.
//
// A batch of N items leaves both archive files byte for byte as N runs of
// datappend would, one per item in order, and it is all or nothing: either
// every item is in the archive, or the archive is as it was (a crash or a
// power loss in between is rolled back by the next run, from the journal).
// datappend's single append is the batch of one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_io.h"

namespace datappend {

// Every path the archive's rules describe ends with 0, including a file to
// add that cannot be opened. 1 is for the failures a run detects beyond
// those (a damaged archive, a full disk, ...), after which both archive files
// are byte for byte as they were and no file the run created is left.
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FAILED = 1;

// Why a run failed, for callers that tell the reasons apart.
enum class FailureKind {
    None,
    Refused,      // the archive or a file to add breaks a rule: not an
                  // archive file, too short, no free slot, too large, the
                  // archive's own file, a foreign journal, ...
    Io,           // a file operation failed
    Interrupted,  // asked to stop at a safe point
    Busy,         // another program held a lock longer than the run may wait
    NoMemory,
};

struct AppendResult {
    int exitStatus = EXIT_DONE;
    std::string standardOutput;  // "empty file %s.\n" per file that could not be opened, or nothing
    std::string standardError;   // one line naming the file and the reason, or nothing
    FailureKind kind = FailureKind::None;
};

// A refusal or a failure of a run on the archive file or file at `path`:
// datappend's one line on standard error, status 1.
AppendResult failed(const std::string& path, const std::string& reason, FailureKind kind = FailureKind::Io);

// What a run says besides its result, each as the line datappend prints on
// standard error ("datappend: ...\n").
struct AppendNotice {
    enum class Kind {
        Recovered,  // an interrupted run's journal was rolled back (or removed)
        NameTaken,  // the item's name field is already taken
        Unopened,   // the item's file could not be opened: an empty entry
    };
    Kind kind;
    std::size_t item = 0;  // for NameTaken and Unopened
    std::string line;
};

// Appends the file at addedPath to the archive whose data file is at dataPath
// (the directory file's path is derived from it), creating either archive
// file when it is missing. The result says what to print and the exit status;
// the function prints nothing itself. All file access goes through io.
AppendResult appendToArchive(const std::string& dataPath, const std::string& addedPath, ArchiveIo& io);

// The same, with the notices handed back instead of put before the result's
// standardError.
AppendResult appendFile(const std::string& dataPath, const std::string& addedPath, ArchiveIo& io,
                        std::vector<AppendNotice>& notices);

class Run;

// Why an item could not be stored: the file (or buffer name) at fault, the
// reason without it, and the kind. Interrupted comes without a reason: the
// caller words it with the signal.
struct ItemFailure {
    std::string path;
    std::string reason;
    FailureKind kind = FailureKind::None;
    bool failed() const { return kind != FailureKind::None; }
};

// An item to be stored compressed: a file by path, or bytes.
struct CompressedSource {
    std::string label;  // the path, or the buffer's name
    bool fromBuffer = false;
    const std::vector<std::uint8_t>* bytes = nullptr;  // when fromBuffer
    std::optional<packtools::platform::FileIdentity> identity;  // the file must still be this one
};

// Writes the compressed stored bytes of the items it was started with, one
// item per call, in their order (compressed_items.h).
class CompressedWriter {
public:
    virtual ~CompressedWriter() = default;
    // Writes the next item's stored bytes at `offset` of `data` (whose path
    // is `dataPath`, for a failed write's message) and sets their number
    // and the item's input bytes. `interrupted` is asked between blocks;
    // `progress` is told the item's input bytes read so far.
    virtual ItemFailure writeNext(const ArchiveFile& data, std::uint64_t offset, const std::string& dataPath,
                                  std::uint64_t& size, std::uint64_t& inputSize,
                                  const std::function<bool()>& interrupted,
                                  const std::function<void(std::uint64_t)>& progress) = 0;
};

// A compressed form, for a batch that stores its items compressed. The
// append itself knows no codec (datappend does not link one): the caller
// that wants compression hands one in.
class ItemCompressor {
public:
    virtual ~ItemCompressor() = default;
    // The most stored bytes an input of `inputSize` bytes can give.
    virtual std::uint64_t bound(std::uint64_t inputSize) const = 0;
    virtual std::unique_ptr<CompressedWriter> start(std::vector<CompressedSource> sources) const = 0;
};

// How a batch stores its items; the default is datappend's: each item's
// bytes as they are, and a file that cannot be opened adds an empty entry.
struct BatchStorage {
    // When set, every item is compressed as the commit writes it.
    std::shared_ptr<const ItemCompressor> compressor;
    // A file that cannot be opened or read, is not a regular file, or
    // changes while it is stored refuses the commit.
    bool strictFiles = false;
    // Told the input bytes read so far, of the items' total, on the
    // committing thread.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// A batch: begin locks both archive files (creating missing ones) and rolls
// back what an interrupted run left; items are then added in memory; commit
// writes them all. Nothing is written to the archive before commit. Every
// call after a failure of begin or commit, and after abort, does nothing.
class AppendBatch {
public:
    explicit AppendBatch(ArchiveIo& io);
    // Aborts an open batch.
    ~AppendBatch();
    AppendBatch(const AppendBatch&) = delete;
    AppendBatch& operator=(const AppendBatch&) = delete;

    // Unlike datappend, a batch refuses to create a data file beside a
    // directory file that holds entries (they would point into the new
    // file): it says to restore the data file or remove the directory file.
    // When another data file in the folder uses that directory file, the
    // message names it, and `shareDirectory` lets the new one share it.
    AppendResult begin(const std::string& dataPath, bool shareDirectory = false);
    // A file, read at commit; its entry name is what follows the last
    // backslash of the path, cut to 12 bytes. One that cannot be opened then
    // adds an empty entry, as datappend does.
    void addFile(std::string path);
    // The same, under the name given (cut to 12 bytes).
    void addFile(std::string path, std::string name);
    // How the commit stores the items; before the commit.
    void setStorage(BatchStorage storage);
    // Bytes with an explicit name (cut to 12 bytes); the batch keeps them.
    void addBuffer(std::string name, std::vector<std::uint8_t> bytes);
    AppendResult commit();
    // Lets the archive go unchanged: files that begin created are removed.
    // 0 or the errno of a removal that failed.
    int abort();
    // Lets the batch go as a killed process would: the files are closed,
    // nothing is undone. For tests of crashes.
    void forget();

    bool open() const { return run_ != nullptr; }
    std::size_t items() const;
    // Both archive files as the open batch holds them, locked and recovered
    // (nullptr when no batch is open): the entries already there can be read
    // through them, and no other run can change them until the batch ends.
    const ArchiveFile* dataFile() const;
    const ArchiveFile* directoryFile() const;
    // The notices so far, in datappend's order.
    const std::vector<AppendNotice>& notices() const { return notices_; }

private:
    struct Items;

    ArchiveIo& io_;
    std::string dataPath_;
    std::string directoryPath_;
    std::unique_ptr<Run> run_;
    std::unique_ptr<Items> items_;
    BatchStorage storage_;
    std::vector<AppendNotice> notices_;
};

}  // namespace datappend
