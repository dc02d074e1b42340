#include "append.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <string_view>
#include <vector>

#include "archive_format.h"
#include "archive_open.h"
#include "archive_paths.h"
#include "item_snapshot.h"
#include "sharing_data_files.h"
#include "journal.h"
#include "little_endian.h"
#include "signal_names.h"

namespace datappend {

namespace {

// The file to add is copied in pieces of this size, never read whole: a file
// of several GiB needs no buffer of its size.
constexpr std::size_t COPY_CHUNK_SIZE = 256 * 1024;

// The new entries are written in pieces of at most this many.
constexpr std::size_t ENTRIES_PER_WRITE = 4096;

// Rounds of opening the archive files again after a recovery removed one
// that an interrupted run had created.
constexpr int OPEN_ROUNDS = 4;

bool sameFile(const ArchiveFile& a, const ArchiveFile& b) {
    FileStatus first;
    FileStatus second;
    return a.isOpen() && b.isOpen() && a.status(first) == 0 && b.status(second) == 0 &&
           first.identity == second.identity;
}

bool isFileAtPath(const ArchiveFile& file, const std::string& path) {
    FileStatus open;
    FileStatus named;
    return file.status(open) == 0 && file.io().pathStatus(path.c_str(), &named) == 0 &&
           open.identity == named.identity;
}

// Why the slot table cannot take the files a run stores.
std::string noRoomText(std::size_t free, std::size_t needed) {
    const std::string capacity = std::to_string(SLOT_CAPACITY);
    if (free == 0) {
        return "the data file has no free slot (all " + capacity + " are used)" +
               (needed > 1 ? "; the run needs " + std::to_string(needed) : "");
    }
    return "the data file has " + std::to_string(free) + (free == 1 ? " free slot" : " free slots") + " of " +
           capacity + ", and the run needs " + std::to_string(needed) + ", one for each file it stores";
}

bool startsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

using NameField = std::array<std::uint8_t, ENTRY_NAME_SIZE>;

// Which of the `wanted` name fields an entry of the directory file already
// carries. Reads the entries in pieces through `buffer`, and stops early
// once every wanted name was found.
int namesTaken(const ArchiveFile& directory, std::uint32_t entries, const std::set<NameField>& wanted,
               std::vector<std::uint8_t>& buffer, std::set<NameField>& taken) {
    const std::size_t perPiece = buffer.size() / DIR_ENTRY_SIZE;
    for (std::uint64_t first = 0; first < entries && taken.size() < wanted.size(); first += perPiece) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(perPiece, entries - first));
        const std::span piece(buffer.data(), count * DIR_ENTRY_SIZE);
        if (const int error = directory.readExactAt(HEADER_SIZE + first * DIR_ENTRY_SIZE, piece); error != 0) {
            return error;
        }
        for (std::size_t i = 0; i < count; ++i) {
            NameField name;
            std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(i * DIR_ENTRY_SIZE), ENTRY_NAME_SIZE, name.begin());
            if (wanted.count(name) != 0) taken.insert(name);
        }
    }
    return 0;
}

}  // namespace

AppendResult failed(const std::string& path, const std::string& reason, FailureKind kind) {
    return {EXIT_FAILED, "", "datappend: " + path + ": " + reason + "\n", kind};
}

// One item of a batch: a file to read at commit, or bytes given with a name.
struct BatchItem {
    std::string path;  // the file to add, or the name given with the bytes
    bool fromBuffer = false;
    std::vector<std::uint8_t> bytes;
    std::string name;  // a file's entry name, when given
    bool named = false;
};

// The name an item's entry gets (cut to 12 bytes when it is encoded).
std::string_view entryNameOf(const BatchItem& item) {
    if (item.fromBuffer || item.named) return item.fromBuffer ? item.path : item.name;
    return entryNameFor(item.path);
}

// What the commit works out for an item before the journal is written.
struct ItemPlan {
    int openError = 0;  // 0: the item stores data (its bytes, or its file's)
    FileIdentity identity;
    bool hasIdentity = false;
    std::uint64_t size = 0;
    std::uint32_t gap = 0;
    std::uint64_t dataOffset = 0;
    std::array<std::uint8_t, DIR_ENTRY_SIZE> entry{};
    bool nameTaken = false;
    std::uint32_t slot = 0;  // the offset of the slot it fills, when it stores data
    ItemSnapshot snapshot;   // with strict files: the file as it was examined
};

// What the steps of one commit share. The checks fill in what the archive
// holds, the layout what the items add to it, and the writes use both.
struct CommitState {
    CommitState(const std::vector<BatchItem>& items, ArchiveFile* preopened, int preopenedError,
                const BatchStorage& storage, std::vector<AppendNotice>& notices)
        : items(items), preopened(preopened), preopenedError(preopenedError), storage(storage),
          compressing(storage.compressor != nullptr), notices(notices) {}

    const std::vector<BatchItem>& items;
    ArchiveFile* preopened;  // the first item's file, when it came opened
    int preopenedError;
    const BatchStorage& storage;
    // The items are compressed as they are written: their stored sizes, and
    // so every offset after the first, are known only then.
    const bool compressing;
    std::vector<AppendNotice>& notices;
    std::vector<ItemPlan> plans;  // one for each item

    // The data file as found: its length, its header with the slot table,
    // its first free slot and every free slot from there on.
    std::uint64_t dataLength = 0;
    std::vector<std::uint8_t> headerBytes;
    std::int32_t slot = NO_FREE_SLOT;
    std::vector<std::uint32_t> freeSlots;
    // The directory file as found.
    std::uint64_t directoryLength = 0;
    std::array<std::uint8_t, 4> storedCount{};
    std::uint32_t entries = 0;

    // The layout: the directory file's count after the last item, the data
    // file's length after it, the slots filled, and the count that the data
    // file records (the one after the last item that stores data).
    std::uint32_t count = 0;
    std::uint64_t length = 0;
    std::uint32_t slotsFilled = 0;
    std::uint32_t lastStoringCount = 0;
    bool anyStored = false;  // the data file changes
    // The input bytes of the items that store data, and those read so far.
    std::uint64_t inputTotal = 0;
    std::uint64_t inputDone = 0;

