#include "archive_sync.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <string_view>
#include <utility>

#include "archive_format.h"
#include "archive_paths.h"
#include "byte_source.h"
#include "chain_reader.h"
#include "chain_writer.h"
#include "compressed_items.h"
#include "container_format.h"
#include "host_paths.h"
#include "item_source.h"
#include "journal.h"
#include "little_endian.h"
#include "sharing_data_files.h"
#include "signal_names.h"
#include "switch_journal.h"
#include "worker_signals.h"

namespace datappend {

namespace {

namespace platform = packtools::platform;

constexpr std::size_t PIECE = 256 * 1024;
using NameField = std::array<std::uint8_t, ENTRY_NAME_SIZE>;

NameField nameFieldOf(const std::string& name) {
    const auto entry = encodeDirectoryEntry({name, 0, 0});
    NameField field;
    std::copy_n(entry.begin(), ENTRY_NAME_SIZE, field.begin());
    return field;
}

std::string shownName(const NameField& field) {
    std::string name(field.begin(), field.end());
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

// An old entry that may hold what an item stores.
struct Candidate {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// Where an item's stored bytes come from, and how many they are.
struct Planned {
    std::optional<Candidate> reuse;
    std::uint64_t size = 0;  // its stored size, once known
};

// The header, slot table and directory of a new archive as items are
// appended to it in order. Every item stores data, so item i fills slot i
// and is entry i, and after n items both counts are n (the data file's cut
// to its low 16 bits), as the count rule gives from an empty directory.
class FreshLayout {
public:
    FreshLayout() : dataStart_(DATA_FILE_INITIAL_SIZE, 0), directory_(DIR_MAGIC.begin(), DIR_MAGIC.end()) {
        std::copy(DATA_MAGIC.begin(), DATA_MAGIC.end(), dataStart_.begin());
        directory_.resize(HEADER_SIZE, 0);
    }

    // The data file's length so far, and where the next item's data goes.
    std::uint64_t length() const { return length_; }
    std::uint64_t nextOffset() const { return length_ + gapLength(length_); }

    // Appends an item of `size` stored bytes at nextOffset().
    void add(std::string_view name, std::uint64_t size) {
        const std::uint64_t offset = nextOffset();
        storeU32(&dataStart_[SLOT_TABLE_OFFSET + items_ * SLOT_SIZE], static_cast<std::uint32_t>(offset));
        const auto entry =
            encodeDirectoryEntry({name, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(offset)});
        directory_.insert(directory_.end(), entry.begin(), entry.end());
        ++items_;
        storeU32(&dataStart_[ENTRY_COUNT_OFFSET], items_ & 0xFFFF);
        storeU32(&directory_[ENTRY_COUNT_OFFSET], items_);
        length_ = offset + size;
    }

    // The data file's first DATA_FILE_INITIAL_SIZE bytes, and the whole
    // directory file.
    const std::vector<std::uint8_t>& dataStart() const { return dataStart_; }
    const std::vector<std::uint8_t>& directory() const { return directory_; }

private:
    std::vector<std::uint8_t> dataStart_;
    std::vector<std::uint8_t> directory_;
    std::uint64_t length_ = DATA_FILE_INITIAL_SIZE;
    std::uint32_t items_ = 0;
};

class Sync {
public:
    Sync(const std::string& dataPath, const std::vector<SyncItem>& items, const SyncSettings& settings,
         ArchiveIo& io, std::vector<AppendNotice>& notices)
        : dataPath_(dataPath), items_(items), settings_(settings), io_(io), notices_(notices), oldData_(io),
          newData_(io), newDirectory_(io) {}
    ~Sync() { removeTemporaries(); }

    SyncResult run();

private:
    AppendResult refuse(const std::string& path, const std::string& reason) {
        return failed(path, reason, FailureKind::Refused);
    }
    bool stopRequested() {
        stopSignal_ = io_.pendingInterrupt();
        return stopSignal_ != 0;
    }
    AppendResult stop() {
        return failed(dataPath_, "interrupted by " + platform::signalName(stopSignal_), FailureKind::Interrupted);
    }
    AppendResult checkItems();
    AppendResult readOldArchive(AppendBatch& batch);
    AppendResult checkNotShared(const AppendBatch& batch);
    AppendResult planReuse();
    bool upToDate();
    AppendResult writeNewFiles();
    AppendResult writeItem(std::size_t item, std::uint64_t offset, std::vector<std::uint8_t>& piece);
    AppendResult switchFiles();
    AppendResult switchUnder(AppendBatch& batch, bool& journalWritten);
    AppendResult createTemporary(ArchiveFile& file, const std::string& archiveAbsolute, std::string& path);
    void removeTemporaries();

    const std::string& dataPath_;
    std::string directoryPath_;
    std::string dataAbsolute_;
    std::string directoryAbsolute_;
    const std::vector<SyncItem>& items_;
    const SyncSettings& settings_;
    ArchiveIo& io_;
    std::vector<AppendNotice>& notices_;
    int stopSignal_ = 0;

    bool existedBefore_ = false;
    ArchiveFile oldData_;  // read-only: reused bytes are copied from it
    std::uint64_t oldDataLength_ = 0;
    std::vector<std::uint8_t> oldDataStart_;
    std::vector<std::uint8_t> oldDirectory_;  // whole, when it is as long as the new one
    std::uint64_t oldDirectoryLength_ = 0;
    std::map<NameField, std::vector<Candidate>> candidates_;

    std::vector<Planned> planned_;
    std::unique_ptr<CompressedItems> compressed_;

    ArchiveFile newData_;
    ArchiveFile newDirectory_;
    std::string newDataPath_;
    std::string newDirectoryPath_;
};

AppendResult Sync::checkItems() {
    if (items_.size() > SLOT_CAPACITY) {
        return refuse(dataPath_, "an archive holds at most " + std::to_string(SLOT_CAPACITY) + " stored files; the run has " +
                                     std::to_string(items_.size()));
    }
    std::map<NameField, std::size_t> seen;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const auto [at, fresh] = seen.emplace(nameFieldOf(items_[i].name), i);
        if (!fresh) {
            const auto label = [&](std::size_t k) { return items_[k].fromBuffer ? items_[k].name : items_[k].path; };
            return refuse(label(i), "its name \"" + shownName(at->first) + "\" is taken twice in the run (also by " +
                                        label(at->second) + ")");
        }
        if (items_[i].fromBuffer && items_[i].bytes.size() > LARGEST_OFFSET) {
            return refuse(items_[i].name, "too large for the archive: a stored file holds less than 4 GiB");
        }
    }
    return {};
}

AppendResult Sync::checkNotShared(const AppendBatch& batch) {
    const SharingDataFiles sharing =
        findSharingDataFiles(*batch.dataFile(), *batch.directoryFile(), dataPath_, directoryPath_);
    // A rename replaces one name: another name of the same data file that
    // derives this directory file would keep the old file beside the new
    // directory file.
    if (!sharing.sameFileNames.empty()) {
        return refuse(dataPath_, "the data file is also named " + sharing.sameFileNames.front() +
                                     " (a hard link), which a sync would leave on the old file beside the new "
                                     "directory file; remove that name first");
    }
    if (sharing.count == 0) return {};
    return refuse(directoryPath_, "is shared with " + sharingDataFilesText(sharing) +
                                      "; a sync replaces the directory file whole, which would drop their entries");
}

AppendResult Sync::readOldArchive(AppendBatch& batch) {
    const ArchiveFile& data = *batch.dataFile();
    const ArchiveFile& directory = *batch.directoryFile();
    int error = data.measure(oldDataLength_);
    if (error == 0) error = directory.measure(oldDirectoryLength_);
    if (error != 0) return failed(dataPath_, "cannot measure: " + describeError(error));
    oldDataStart_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(oldDataLength_, DATA_FILE_INITIAL_SIZE)));
    if ((error = data.readExactAt(0, oldDataStart_)) != 0) return failed(dataPath_, "read failed: " + describeError(error));
    if (oldDataLength_ < DATA_FILE_INITIAL_SIZE || !std::equal(DATA_MAGIC.begin(), DATA_MAGIC.end(), oldDataStart_.begin())) {
        return refuse(dataPath_, "not an archive data file; a sync replaces only an archive");
    }
    std::array<std::uint8_t, HEADER_SIZE> header{};
    if (oldDirectoryLength_ < HEADER_SIZE || (error = directory.readExactAt(0, header)) != 0 ||
        !std::equal(DIR_MAGIC.begin(), DIR_MAGIC.end(), header.begin())) {
        if (error != 0) return failed(directoryPath_, "read failed: " + describeError(error));
        return refuse(directoryPath_, "not an archive directory file; a sync replaces only an archive");
    }
    // The old entries whose names the items have, a piece at a time: a
    // directory file of any length costs no more memory than the items.
    std::set<NameField> wanted;
    for (const SyncItem& item : items_) wanted.insert(nameFieldOf(item.name));
    const std::uint64_t entries = countEntries(oldDirectoryLength_);
    const bool keepWhole = oldDirectoryLength_ == HEADER_SIZE + std::uint64_t{DIR_ENTRY_SIZE} * items_.size();
    if (keepWhole) oldDirectory_.assign(header.begin(), header.end());
    std::vector<std::uint8_t> piece(DIR_ENTRY_SIZE * 4096);
    for (std::uint64_t first = 0; first < entries; first += 4096) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(4096, entries - first));
        const std::span bytes(piece.data(), count * DIR_ENTRY_SIZE);
        if ((error = directory.readExactAt(HEADER_SIZE + first * DIR_ENTRY_SIZE, bytes)) != 0) {
            return failed(directoryPath_, "read failed: " + describeError(error));
        }
        if (keepWhole) oldDirectory_.insert(oldDirectory_.end(), bytes.begin(), bytes.end());
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* entry = piece.data() + i * DIR_ENTRY_SIZE;
            NameField name;
            std::copy_n(entry, ENTRY_NAME_SIZE, name.begin());
            if (wanted.count(name) == 0) continue;
            const Candidate candidate{loadU32(entry + 32), loadU32(entry + 16)};
            // Only an area inside the data file, past its table, can be one.
            if (candidate.offset >= DATA_FILE_INITIAL_SIZE &&
                std::uint64_t{candidate.offset} + candidate.size <= oldDataLength_) {
                candidates_[name].push_back(candidate);
            }
        }
    }
    // Reused bytes are copied from this descriptor later, without the locks:
    // the data areas of entries that are there now never change, and a sync
    // that replaces the data file meanwhile leaves this one as it is.
    FileStatus locked;
    FileStatus opened;
    if ((error = oldData_.open(dataPath_, OpenFlags::READ_ONLY)) != 0 || (error = data.status(locked)) != 0 ||
        (error = oldData_.status(opened)) != 0) {
        return failed(dataPath_, "cannot open for reading: " + describeError(error));
    }
    if (locked.identity != opened.identity) return failed(dataPath_, "the data file was replaced while it was opened");
    return {};
}

AppendResult Sync::planReuse() {
    planned_.assign(items_.size(), {});
    // The items that an old entry may hold, compared on several threads:
    // each comparison reads the item and decodes the entry, and a sync
    // after a few edits spends most of its time on them. The outcomes are
    // taken in item order afterwards, so the result (and the message of a
    // refusal) does not depend on the threads.
    struct Outcome {
        std::optional<Candidate> same;
        bool changed = false;
        std::string failure;
    };
    std::vector<std::size_t> compared;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (candidates_.count(nameFieldOf(items_[i].name)) != 0) compared.push_back(i);
    }
    std::vector<Outcome> outcomes(compared.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};
    const auto compare = [&](ArchiveIo& io, bool asksToStop) {
        for (;;) {
            if (stopping || (asksToStop && stopRequested())) {
                stopping = true;
                return;
            }
            const std::size_t k = next++;
            if (k >= compared.size()) return;
            const SyncItem& item = items_[compared[k]];
            Outcome& outcome = outcomes[k];
            for (const Candidate& candidate : candidates_.at(nameFieldOf(item.name))) {
                const bool same =
                    storedBytesMatch(io, oldData_, candidate.offset, candidate.size, settings_.form, &item.path,
                                     item.fromBuffer ? &item.bytes : nullptr, outcome.changed, outcome.failure);
                if (!outcome.failure.empty() || outcome.changed) break;
                if (same) {
                    outcome.same = candidate;
                    break;
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    {
        // The helpers read through a plain ArchiveIo (system calls only)
        // and never ask the interrupt check: the calling thread does.
        const packtools::StopSignalsBlocked blocked;
        const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(settings_.threads, compared.size()));
        for (unsigned t = 1; t < wanted; ++t) {
            try {
                helpers.emplace_back([&] {
                    ArchiveIo plain;
                    compare(plain, false);
                });
            } catch (const std::system_error&) {
                break;  // fewer threads do the same work
            }
        }
    }
    compare(io_, true);
    for (std::thread& helper : helpers) helper.join();
    if (stopping && stopSignal_ != 0) return stop();
    for (std::size_t k = 0; k < compared.size(); ++k) {
        const std::size_t i = compared[k];
        const Outcome& outcome = outcomes[k];
        if (!outcome.failure.empty()) return refuse(items_[i].path, outcome.failure);
        if (outcome.changed) return refuse(items_[i].path, "the file changed while it was being compared");
        if (outcome.same) {
            planned_[i].reuse = *outcome.same;
            planned_[i].size = outcome.same->size;
        }
    }
    return {};
}

// Whether every item is reused where the new archive would put it, and the
// old files hold nothing else: then they are the result already.
bool Sync::upToDate() {
    if (!existedBefore_ || oldDirectory_.empty()) return false;
    FreshLayout expected;
    std::vector<std::uint8_t> gap;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (!planned_[i].reuse || planned_[i].reuse->offset != expected.nextOffset()) return false;
        gap.resize(static_cast<std::size_t>(expected.nextOffset() - expected.length()));
        if (oldData_.readExactAt(expected.length(), gap) != 0 ||
            !std::all_of(gap.begin(), gap.end(), [](std::uint8_t b) { return b == 0; })) {
            return false;
        }
        expected.add(items_[i].name, planned_[i].reuse->size);
    }
    return expected.length() == oldDataLength_ && expected.dataStart() == oldDataStart_ &&
           expected.directory() == oldDirectory_;
}

AppendResult Sync::createTemporary(ArchiveFile& file, const std::string& archiveAbsolute, std::string& path) {
    // Temporary files that a killed sync left are removed first: a running
    // sync holds a lock on its own, so only those are free to lock.
    const std::string folder = folderOf(archiveAbsolute);
    const std::string archiveName = archiveAbsolute.substr(platform::lastComponentStart(archiveAbsolute));
    std::vector<std::string> stale;
    static_cast<void>(platform::forEachNameIn(folder, [&](const char* name) {
        if (isSwitchTemporaryName(name, archiveName)) stale.push_back(platform::pathInFolder(folder, name));
    }));
    for (const std::string& leftover : stale) {
        ArchiveFile old(io_);
        if (old.open(leftover, OpenFlags::READ_ONLY | OpenFlags::NO_FOLLOW | OpenFlags::NO_WAIT) != 0) continue;
        FileStatus status;
        if (old.status(status) == 0 && status.kind == FileKind::REGULAR &&
            io_.tryLockFile(old.descriptor(), true) == 0) {
            static_cast<void>(io_.removeFile(leftover.c_str()));
        }
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        path = switchTemporaryPathFor(archiveAbsolute);
        const int error = file.open(path, OpenFlags::READ_WRITE | OpenFlags::CREATE | OpenFlags::EXCLUSIVE |
                                              OpenFlags::NO_FOLLOW);
        if (error == EEXIST) continue;
        if (error != 0) {
            path.clear();
            return failed(folder, "cannot create a temporary file for the new archive: " + describeError(error));
        }
        if (io_.tryLockFile(file.descriptor(), true) != 0) {
            return failed(path, "cannot lock the new file: " + describeError(errno));
        }
        return {};
    }
    path.clear();
    return failed(folder, "cannot create a temporary file for the new archive");
}

void Sync::removeTemporaries() {
    for (std::string* path : {&newDataPath_, &newDirectoryPath_}) {
        if (!path->empty()) static_cast<void>(io_.removeFile(path->c_str()));
        path->clear();
    }
}

AppendResult Sync::writeItem(std::size_t item, std::uint64_t offset, std::vector<std::uint8_t>& piece) {
    const SyncItem& it = items_[item];
    Planned& plan = planned_[item];
    if (plan.reuse) {
        std::uint64_t copied = 0;
        if (platform::copyRange(oldData_.descriptor(), plan.reuse->offset, newData_.descriptor(), offset,
                                plan.reuse->size, copied) != 0) {
            return failed(newDataPath_, "copy failed: " + describeError(errno));
        }
        if (copied != plan.reuse->size) return failed(dataPath_, "the old data file ended early");
        return {};
    }
    const std::string& label = it.fromBuffer ? it.name : it.path;
    if (settings_.form != StoredForm::AsIs) {
        std::uint64_t inputSize = 0;
        const ItemFailure failure = compressed_->writeNext(newData_, offset, newDataPath_, plan.size, inputSize,
                                                           [this] { return stopRequested(); }, {});
        if (failure.kind == FailureKind::Interrupted) return stop();
        if (failure.failed()) return failed(failure.path, failure.reason, failure.kind);
        return {};
    }
    ArchiveFile file(io_);
    ItemSnapshot snapshot;
    std::uint64_t length = it.bytes.size();
    if (!it.fromBuffer) {
        if (std::string reason = openItemFile(it.path, file, snapshot); !reason.empty()) return refuse(it.path, reason);
        length = snapshot.status.size;
    }
    ItemInput input(it.fromBuffer ? nullptr : &file, it.fromBuffer ? &it.bytes : nullptr);
    if (offset + length > LARGEST_OFFSET) {
        return refuse(label, "too large for the archive: its data would end past offset " +
                                 std::to_string(LARGEST_OFFSET) + " of the data file");
    }
    for (std::uint64_t done = 0; done < length;) {
        if (stopRequested()) return stop();
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(PIECE, length - done));
        piece.resize(count);
        if (auto reason = input.read(piece.data(), count)) return refuse(label, *reason);
        if (const int error = newData_.writeAt(offset + done, piece); error != 0) {
            return failed(newDataPath_, "write failed: " + describeError(error));
        }
        done += count;
    }
    if (auto reason = input.checkAtEnd()) return refuse(label, *reason);
    plan.size = length;
    if (!it.fromBuffer) {
        if (std::string reason = checkItemUnchanged(io_, it.path, file, snapshot); !reason.empty()) {
            return refuse(it.path, reason);
        }
    }
    return {};
}