    // The buffers and the bytes that the writes put in place.
    std::vector<std::uint8_t> chunk;        // copies the files to add
    std::vector<std::uint8_t> entryBuffer;  // reads the entries for the name check
    std::vector<std::uint8_t> entryBytes;   // the new entries, a piece at a time
    std::array<std::uint8_t, 4> dataCount{};
    std::array<std::uint8_t, 4> directoryCount{};
    std::uint32_t slotSpanEnd = 0;
    std::vector<std::uint8_t> slotBytes;  // the slot table from the first slot filled to the last
    bool copyElsewhere = false;           // the journal's copy lies in another folder
};


// The archive files of one run, what it created, and its journal once
// written. Every failure after the first file was opened goes through
// fail(), which undoes the changes before the reason is reported: before the
// journal exists only created files are removed; after, both files are
// rolled back as the journal says and the journal goes.
class Run {
public:
    Run(const std::string& dataPath, const std::string& directoryPath, ArchiveIo& io)
        : io_(io), dataPath_(dataPath), directoryPath_(directoryPath), data_(io), directory_(io) {}

    // `added`, when given, is the file of the batch's first item, opened
    // between the data file's opening and its creation (see there).
    AppendResult openAndRecover(ArchiveFile* added, const std::string& addedPath, int& addedError, bool& openAgain,
                                std::vector<AppendNotice>& notices);
    // Appends the items in order. `preopened`, when given, is the first
    // item's file, already opened (or not: `preopenedError`).
    AppendResult commit(const std::vector<BatchItem>& items, ArchiveFile* preopened, int preopenedError,
                        const BatchStorage& storage, std::vector<AppendNotice>& notices);
    AppendResult fail(const std::string& path, const std::string& reason, FailureKind kind = FailureKind::Io);
    // Ends a run that changed nothing yet: removes the files it created.
    int undo();
    // Refuses a data file this run created beside a directory file that
    // already holds entries, unless another data file shares that directory
    // file and `shareDirectory` allows it.
    AppendResult checkNewDataFile(bool shareDirectory);
    const ArchiveFile& dataFile() const { return data_; }
    const ArchiveFile& directoryFile() const { return directory_; }

private:
    AppendResult refuse(const std::string& path, const std::string& reason) {
        return fail(path, reason, FailureKind::Refused);
    }
    AppendResult failMidway(const std::string& path, const char* what, int error) {
        return fail(path, std::string(what) + " failed: " + describeError(error));
    }
    // A safe point: true when a signal asked the run to stop.
    bool stopRequested() {
        stopSignal_ = io_.pendingInterrupt();
        return stopSignal_ != 0;
    }
    AppendResult stop() {
        return fail(dataPath_, "interrupted by " + packtools::platform::signalName(stopSignal_), FailureKind::Interrupted);
    }
    // An archive file that could not be opened, created or locked: a wait
    // for its lock that ran out of time or was asked to stop is told apart.
    AppendResult cannotOpen(const std::string& path, const char* which, int error) {
        if (error == LOCK_TIMED_OUT) {
            return fail(path, "the archive is in use by another program (an append, or a reader such as a game, "
                              "an editor or datinfo), which held it longer than the run may wait",
                        FailureKind::Busy);
        }
        if (error == EINTR && stopRequested()) return stop();
        return fail(path, std::string("cannot open or create the ") + which + " file: " + describeError(error));
    }
    // Copies the item's file or bytes to dataOffset of the data file.
    AppendResult store(const BatchItem& item, const ItemPlan& plan, ArchiveFile* preopened, CommitState& s);
    // Compresses every item that stores data into its place, in order, each
    // after the gap that the data file's length then asks for, and works
    // out the offsets, sizes and entries as they become known.
    AppendResult storeCompressed(CommitState& s);

    // The steps of commit(), in their order; each is described where it is
    // defined.
    AppendResult planItems(CommitState& s);
    AppendResult checkDataFile(CommitState& s);
    AppendResult checkDirectoryFile(CommitState& s);
    AppendResult layOut(CommitState& s);
    void prepareWrites(CommitState& s);
    AppendResult prepareJournal(CommitState& s);
    AppendResult checkNames(CommitState& s);
    AppendResult writeJournals(CommitState& s);
    AppendResult storeData(CommitState& s);
    AppendResult writeEntriesAndSlots(CommitState& s);
    AppendResult finish(CommitState& s);
    AppendResult orderNotices(CommitState& s);

    ArchiveIo& io_;
    const std::string& dataPath_;
    const std::string& directoryPath_;
    std::string journalPath_;
    std::string copyPath_;
    ArchiveFile data_;
    ArchiveFile directory_;
    bool dataCreated_ = false;
    bool directoryCreated_ = false;
    bool journalWritten_ = false;
    bool copyWritten_ = false;
    int stopSignal_ = 0;
    JournalRecord journal_;
};

int Run::undo() {
    bool removed = false;
    if (!journalWritten_) {
        int error = 0;
        if (directoryCreated_ && io_.removeFile(directoryPath_.c_str()) != 0) error = errno;
        if (dataCreated_ && io_.removeFile(dataPath_.c_str()) != 0 && error == 0) error = errno;
        dataCreated_ = false;
        directoryCreated_ = false;
        return error;
    }
    int error = directory_.isOpen() ? rollBackFile(directory_, directoryPath_, journal_.directory, removed) : 0;
    if (error == 0 && data_.isOpen()) error = rollBackFile(data_, dataPath_, journal_.data, removed);
    // The journal stays when the rollback failed: the next run finishes it.
    if (error == 0) error = removeJournal(io_, journalPath_);
    if (error == 0) journalWritten_ = false;
    if (error == 0 && copyWritten_) error = removeJournal(io_, copyPath_);
    if (error == 0) copyWritten_ = false;
    return error;
}

AppendResult Run::fail(const std::string& path, const std::string& reason, FailureKind kind) {
    const bool changed = journalWritten_;
    const int error = undo();
    if (error == 0) return failed(path, changed ? reason + "; the archive was left as it was" : reason, kind);
    return failed(path, reason + "; restoring the archive failed too: " + describeError(error) +
                            (journalWritten_ ? " (the next run rolls it back from " + journalPath_ + ")" : ""),
                  kind);
}