AppendResult Sync::writeNewFiles() {
    if (AppendResult made = createTemporary(newData_, dataAbsolute_, newDataPath_); made.exitStatus != EXIT_DONE) {
        return made;
    }
    if (AppendResult made = createTemporary(newDirectory_, directoryAbsolute_, newDirectoryPath_);
        made.exitStatus != EXIT_DONE) {
        return made;
    }
    // The items to compress, worked out ahead of the writer (the reused
    // ones are copied).
    if (settings_.form != StoredForm::AsIs) {
        std::vector<CompressedSource> sources;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (planned_[i].reuse) continue;
            const SyncItem& it = items_[i];
            sources.push_back({it.fromBuffer ? it.name : it.path, it.fromBuffer, it.fromBuffer ? &it.bytes : nullptr, {}});
        }
        compressed_ = std::make_unique<CompressedItems>(std::move(sources), settings_.form, settings_.threads);
    }
    // The data areas first, each after its gap; the header and the slots
    // once every offset is known.
    FreshLayout layout;
    std::vector<std::uint8_t> piece;
    static constexpr std::array<std::uint8_t, GAP_BASE> zeros{};
    int error = newData_.writeAt(0, layout.dataStart());
    for (std::size_t i = 0; error == 0 && i < items_.size(); ++i) {
        if (stopRequested()) return stop();
        const std::uint64_t offset = layout.nextOffset();
        if (offset > LARGEST_OFFSET) {
            return refuse(items_[i].fromBuffer ? items_[i].name : items_[i].path,
                          "too large for the archive: its data would start past offset " +
                              std::to_string(LARGEST_OFFSET) + " of the data file");
        }
        const auto gap = std::span(zeros).first(static_cast<std::size_t>(offset - layout.length()));
        if ((error = newData_.writeAt(layout.length(), gap)) != 0) break;
        if (AppendResult written = writeItem(i, offset, piece); written.exitStatus != EXIT_DONE) return written;
        layout.add(items_[i].name, planned_[i].size);
    }
    if (error == 0) error = newData_.writeAt(0, layout.dataStart());
    if (error == 0) error = newData_.truncate(layout.length());
    if (error == 0) error = newData_.sync();
    if (error != 0) return failed(newDataPath_, "write failed: " + describeError(error));
    if ((error = newDirectory_.writeAt(0, layout.directory())) == 0) error = newDirectory_.sync();
    if (error != 0) return failed(newDirectoryPath_, "write failed: " + describeError(error));
    return {};
}