// Opens and locks both archive files (creating missing ones) and rolls back
// what an interrupted run left. openAgain is set when the recovery removed
// a file that run had created: the caller starts over with a new Run.
AppendResult Run::openAndRecover(ArchiveFile* added, const std::string& addedPath, int& addedError, bool& openAgain,
                                 std::vector<AppendNotice>& notices) {
    openAgain = false;
    // The data file is opened (and locked) before the file to add, and
    // created only after: adding a data file to itself when it does not
    // exist yet adds a file that cannot be opened.
    int error = openLockedFile(data_, dataPath_);
    if (added != nullptr && !added->isOpen() && addedError == 0) addedError = openFileToAdd(*added, addedPath);
    if (error == ENOENT) error = createLockedFile(data_, dataPath_, createDataFile, dataCreated_);
    if (error != 0) return cannotOpen(dataPath_, "data", error);

    // Checked before the directory file's lock is taken: a second lock on
    // the data file through another name would wait for this run forever.
    if (isFileAtPath(data_, directoryPath_)) return refuse(directoryPath_, "the directory file is the data file itself");
    error = openLockedFile(directory_, directoryPath_);
    if (error == ENOENT) error = createLockedFile(directory_, directoryPath_, createDirectoryFile, directoryCreated_);
    if (error != 0) return cannotOpen(directoryPath_, "directory", error);
    if (sameFile(data_, directory_)) return refuse(directoryPath_, "the directory file is the data file itself");

    const RecoveryResult recovery = recoverArchive(io_, data_, dataPath_, directory_, directoryPath_);
    if (!recovery.report.empty()) notices.push_back({AppendNotice::Kind::Recovered, 0, recovery.report});
    if (!recovery.failure.empty()) return refuse(recovery.failedPath, recovery.failure);
    if (recovery.switchPending) {
        // Both files go: they are the ones the switch replaces. A run that
        // takes them meanwhile finds the journal too, and whichever renames
        // first, the other finds the switch done.
        static_cast<void>(data_.close());
        static_cast<void>(directory_.close());
        std::string misfit;
        const int error = completeSwitch(io_, recovery.switching, recovery.switchJournal, recovery.switchJournalCopy, misfit);
        dataCreated_ = false;
        directoryCreated_ = false;
        if (error != 0) {
            return failed(recovery.switchJournal,
                          "cannot complete the interrupted switch to the new archive files: " + describeError(error));
        }
        if (!misfit.empty()) {
            return failed(recovery.switchJournal, switchMisfitText(misfit), FailureKind::Refused);
        }
        notices.push_back({AppendNotice::Kind::Recovered, 0,
                           "datappend: " + dataPath_ + ": completed an interrupted switch to the new archive files "
                           "(journal " + recovery.switchJournal + ")\n"});
        openAgain = true;
        return {};
    }
    // A file this run created and the recovery removed is not this run's to
    // remove again.
    if (recovery.removedAFile) {
        dataCreated_ = false;
        directoryCreated_ = false;
        openAgain = true;
    }
    return {};
}

AppendResult Run::checkNewDataFile(bool shareDirectory) {
    if (!dataCreated_) return {};
    std::uint64_t length = 0;
    if (const int error = directory_.measure(length); error != 0) {
        return fail(directoryPath_, "cannot measure: " + describeError(error));
    }
    const std::uint32_t entries = countEntries(length);
    if (entries == 0) return {};
    // The entries point into a data file; a new one in its place would give
    // them other files' bytes.
    const SharingDataFiles sharing = findSharingDataFiles(data_, directory_, dataPath_, directoryPath_);
    const std::string held = std::to_string(entries) + (entries == 1 ? " entry" : " entries");
    if (sharing.count == 0) {
        return refuse(directoryPath_, "holds " + held + " whose data file " + dataPath_ +
                                          " is missing; restore the data file, or remove " + directoryPath_ +
                                          " to start a new archive");
    }
    if (shareDirectory) return {};
    return refuse(directoryPath_, "is the directory file of " + sharingDataFilesText(sharing) + " (" + held +
                                      "); a new data file " + dataPath_ +
                                      " would add its entries there. Give the new data file a name that derives "
                                      "another directory file, or allow sharing it on purpose");
}

AppendResult Run::storeCompressed(CommitState& s) {
    std::vector<CompressedSource> sources;
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        if (s.plans[i].openError != 0) continue;
        const BatchItem& item = s.items[i];
        CompressedSource source{item.path, item.fromBuffer, item.fromBuffer ? &item.bytes : nullptr, {}};
        if (s.plans[i].hasIdentity) source.identity = s.plans[i].identity;
        sources.push_back(std::move(source));
    }
    const std::unique_ptr<CompressedWriter> compressed = s.storage.compressor->start(std::move(sources));
    static constexpr std::array<std::uint8_t, GAP_BASE> zeros{};
    std::uint64_t length = s.dataLength;
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        ItemPlan& plan = s.plans[i];
        const std::string_view name = entryNameOf(s.items[i]);
        if (plan.openError != 0) {
            // An empty entry records the data file's length as it is.
            plan.dataOffset = length;
            plan.entry = encodeDirectoryEntry({name, 0, static_cast<std::uint32_t>(length)});
            continue;
        }
        plan.gap = gapLength(length);
        plan.dataOffset = length + plan.gap;
        if (plan.dataOffset > LARGEST_OFFSET) {
            return refuse(s.items[i].path, "too large for the archive: its data would end past offset " +
                                               std::to_string(LARGEST_OFFSET) + " of the data file");
        }
        if (const int error = data_.writeAt(length, std::span(zeros).first(plan.gap)); error != 0) {
            return failMidway(dataPath_, "write", error);
        }
        std::function<void(std::uint64_t)> progress;
        if (s.storage.progress) {
            progress = [&](std::uint64_t done) { s.storage.progress(s.inputDone + done, s.inputTotal); };
        }
        std::uint64_t inputSize = 0;
        const ItemFailure failure = compressed->writeNext(
            data_, plan.dataOffset, dataPath_, plan.size, inputSize, [this] { return stopRequested(); }, progress);
        if (failure.kind == FailureKind::Interrupted) return stop();
        if (failure.failed()) return fail(failure.path, failure.reason, failure.kind);
        if (plan.size > LARGEST_OFFSET - plan.dataOffset) {
            return refuse(s.items[i].path, "too large for the archive: its data would end past offset " +
                                               std::to_string(LARGEST_OFFSET) + " of the data file");
        }
        plan.entry = encodeDirectoryEntry(
            {name, static_cast<std::uint32_t>(plan.size), static_cast<std::uint32_t>(plan.dataOffset)});
        length = plan.dataOffset + plan.size;
        s.inputDone += inputSize;
        if (s.storage.progress) s.storage.progress(s.inputDone, s.inputTotal);
    }
    s.length = length;
    return {};
}

AppendResult Run::store(const BatchItem& item, const ItemPlan& plan, ArchiveFile* preopened, CommitState& s) {
    std::vector<std::uint8_t>& chunk = s.chunk;
    static constexpr std::array<std::uint8_t, GAP_BASE> zeros{};
    int error = data_.writeAt(plan.dataOffset - plan.gap, std::span(zeros).first(plan.gap));
    if (error != 0) return failMidway(dataPath_, "write", error);
    if (item.fromBuffer) {
        if ((error = data_.writeAt(plan.dataOffset, item.bytes)) != 0) return failMidway(dataPath_, "write", error);
        return {};
    }
    // A file other than the first is opened again now: it must still be the
    // file that was measured.
    ArchiveFile reopened(io_);
    ArchiveFile* added = preopened;
    if (added == nullptr) {
        if ((error = openFileToAdd(reopened, item.path)) != 0) {
            return fail(item.path, "cannot open the file to add again: " + describeError(error));
        }
        FileStatus status;
        if ((error = reopened.status(status)) != 0) return fail(item.path, "cannot examine: " + describeError(error));
        if (status.identity != plan.identity) {
            return refuse(item.path, "the file was replaced while it was being added");
        }
        if (s.storage.strictFiles && !(ItemSnapshot{status} == plan.snapshot)) {
            return refuse(item.path, "the file changed while it was being stored");
        }
        added = &reopened;
    }
    const std::uint64_t size = plan.size;
    for (std::uint64_t copied = 0; copied < size;) {
        if (stopRequested()) return stop();
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, chunk.size()));
        std::size_t got = 0;
        if ((error = added->readSome(std::span(chunk.data(), wanted), got)) != 0) {
            return failMidway(item.path, "read", error);
        }
        if (got == 0) return refuse(item.path, "the file shrank while it was being added");
        if ((error = data_.writeAt(plan.dataOffset + copied, std::span(chunk.data(), got))) != 0) {
            return failMidway(dataPath_, "write", error);
        }
        copied += got;
        s.inputDone += got;
        if (s.storage.progress) s.storage.progress(s.inputDone, s.inputTotal);
    }
    // Exactly the measured size was copied; a file whose content goes on
    // (one still being written, or one that reports a size of 0 as some
    // system files do) would be stored cut short.
    std::size_t more = 0;
    if ((error = added->readSome(std::span(chunk.data(), 1), more)) != 0) return failMidway(item.path, "read", error);
    if (more != 0) {
        return refuse(item.path, "the file holds more than its size of " + std::to_string(size) +
                                     " bytes (it is still being written, or its size is not its content)");
    }
    if (s.storage.strictFiles) {
        if (std::string reason = checkItemUnchanged(io_, item.path, *added, plan.snapshot); !reason.empty()) {
            return refuse(item.path, reason);
        }
    }
    return {};
}

// The files to add: each is opened, examined and closed again (the first
// one stays open when it came opened), so that a batch of any length holds
// no more than one at a time. First of the steps: which items store data
// decides how many free slots the data file must have, and an item that is
// one of the archive's own files is refused before the archive is read.
AppendResult Run::planItems(CommitState& s) {
    s.plans.resize(s.items.size());
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        if (s.items[i].fromBuffer) {
            s.plans[i].size = s.items[i].bytes.size();
            continue;
        }
        ArchiveFile opened(io_);
        ArchiveFile* added = &opened;
        int error = 0;
        if (i == 0 && s.preopened != nullptr) {
            added = s.preopened;
            error = s.preopenedError;
        } else if (s.storage.strictFiles) {
            // A file that cannot be stored refuses the run instead of
            // adding an empty entry.
            if (std::string reason = openItemFile(s.items[i].path, opened, s.plans[i].snapshot); !reason.empty()) {
                return refuse(s.items[i].path, reason);
            }
        } else {
            error = openFileToAdd(opened, s.items[i].path);
        }
        FileStatus status;
        if (error == 0 && added->status(status) == 0) {
            s.plans[i].identity = status.identity;
            s.plans[i].hasIdentity = true;
            // The first file that is an archive file this batch created was
            // missing when datappend would have opened it.
            const auto created = [&](const ArchiveFile& file, bool wasCreated) {
                FileStatus own;
                return wasCreated && file.status(own) == 0 && own.identity == s.plans[i].identity;
            };
            if (i == 0 && s.preopened == nullptr &&
                (created(data_, dataCreated_) || created(directory_, directoryCreated_))) {
                error = ENOENT;
            }
        }
        if (error != 0 && s.storage.strictFiles) return refuse(s.items[i].path, "cannot read: " + describeError(error));
        s.plans[i].openError = error;
        if (s.storage.strictFiles) {
            // Its size as examined, which the read must end at.
            s.plans[i].size = s.plans[i].snapshot.status.size;
        } else if (error == 0 && added == &opened && (error = opened.measure(s.plans[i].size)) != 0) {
            return fail(s.items[i].path, "cannot measure: " + describeError(error));
        }
    }
    const auto sameAs = [&](const ItemPlan& plan, const ArchiveFile& file) {
        FileStatus status;
        return plan.openError == 0 && plan.hasIdentity && file.status(status) == 0 &&
               status.identity == plan.identity;
    };
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        if (sameAs(s.plans[i], data_)) return refuse(s.items[i].path, "this is the archive's own data file");
        if (sameAs(s.plans[i], directory_)) return refuse(s.items[i].path, "this is the archive's own directory file");
    }
    return {};
}