AppendResult Sync::switchFiles() {
    AppendBatch batch(io_);
    bool journalWritten = false;
    try {
        return switchUnder(batch, journalWritten);
    } catch (...) {
        // Once the journal is there the switch only goes forward: the files
        // the batch created are the new ones by now, or about to be.
        if (journalWritten) {
            batch.forget();
        } else {
            batch.abort();
        }
        throw;
    }
}

AppendResult Sync::switchUnder(AppendBatch& batch, bool& journalWritten) {
    AppendResult begun = batch.begin(dataPath_);
    if (begun.exitStatus != EXIT_DONE) return begun;
    if (AppendResult shared = checkNotShared(batch); shared.exitStatus != EXIT_DONE) {
        batch.abort();
        return shared;
    }
    SwitchRecord record;
    FileStatus status;
    int error = 0;
    const auto identify = [&](const ArchiveFile& file, SwitchIdentity& identity) {
        if (error == 0 && (error = file.status(status)) == 0) identity = status.identity;
    };
    identify(*batch.dataFile(), record.data.oldIdentity);
    identify(*batch.directoryFile(), record.directory.oldIdentity);
    identify(newData_, record.data.newIdentity);
    identify(newDirectory_, record.directory.newIdentity);
    if (error != 0) {
        batch.abort();
        return failed(dataPath_, "cannot examine: " + describeError(error));
    }
    // The locked files must be the ones the renames replace.
    for (const auto& [path, identity] : {std::pair{&dataAbsolute_, record.data.oldIdentity},
                                         std::pair{&directoryAbsolute_, record.directory.oldIdentity}}) {
        FileStatus named;
        if (io_.pathStatus(path->c_str(), &named) != 0 || named.identity != identity) {
            batch.abort();
            return failed(*path, "the archive file was replaced while the sync opened it");
        }
    }
    record.data.path = dataAbsolute_;
    record.directory.path = directoryAbsolute_;
    record.data.temporaryName = newDataPath_.substr(platform::lastComponentStart(newDataPath_));
    record.directory.temporaryName = newDirectoryPath_.substr(platform::lastComponentStart(newDirectoryPath_));
    // The last moment a stop leaves the old archive as it was.
    if (stopRequested()) {
        batch.abort();
        return stop();
    }
    const std::string journal = journalPathFor(directoryAbsolute_);
    const std::string copy = journalPathFor(dataAbsolute_);
    // A run that dies while it writes the journal leaves the files as they
    // are: a journal that got written whole must find them.
    journalWritten = true;
    std::string dataTemporary = std::exchange(newDataPath_, {});
    std::string directoryTemporary = std::exchange(newDirectoryPath_, {});
    if ((error = writeSwitchJournal(io_, record, journal, copy)) != 0) {
        journalWritten = false;
        newDataPath_ = std::move(dataTemporary);
        newDirectoryPath_ = std::move(directoryTemporary);
        batch.abort();
        return failed(journal, "cannot write the switch journal: " + describeError(error));
    }
    // From here on the switch goes forward: the temporary files are the new
    // archive files, whatever happens to this run. Every file of the switch
    // is closed first, since a file that is open cannot be replaced on every
    // system; a run that takes the locks meanwhile finds the journal and
    // completes the switch itself.
    static_cast<void>(newData_.close());
    static_cast<void>(newDirectory_.close());
    batch.forget();
    std::string misfit;
    error = completeSwitch(io_, record, journal, copy, misfit);
    if (error != 0 || !misfit.empty()) {
        return failed(dataPath_, "putting the new archive files in place failed: " +
                                     (misfit.empty() ? describeError(error) : misfit) +
                                     " (the next run completes it from " + journal + ")");
    }
    return {};
}