// The data file: an archive data file with its whole header and slot
// table, and a free slot for each item that stores data. Checked before the
// directory file, and its header is kept: the journal records its count and
// the slot writes keep the used slots between the free ones.
AppendResult Run::checkDataFile(CommitState& s) {
    int error = data_.measure(s.dataLength);
    if (error != 0) return fail(dataPath_, "cannot measure: " + describeError(error));
    s.headerBytes.resize(std::min<std::uint64_t>(s.dataLength, SLOT_TABLE_END));
    if ((error = data_.readExactAt(0, s.headerBytes)) != 0) {
        return fail(dataPath_, "read failed: " + describeError(error));
    }
    if (s.headerBytes.size() >= DATA_MAGIC.size() && !startsWith(s.headerBytes, DATA_MAGIC)) {
        return refuse(dataPath_, "not an archive data file (it does not start with the data file's marker)");
    }
    if (s.dataLength < DATA_FILE_INITIAL_SIZE) {
        return refuse(dataPath_, "the data file is too short (" + std::to_string(s.dataLength) +
                                     " bytes; a data file has at least " + std::to_string(DATA_FILE_INITIAL_SIZE) +
                                     ")");
    }
    s.slot = findFreeSlot(std::span<const std::uint8_t, SLOT_TABLE_END>(s.headerBytes.data(), SLOT_TABLE_END));
    // The free slots from the first on, in table order: the k-th item that
    // stores data takes the k-th of them, as the k-th of as many runs of
    // datappend would, each taking the first free slot at its turn. A used
    // slot after a free one (in a table that some other program wrote) is
    // skipped, never overwritten.
    for (std::uint32_t at = s.slot == NO_FREE_SLOT ? SLOT_TABLE_END : static_cast<std::uint32_t>(s.slot);
         at < SLOT_TABLE_END; at += SLOT_SIZE) {
        if (loadU32(&s.headerBytes[at]) == 0) s.freeSlots.push_back(at);
    }
    const auto storing = static_cast<std::size_t>(
        std::count_if(s.plans.begin(), s.plans.end(), [](const ItemPlan& plan) { return plan.openError == 0; }));
    if (s.slot == NO_FREE_SLOT || storing > s.freeSlots.size()) {
        return refuse(dataPath_, noRoomText(s.freeSlots.size(), storing));
    }
    return {};
}

// The directory file: its marker, its length, and the stored count that
// the count rule goes on from. After the data file, whose refusals come
// first.
AppendResult Run::checkDirectoryFile(CommitState& s) {
    int error = directory_.measure(s.directoryLength);
    if (error != 0) return fail(directoryPath_, "cannot measure: " + describeError(error));
    std::array<std::uint8_t, HEADER_SIZE> directoryHeader{};
    const std::span directoryStart(directoryHeader.data(), std::min<std::uint64_t>(s.directoryLength, HEADER_SIZE));
    if ((error = directory_.readExactAt(0, directoryStart)) != 0) {
        return fail(directoryPath_, "read failed: " + describeError(error));
    }
    if (directoryStart.size() >= DIR_MAGIC.size() && !startsWith(directoryStart, DIR_MAGIC)) {
        return refuse(directoryPath_,
                      "not an archive directory file (it does not start with the directory file's marker)");
    }
    if (s.directoryLength < HEADER_SIZE) {
        return refuse(directoryPath_, "the directory file is too short (" + std::to_string(s.directoryLength) +
                                          " bytes; a directory file has at least " + std::to_string(HEADER_SIZE) +
                                          ")");
    }
    std::copy_n(directoryHeader.begin() + ENTRY_COUNT_OFFSET, 4, s.storedCount.begin());
    s.entries = countEntries(s.directoryLength);
    return {};
}

// Each item as the run of datappend that adds it would: the counts, the
// slot, and where its data goes (after the gap when there is data to
// store; otherwise the entry records the data file's length as it is).
// It goes on from what both checks found, and refuses an item too large for
// the archive before anything is allocated or written.
AppendResult Run::layOut(CommitState& s) {
    s.count = loadU32(s.storedCount.data());
    s.length = s.dataLength;
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        ItemPlan& plan = s.plans[i];
        // The file that came opened is measured only now, after the checks
        // of the archive.
        if (!s.items[i].fromBuffer && i == 0 && s.preopened != nullptr && plan.openError == 0) {
            if (const int error = s.preopened->measure(plan.size); error != 0) {
                return fail(s.items[i].path, "cannot measure: " + describeError(error));
            }
        }
        s.count = newEntryCount(s.count, s.entries + static_cast<std::uint32_t>(i));
        const bool stores = plan.openError == 0;
        if (stores) s.inputTotal += plan.size;
        if (s.compressing) {
            // Where the item's data goes is known once the items before it
            // are written; until then the layout counts the most it can
            // take, which the journal records as the most the data file
            // may grow to. The entry holds the name for the name check.
            if (!stores) plan.size = 0;
            plan.entry = encodeDirectoryEntry({entryNameOf(s.items[i]), 0, 0});
            if (stores) {
                s.length = std::min<std::uint64_t>(s.length + GAP_BASE + s.storage.compressor->bound(plan.size),
                                                   std::max<std::uint64_t>(s.dataLength, LARGEST_OFFSET + 1));
                plan.slot = s.freeSlots[s.slotsFilled];
                ++s.slotsFilled;
                s.lastStoringCount = s.count;
            }
            continue;
        }
        plan.gap = stores ? gapLength(s.length) : 0;
        plan.dataOffset = s.length + plan.gap;
        if (!stores) plan.size = 0;
        // Offsets and sizes are u32; an offset that wrapped around would
        // point into other data.
        if (plan.dataOffset > LARGEST_OFFSET || plan.size > LARGEST_OFFSET - plan.dataOffset) {
            return refuse(stores ? s.items[i].path : dataPath_,
                          "too large for the archive: its data would end past offset " +
                              std::to_string(LARGEST_OFFSET) + " of the data file");
        }
        plan.entry = encodeDirectoryEntry(
            {entryNameOf(s.items[i]), static_cast<std::uint32_t>(plan.size), static_cast<std::uint32_t>(plan.dataOffset)});
        if (stores) {
            s.length = plan.dataOffset + plan.size;
            plan.slot = s.freeSlots[s.slotsFilled];
            ++s.slotsFilled;
            s.lastStoringCount = s.count;
        }
    }
    if (s.entries + std::uint64_t{s.items.size()} > countEntries(UINT64_MAX)) {
        return refuse(directoryPath_,
                      "the directory file cannot hold " + std::to_string(s.items.size()) + " more entries");
    }
    s.anyStored = s.slotsFilled > 0;
    return {};
}

// Every buffer the run needs is allocated before its first change, so that
// running out of memory undoes at most the creation of files; the layout
// sizes them. The copy buffer also reads the entries for the name check,
// and holds one byte more than the largest file to add so the copy can
// tell that a file goes on past its measured size. The counts and the
// slots are put in their bytes here too.
void Run::prepareWrites(CommitState& s) {
    std::uint64_t largest = 0;
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        if (!s.items[i].fromBuffer) largest = std::max(largest, s.plans[i].size);
    }
    s.chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(largest + 1, COPY_CHUNK_SIZE)));
    s.entryBuffer.resize(DIR_ENTRY_SIZE * 1024);
    s.entryBytes.resize(std::min(s.items.size(), ENTRIES_PER_WRITE) * DIR_ENTRY_SIZE);
    storeU32(s.dataCount.data(), s.lastStoringCount & 0xFFFF);  // bytes 10 and 11 stay 0
    storeU32(s.directoryCount.data(), s.count);
    // The slots from the first one filled to the last, written in one piece:
    // used slots in between keep their values.
    s.slotSpanEnd = s.anyStored ? s.freeSlots[s.slotsFilled - 1] + SLOT_SIZE : 0;
    if (s.anyStored) s.slotBytes.assign(s.headerBytes.begin() + s.slot, s.headerBytes.begin() + s.slotSpanEnd);
}

// The journal names both files by device and inode, and the data file by
// the absolute path where a run on it looks for its journal; it holds the
// lengths, counts and slots from before and after, as the layout worked
// them out. Only filled in here: it is written once the names are checked.
AppendResult Run::prepareJournal(CommitState& s) {
    FileStatus dataStatus;
    FileStatus directoryStatus;
    int error = data_.status(dataStatus);
    if (error != 0) return fail(dataPath_, "cannot examine: " + describeError(error));
    if ((error = directory_.status(directoryStatus)) != 0) {
        return fail(directoryPath_, "cannot examine: " + describeError(error));
    }
    if ((error = absoluteJournalBase(dataPath_, journal_.dataFilePath)) != 0) {
        return fail(dataPath_, "cannot resolve the path: " + describeError(error));
    }
    if ((error = absoluteJournalBase(directoryPath_, journal_.directoryFilePath)) != 0) {
        return fail(directoryPath_, "cannot resolve the path: " + describeError(error));
    }
    if (journal_.dataFilePath.size() > JOURNAL_PATH_LIMIT || journal_.directoryFilePath.size() > JOURNAL_PATH_LIMIT) {
        return refuse(dataPath_, "the archive files' absolute paths are too long for the rollback journal");
    }
    journalPath_ = journalLocationFor(directoryPath_);
    copyPath_ = journalLocationFor(dataPath_);  // the same file as journalPathFor(journal_.dataFilePath)
    s.copyElsewhere = folderOf(journal_.dataFilePath) != folderOf(journal_.directoryFilePath);
    journal_.data.identity = dataStatus.identity;
    journal_.data.oldLength = dataCreated_ ? 0 : s.dataLength;
    journal_.data.newLength = s.length;
    std::copy_n(s.headerBytes.begin() + ENTRY_COUNT_OFFSET, 4, journal_.data.oldCount.begin());
    journal_.data.newCount = s.anyStored ? s.dataCount : journal_.data.oldCount;
    journal_.data.firstSlot = s.anyStored ? static_cast<std::uint32_t>(s.slot) : 0;
    journal_.data.slotCount = s.anyStored ? (s.slotSpanEnd - static_cast<std::uint32_t>(s.slot)) / SLOT_SIZE : 0;
    journal_.directory.identity = directoryStatus.identity;
    journal_.directory.oldLength = directoryCreated_ ? 0 : s.directoryLength;
    journal_.directory.newLength = s.directoryLength + std::uint64_t{DIR_ENTRY_SIZE} * s.items.size();
    journal_.directory.oldCount = s.storedCount;
    journal_.directory.newCount = s.directoryCount;
    return {};
}

// Names already taken, by an older entry or by an earlier item: a notice
// for each, never a refusal. The last read of the archive before its first
// change, through the buffer allocated for the copy.
AppendResult Run::checkNames(CommitState& s) {
    std::set<NameField> wanted;
    for (const ItemPlan& plan : s.plans) {
        NameField name;
        std::copy_n(plan.entry.begin(), ENTRY_NAME_SIZE, name.begin());
        wanted.insert(name);
    }
    std::set<NameField> taken;
    if (const int error = namesTaken(directory_, s.entries, wanted, s.entryBuffer, taken); error != 0) {
        return fail(directoryPath_, "read failed: " + describeError(error));
    }
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        NameField name;
        std::copy_n(s.plans[i].entry.begin(), ENTRY_NAME_SIZE, name.begin());
        s.plans[i].nameTaken = !taken.insert(name).second;
        if (s.plans[i].nameTaken) {
            std::string shown(name.begin(), name.end());
            shown.erase(shown.find_last_not_of(' ') + 1);
            s.notices.push_back({AppendNotice::Kind::NameTaken, i,
                                 "datappend: warning: " + directoryPath_ + " already has an entry named \"" + shown +
                                     "\"; readers that look entries up by name will not find the new one\n"});
        }
    }
    return {};
}