SyncResult Sync::run() {
    SyncResult outcome;
    directoryPath_ = directoryPathFor(dataPath_);
    if (directoryPath_ == dataPath_) {
        outcome.result = refuse(dataPath_, "the data file's path is also its directory file's path");
        return outcome;
    }
    if (outcome.result = checkItems(); outcome.result.exitStatus != EXIT_DONE) return outcome;
    int error = absoluteJournalBase(dataPath_, dataAbsolute_);
    if (error == 0) error = absoluteJournalBase(directoryPath_, directoryAbsolute_);
    if (error != 0) {
        outcome.result = failed(dataPath_, "cannot resolve the path: " + describeError(error));
        return outcome;
    }
    FileStatus status;
    existedBefore_ = io_.pathStatus(dataPath_.c_str(), &status) == 0 &&
                     io_.pathStatus(directoryPath_.c_str(), &status) == 0;
    {
        AppendBatch batch(io_);
        outcome.result = batch.begin(dataPath_);
        notices_.insert(notices_.end(), batch.notices().begin(), batch.notices().end());
        if (outcome.result.exitStatus != EXIT_DONE) return outcome;
        outcome.result = checkNotShared(batch);
        if (outcome.result.exitStatus == EXIT_DONE) outcome.result = readOldArchive(batch);
        if (outcome.result.exitStatus == EXIT_DONE) outcome.result = planReuse();
        if (outcome.result.exitStatus == EXIT_DONE && upToDate()) {
            outcome.upToDate = true;
            outcome.reused = items_.size();
        }
        batch.abort();
        if (outcome.result.exitStatus != EXIT_DONE || outcome.upToDate) return outcome;
    }
    if (outcome.result = writeNewFiles(); outcome.result.exitStatus != EXIT_DONE) return outcome;
    oldData_.close();
    if (outcome.result = switchFiles(); outcome.result.exitStatus != EXIT_DONE) return outcome;
    outcome.reused = static_cast<std::size_t>(
        std::count_if(planned_.begin(), planned_.end(), [](const Planned& plan) { return plan.reuse.has_value(); }));
    return outcome;
}

}  // namespace

SyncResult syncArchive(const std::string& dataPath, const std::vector<SyncItem>& items, const SyncSettings& settings,
                       ArchiveIo& io, std::vector<AppendNotice>& notices) {
    try {
        Sync sync(dataPath, items, settings, io, notices);
        return sync.run();
    } catch (const std::bad_alloc&) {
        SyncResult outcome;
        outcome.result = {EXIT_FAILED, "", "datappend: out of memory\n", FailureKind::NoMemory};
        return outcome;
    }
}

}  // namespace datappend