// The journal, durable with its name before the first change: from here
// on a failure, or a crash, rolls both files back as it says. A signal that
// came during the checks stops the run before it changes anything.
AppendResult Run::writeJournals(CommitState& s) {
    if (stopRequested()) return stop();
    int error = writeJournal(io_, journalPath_, journal_, false);
    if (error != 0) return fail(journalPath_, "cannot write the rollback journal: " + describeError(error));
    journalWritten_ = true;
    // Its copy beside the data file, so that a run that reaches the data
    // file with another directory file finds it as well.
    if ((error = writeJournal(io_, copyPath_, journal_, false)) != 0) {
        return fail(copyPath_, "cannot write the rollback journal: " + describeError(error));
    }
    copyWritten_ = true;
    if ((error = syncFolderOf(io_, journalPath_)) != 0) return failMidway(journalPath_, "sync of the folder", error);
    if (s.copyElsewhere && (error = syncFolderOf(io_, copyPath_)) != 0) {
        return failMidway(copyPath_, "sync of the folder", error);
    }
    return {};
}

// The gaps and the files' bytes go past the old end of the data file and
// are on stable storage before any entry, count or slot refers to them.
AppendResult Run::storeData(CommitState& s) {
    if (s.compressing) {
        if (AppendResult stored = storeCompressed(s); stored.exitStatus != EXIT_DONE) return stored;
    }
    for (std::size_t i = 0; i < s.items.size() && !s.compressing; ++i) {
        if (s.plans[i].openError != 0) continue;
        AppendResult stored = store(s.items[i], s.plans[i], i == 0 ? s.preopened : nullptr, s);
        if (stored.exitStatus != EXIT_DONE) return stored;
    }
    if (s.anyStored) {
        if (const int error = data_.sync(); error != 0) return failMidway(dataPath_, "sync", error);
    }
    return {};
}

// Then the entries and the count in the directory file, and the count and
// the slots in the data file: what makes the stored data reachable.
AppendResult Run::writeEntriesAndSlots(CommitState& s) {
    for (const ItemPlan& plan : s.plans) {
        if (plan.openError == 0) {
            storeU32(&s.slotBytes[plan.slot - static_cast<std::uint32_t>(s.slot)],
                     static_cast<std::uint32_t>(plan.dataOffset));
        }
    }
    int error = 0;
    for (std::size_t first = 0; first < s.items.size(); first += ENTRIES_PER_WRITE) {
        const std::size_t n = std::min(ENTRIES_PER_WRITE, s.items.size() - first);
        for (std::size_t i = 0; i < n; ++i) {
            std::copy(s.plans[first + i].entry.begin(), s.plans[first + i].entry.end(),
                      s.entryBytes.begin() + static_cast<std::ptrdiff_t>(i * DIR_ENTRY_SIZE));
        }
        if ((error = directory_.writeAt(s.directoryLength + std::uint64_t{first} * DIR_ENTRY_SIZE,
                                        std::span(s.entryBytes.data(), n * DIR_ENTRY_SIZE))) != 0) {
            return failMidway(directoryPath_, "write", error);
        }
    }
    if ((error = directory_.writeAt(ENTRY_COUNT_OFFSET, s.directoryCount)) != 0) {
        return failMidway(directoryPath_, "write", error);
    }
    if (s.anyStored) {
        if ((error = data_.writeAt(ENTRY_COUNT_OFFSET, s.dataCount)) != 0) return failMidway(dataPath_, "write", error);
        if ((error = data_.writeAt(static_cast<std::uint64_t>(s.slot), s.slotBytes)) != 0) {
            return failMidway(dataPath_, "write", error);
        }
    }
    return {};
}

// Both files on stable storage, then the journal goes: from that moment
// the appends are done, and the files this run created are the archive's.
// The last point where a signal still stops the run.
AppendResult Run::finish(CommitState& s) {
    if (stopRequested()) return stop();
    int error = directory_.sync();
    if (error != 0) return failMidway(directoryPath_, "sync", error);
    if (s.anyStored && (error = data_.sync()) != 0) return failMidway(dataPath_, "sync", error);
    if ((error = removeJournal(io_, journalPath_)) != 0) return failMidway(journalPath_, "removing the journal", error);
    journalWritten_ = false;
    // The appends are done; a copy left behind is stale, and the next run
    // removes it.
    static_cast<void>(removeJournal(io_, copyPath_));
    copyWritten_ = false;
    dataCreated_ = false;
    directoryCreated_ = false;
    return {};
}

// The notices in the order the runs of datappend would print them: each
// item's after the earlier items', an unopened file's with its "empty
// file" line on standard output. Only a run that finished reorders them; a
// failed one reports them as they came, before its reason.
AppendResult Run::orderNotices(CommitState& s) {
    std::vector<AppendNotice> ordered;
    for (AppendNotice& notice : s.notices) {
        if (notice.kind != AppendNotice::Kind::NameTaken) ordered.push_back(std::move(notice));
    }
    AppendResult result;
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        if (s.plans[i].nameTaken) {
            for (AppendNotice& notice : s.notices) {
                if (notice.kind == AppendNotice::Kind::NameTaken && notice.item == i) ordered.push_back(notice);
            }
        }
        if (s.plans[i].openError != 0) {
            ordered.push_back({AppendNotice::Kind::Unopened, i,
                               "datappend: " + s.items[i].path +
                                   ": cannot open the file to add: " + describeError(s.plans[i].openError) + "\n"});
            result.standardOutput += "empty file " + s.items[i].path + ".\n";
        }
    }
    s.notices = std::move(ordered);
    return result;
}

// The appends, with both files locked and recovered: the steps in the
// order that the crash safety asks for. Checks and layout first, with
// nothing changed yet; then the journal; then the data, the entries and
// the slots; then the syncs that make them the archive's. A step that
// fails has undone the run already (through fail()), and its result is the
// run's.
AppendResult Run::commit(const std::vector<BatchItem>& items, ArchiveFile* preopened, int preopenedError,
                         const BatchStorage& storage, std::vector<AppendNotice>& notices) {
    CommitState s(items, preopened, preopenedError, storage, notices);
    if (AppendResult result = planItems(s); result.exitStatus != EXIT_DONE) return result;
    if (AppendResult result = checkDataFile(s); result.exitStatus != EXIT_DONE) return result;
    if (AppendResult result = checkDirectoryFile(s); result.exitStatus != EXIT_DONE) return result;
    if (AppendResult result = layOut(s); result.exitStatus != EXIT_DONE) return result;
    prepareWrites(s);
    if (AppendResult result = prepareJournal(s); result.exitStatus != EXIT_DONE) return result;
    if (AppendResult result = checkNames(s); result.exitStatus != EXIT_DONE) return result;
    if (AppendResult result = writeJournals(s); result.exitStatus != EXIT_DONE) return result;
    if (AppendResult result = storeData(s); result.exitStatus != EXIT_DONE) return result;
    if (AppendResult result = writeEntriesAndSlots(s); result.exitStatus != EXIT_DONE) return result;
    if (AppendResult result = finish(s); result.exitStatus != EXIT_DONE) return result;
    return orderNotices(s);
}

namespace {

// The notices as datappend prints them.
std::string noticeLines(const std::vector<AppendNotice>& notices) {
    std::string lines;
    for (const AppendNotice& notice : notices) lines += notice.line;
    return lines;
}

AppendResult appendOnce(const std::string& dataPath, const std::string& directoryPath, const std::string& addedPath,
                        ArchiveIo& io, std::vector<AppendNotice>& notices) {
    ArchiveFile added(io);
    int addedError = 0;
    const std::vector<BatchItem> items{BatchItem{addedPath, false, {}, {}, false}};
    for (int round = 0; round < OPEN_ROUNDS; ++round) {
        Run run(dataPath, directoryPath, io);
        try {
            bool openAgain = false;
            AppendResult result = run.openAndRecover(&added, addedPath, addedError, openAgain, notices);
            if (result.exitStatus != EXIT_DONE) return result;
            if (openAgain) continue;
            return run.commit(items, &added, addedError, BatchStorage{}, notices);
        } catch (const std::bad_alloc&) {
            // Every buffer of the append is allocated before its first
            // change, so this undoes at most the creation of files.
            return run.fail(dataPath, "out of memory", FailureKind::NoMemory);
        }
    }
    return failed(dataPath, "the archive files keep disappearing while the run opens them");
}

}  // namespace

AppendResult appendFile(const std::string& dataPath, const std::string& addedPath, ArchiveIo& io,
                        std::vector<AppendNotice>& notices) {
    try {
        const std::string directoryPath = directoryPathFor(dataPath);
        // A last component whose extension is ".dir" names its own directory
        // file; both archive files would be one.
        if (directoryPath == dataPath) {
            return failed(dataPath, "the data file's path is also its directory file's path", FailureKind::Refused);
        }
        return appendOnce(dataPath, directoryPath, addedPath, io, notices);
    } catch (const std::bad_alloc&) {
        return {EXIT_FAILED, "", "datappend: out of memory\n", FailureKind::NoMemory};
    }
}

AppendResult appendToArchive(const std::string& dataPath, const std::string& addedPath, ArchiveIo& io) {
    std::vector<AppendNotice> notices;
    AppendResult result = appendFile(dataPath, addedPath, io, notices);
    try {
        result.standardError.insert(0, noticeLines(notices));
    } catch (const std::bad_alloc&) {
        return {EXIT_FAILED, "", "datappend: out of memory\n", FailureKind::NoMemory};
    }
    return result;
}

struct AppendBatch::Items {
    std::vector<BatchItem> items;
};

AppendBatch::AppendBatch(ArchiveIo& io) : io_(io), items_(std::make_unique<Items>()) {}

AppendBatch::~AppendBatch() { static_cast<void>(abort()); }

std::size_t AppendBatch::items() const { return items_->items.size(); }

const ArchiveFile* AppendBatch::dataFile() const { return run_ ? &run_->dataFile() : nullptr; }

const ArchiveFile* AppendBatch::directoryFile() const { return run_ ? &run_->directoryFile() : nullptr; }

AppendResult AppendBatch::begin(const std::string& dataPath, bool shareDirectory) {
    static_cast<void>(abort());
    notices_.clear();
    items_->items.clear();
    dataPath_ = dataPath;
    directoryPath_ = directoryPathFor(dataPath);
    if (directoryPath_ == dataPath_) {
        return failed(dataPath_, "the data file's path is also its directory file's path", FailureKind::Refused);
    }
    int unused = 0;
    for (int round = 0; round < OPEN_ROUNDS; ++round) {
        auto run = std::make_unique<Run>(dataPath_, directoryPath_, io_);
        bool openAgain = false;
        AppendResult result = run->openAndRecover(nullptr, dataPath_, unused, openAgain, notices_);
        if (result.exitStatus != EXIT_DONE) return result;
        if (openAgain) continue;
        if (result = run->checkNewDataFile(shareDirectory); result.exitStatus != EXIT_DONE) return result;
        run_ = std::move(run);
        return {};
    }
    return failed(dataPath_, "the archive files keep disappearing while the run opens them");
}

void AppendBatch::addFile(std::string path) {
    if (run_) items_->items.push_back(BatchItem{std::move(path), false, {}, {}, false});
}

void AppendBatch::addFile(std::string path, std::string name) {
    if (run_) items_->items.push_back(BatchItem{std::move(path), false, {}, std::move(name), true});
}

void AppendBatch::setStorage(BatchStorage storage) { storage_ = std::move(storage); }

void AppendBatch::addBuffer(std::string name, std::vector<std::uint8_t> bytes) {
    if (run_) items_->items.push_back(BatchItem{std::move(name), true, std::move(bytes), {}, false});
}

AppendResult AppendBatch::commit() {
    if (!run_) return failed(dataPath_, "the batch is not open");
    AppendResult result;
    try {
        result = run_->commit(items_->items, nullptr, 0, storage_, notices_);
    } catch (const std::bad_alloc&) {
        result = run_->fail(dataPath_, "out of memory", FailureKind::NoMemory);
    }
    run_.reset();  // closes both files and lets their locks go
    items_->items.clear();
    return result;
}

int AppendBatch::abort() {
    if (!run_) return 0;
    const int error = run_->undo();
    run_.reset();
    items_->items.clear();
    return error;
}

void AppendBatch::forget() {
    run_.reset();
    items_->items.clear();
}

}  // namespace datappend
