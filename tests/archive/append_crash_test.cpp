// Crashes and power losses at every point of an append, through the I/O
// seam: the run dies right after its N-th write or sync, for every N, and in
// the power-loss variant every write and every new or removed name that was
// not yet synced is lost as well. The next run must roll the archive back
// exactly and then append, so that both files end up byte for byte as after
// one clean run.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "append.h"
#include "archive_sync.h"
#include "compressed_items.h"
#include "archive_paths.h"
#include "archive_reader.h"
#include "datappend_runner.h"
#include "journal.h"

namespace {

using archive_test::Bytes;
using archive_test::InFolder;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

struct Crash {};

// Dies (throws Crash, which nothing in the program catches, so no undo
// runs) right after the crashAfter-th write or sync. It also keeps what a
// power loss would leave of the current folder: names as of the last sync of
// the folder, and each file's contents as of its last sync (or as the run
// found it); powerLoss() puts the folder into that state. Files keep their
// inodes, as they do on a real disk: every durable name is also kept as a
// hard link in a stash, so a removed name comes back as the same file.
class CrashingIo : public datappend::ArchiveIo {
public:
    // crashAtFileSync: die right after that file sync instead (1 is the first).
    explicit CrashingIo(int crashAfter, int crashAtFileSync = 0)
        : crashAfter_(crashAfter), crashAtFileSync_(crashAtFileSync) {
        durableNames_ = listFolder();
        stashNames();
        for (const auto& [name, inode] : durableNames_) durableContents_[inode] = readFile(name);
    }

    bool fired() const { return fired_; }

    ssize_t writeAt(int fd, const void* bytes, std::size_t count, off_t offset) override {
        const ssize_t result = ArchiveIo::writeAt(fd, bytes, count, offset);
        counted();
        return result;
    }
    int syncFile(int fd) override {
        const int result = ArchiveIo::syncFile(fd);
        struct stat status {};
        fstat(fd, &status);
        // Through /proc, as the descriptor may be open for writing only.
        durableContents_[status.st_ino] = readFile("/proc/self/fd/" + std::to_string(fd));
        if (crashAtFileSync_ != 0 && ++fileSyncs_ == crashAtFileSync_) {
            fired_ = true;
            throw Crash{};
        }
        counted();
        return result;
    }
    int replaceFile(const char* from, const char* to) override {
        const int result = ArchiveIo::replaceFile(from, to);
        counted();
        return result;
    }
    int syncFolder(int fd) override {
        const int result = ArchiveIo::syncFolder(fd);
        durableNames_ = listFolder();
        stashNames();
        counted();
        return result;
    }

    void powerLoss() const {
        for (const auto& [name, inode] : listFolder()) {
            const auto durable = durableNames_.find(name);
            if (durable == durableNames_.end() || durable->second != inode) std::filesystem::remove(name);
        }
        for (const auto& [name, inode] : durableNames_) {
            if (!std::filesystem::exists(std::filesystem::symlink_status(name))) {
                std::filesystem::create_hard_link(stash_.path() / std::to_string(inode), name);
            }
            const auto contents = durableContents_.find(inode);
            writeFile(name, contents == durableContents_.end() ? Bytes{} : contents->second);
        }
    }

private:
    void counted() {
        if (++calls_ != crashAfter_) return;
        fired_ = true;
        throw Crash{};
    }

    // The regular files of the folder (the links and folders of a test's
    // layout do not change).
    static std::map<std::string, ino_t> listFolder() {
        std::map<std::string, ino_t> names;
        for (const auto& item : std::filesystem::directory_iterator(".")) {
            struct stat status {};
            if (lstat(item.path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
                names[item.path().filename().string()] = status.st_ino;
            }
        }
        return names;
    }

    void stashNames() const {
        for (const auto& [name, inode] : durableNames_) {
            const auto kept = stash_.path() / std::to_string(inode);
            if (!std::filesystem::exists(kept)) std::filesystem::create_hard_link(name, kept);
        }
    }

    const int crashAfter_;
    const int crashAtFileSync_;
    int calls_ = 0;
    int fileSyncs_ = 0;
    bool fired_ = false;
    std::map<std::string, ino_t> durableNames_;
    std::map<ino_t, Bytes> durableContents_;
    const TempFolder stash_;
};

// A snapshot without the temporary files of new archive files: a run killed
// while it writes one leaves it behind (see docs/reliability.md).
std::map<std::string, Bytes> archiveSnapshot(const std::filesystem::path& folder) {
    auto files = archive_test::snapshot(folder);
    std::erase_if(files, [](const auto& item) {
        return item.first.rfind(".datappend-", 0) == 0 || item.first.find(".sync-") != std::string::npos;
    });
    return files;
}

datappend::AppendResult appendIn(const TempFolder& folder, const std::string& dataPath, const std::string& added) {
    datappend::ArchiveIo io;
    const InFolder inside(folder.path());
    return datappend::appendToArchive(dataPath, added, io);
}

void appendFiles(const TempFolder& folder, const std::string& dataPath, const std::vector<std::size_t>& sizes) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "OLD" + std::to_string(i);
        writeFile(folder / name, archive_test::patternBytes(sizes[i], 100 + static_cast<std::uint32_t>(i)));
        ASSERT_EQ(appendIn(folder, dataPath, name).exitStatus, 0);
    }
}

struct Scenario {
    const char* name;
    std::function<void(const TempFolder&)> prepare;
    const char* added;
    bool bothFilesExist = false;  // the archive is whole before the run
};

const Scenario kScenarios[] = {
    {"new archive", [](const TempFolder& f) { writeFile(f / "ADD.BIN", archive_test::patternBytes(600000, 1)); },
     "ADD.BIN"},
    {"archive of three entries",
     [](const TempFolder& f) {
         appendFiles(f, "ARCHIVE.DAT", {5, 0, 70000});
         writeFile(f / "ADD.BIN", archive_test::patternBytes(300000, 2));
     },
     "ADD.BIN", true},
    {"data file only",
     [](const TempFolder& f) {
         appendFiles(f, "ARCHIVE.DAT", {5, 3});
         std::filesystem::remove(f / "ARCHIVE.dir");
         writeFile(f / "ADD.BIN", archive_test::patternBytes(1000, 3));
     },
     "ADD.BIN"},
    {"directory file only",
     [](const TempFolder& f) {
         appendFiles(f, "ARCHIVE.DAT", {5, 3});
         std::filesystem::remove(f / "ARCHIVE.DAT");
         writeFile(f / "ADD.BIN", archive_test::patternBytes(1000, 4));
     },
     "ADD.BIN"},
    {"file to add missing", [](const TempFolder& f) { appendFiles(f, "ARCHIVE.DAT", {5, 3}); }, "MISSING.BIN", true},
    // Slot 1 freed again by some other program: the run fills it and then
    // skips slot 2, which a rollback must leave as it is.
    {"a free slot before a used one",
     [](const TempFolder& f) {
         appendFiles(f, "ARCHIVE.DAT", {5, 3, 9});
         Bytes data = readFile(f / "ARCHIVE.DAT");
         std::fill_n(data.begin() + 20, 4, 0);
         writeFile(f / "ARCHIVE.DAT", data);
         writeFile(f / "ADD.BIN", archive_test::patternBytes(2000, 5));
     },
     "ADD.BIN", true},
    {"empty file to add", [](const TempFolder& f) { appendFiles(f, "ARCHIVE.DAT", {7}); writeFile(f / "ADD.BIN", {}); },
     "ADD.BIN", true},
};

// How the run that crashes reaches the archive. The run after the crash
// always uses ARCHIVE.DAT in the folder, and must find the journal all the
// same.
struct Route {
    const char* name;
    bool needsBothFiles;  // links need files to point at
    std::function<void(const TempFolder&)> lay;
    std::function<std::string(const TempFolder&)> dataPath;
};

const Route kRoutes[] = {
    {"by name", false, [](const TempFolder&) {}, [](const TempFolder&) { return std::string("ARCHIVE.DAT"); }},
    {"by absolute path", false, [](const TempFolder&) {}, [](const TempFolder& f) { return f / "ARCHIVE.DAT"; }},
    {"through symbolic links in another folder", true,
     [](const TempFolder& f) {
         std::filesystem::create_directory(f / "via");
         std::filesystem::create_symlink("../ARCHIVE.DAT", f / "via/ARCHIVE.DAT");
         std::filesystem::create_symlink("../ARCHIVE.dir", f / "via/ARCHIVE.dir");
     },
     [](const TempFolder&) { return std::string("via/ARCHIVE.DAT"); }},
    {"through a hard link that derives the same directory file", true,
     [](const TempFolder& f) { std::filesystem::create_hard_link(f / "ARCHIVE.DAT", f / "ARCHIVE.b.DAT"); },
     [](const TempFolder&) { return std::string("ARCHIVE.b.DAT"); }},
};

// Whatever a reader finds in the directory file right after a crash (or a
// power loss), before any recovery: a new entry's data is all there.
void expectNoEntryPointsAtMissingData(const TempFolder& folder, const std::map<std::string, Bytes>& before,
                                      const std::string& added) {
    const Bytes directory = readFile(folder / "ARCHIVE.dir");
    const Bytes data = readFile(folder / "ARCHIVE.DAT");
    const auto old = before.find("ARCHIVE.dir");
    const std::size_t oldLength = old == before.end() ? 16 : old->second.size();
    const auto addedBytes = before.find(added);
    for (std::size_t at = oldLength; at + 36 <= directory.size(); at += 36) {
        const std::uint32_t size = archive_test::loadU32(directory, at + 16);
        const std::uint32_t offset = archive_test::loadU32(directory, at + 32);
        ASSERT_LE(std::size_t{offset} + size, data.size()) << "entry at " << at << " points past the data file";
        if (addedBytes != before.end()) {
            EXPECT_TRUE(std::equal(addedBytes->second.begin(), addedBytes->second.end(), data.begin() + offset))
                << "entry at " << at << " points at data that is not the added file's";
        }
    }
}

// What a crashed sync leaves: the old pair or the new pair, or with its
// switch journal one of each, which a reader refuses until the next run
// completes the switch. Files the sync's locking created count as old.
void expectOldOrNewPair(const TempFolder& folder, const std::map<std::string, Bytes>& before,
                        const std::map<std::string, Bytes>& clean) {
    const auto pairOf = [](const std::map<std::string, Bytes>& files) {
        std::pair<Bytes, Bytes> pair;
        if (files.contains("ARCHIVE.DAT")) pair.first = files.at("ARCHIVE.DAT");
        if (files.contains("ARCHIVE.dir")) pair.second = files.at("ARCHIVE.dir");
        return pair;
    };
    const auto now = pairOf(archive_test::snapshot(folder.path()));
    const auto old = pairOf(before);
    const bool oldData = now.first == old.first || (old.first.empty() && now.first.size() == 80006);
    const bool oldDirectory = now.second == old.second || (old.second.empty() && now.second.size() == 16);
    const bool isOld = oldData && oldDirectory;
    const bool isNew = now == pairOf(clean);
    if (isOld || isNew) return;
    ASSERT_TRUE(datappend::hasLeftoverJournal(folder / "ARCHIVE.DAT")) << "one file of each without a journal";
    datappend::ArchiveIo io;
    datappend::OpenArchive reader(io);
    std::string failure;
    EXPECT_FALSE(reader.open(folder / "ARCHIVE.DAT", failure)) << "a reader took one file of each";
    EXPECT_NE(failure.find("switch to new archive files was interrupted"), std::string::npos) << failure;
}

// How the run is made: datappend's single append, or a batch that adds the
// scenario's file among others (bytes given with a name, a missing file, and
// the same file again under its taken name).
struct Appender {
    const char* name;
    std::function<datappend::AppendResult(const std::string& dataPath, const std::string& added,
                                          datappend::ArchiveIo& io)>
        run;
};

// The batch's items: the scenario's file, bytes, a file that cannot be
// opened, and the scenario's file again (under its taken name), stored as
// `storage` says.
datappend::AppendResult appendItems(const std::string& dataPath, const std::string& added, datappend::ArchiveIo& io,
                                    datappend::BatchStorage storage) {
    datappend::AppendBatch batch(io);
    try {
        batch.setStorage(std::move(storage));
        datappend::AppendResult begun = batch.begin(dataPath);
        if (begun.exitStatus != datappend::EXIT_DONE) return begun;
        batch.addFile(added);
        batch.addBuffer("BUFFER.BIN", archive_test::patternBytes(5000, 9));
        batch.addFile("MISSING.BIN");
        batch.addFile(added);
        return batch.commit();
    } catch (const Crash&) {
        batch.forget();
        throw;
    }
}

datappend::AppendResult appendBatch(const std::string& dataPath, const std::string& added, datappend::ArchiveIo& io) {
    return appendItems(dataPath, added, io, {});
}

// The same items, compressed as the commit writes them: the stored bytes go
// past the old end under the journal as they are produced.
datappend::AppendResult appendCompressingBatch(const std::string& dataPath, const std::string& added,
                                               datappend::ArchiveIo& io) {
    datappend::BatchStorage storage;
    storage.compressor = datappend::makeItemCompressor(datappend::StoredForm::Container, 2);
    return appendItems(dataPath, added, io, std::move(storage));
}

// A sync to the files the folder holds (an old entry's file is reused),
// the scenario's file and a buffer: the archive is replaced whole, so a
// crash must leave the old pair or the new one.
datappend::AppendResult syncFolder(const std::string& dataPath, const std::string& added, datappend::ArchiveIo& io) {
    std::vector<datappend::SyncItem> items;
    if (std::filesystem::exists("OLD0")) items.push_back({"OLD0", "OLD0", false, {}});
    items.push_back({std::string(datappend::entryNameFor(added)), added, false, {}});
    items.push_back({"BUFFER.BIN", "", true, archive_test::patternBytes(5000, 9)});
    std::vector<datappend::AppendNotice> notices;
    datappend::SyncSettings settings;
    settings.form = datappend::StoredForm::Container;
    return datappend::syncArchive(dataPath, items, settings, io, notices).result;
}

const Appender kAppenders[] = {
    {"single append",
     [](const std::string& dataPath, const std::string& added, datappend::ArchiveIo& io) {
         return datappend::appendToArchive(dataPath, added, io);
     }},
    {"batch commit", appendBatch},
    {"sync", syncFolder},
    {"compressing batch commit", appendCompressingBatch},
};

// Crashes the append at every write and sync in turn; after each crash (and
// the power loss, if asked) a second run must end with the files of a clean
// run. Returns the number of crash points.
int crashEverywhere(bool powerLoss, const Route& route, const Appender& appender) {
    int crashes = 0;
    for (const Scenario& scenario : kScenarios) {
        if (route.needsBothFiles && !scenario.bothFilesExist) continue;
        SCOPED_TRACE(scenario.name);
        const auto prepare = [&](const TempFolder& f) {
            scenario.prepare(f);
            route.lay(f);
        };
        const TempFolder cleanFolder;
        prepare(cleanFolder);
        const auto appendIn = [&](const TempFolder& in, const std::string& dataPath, const std::string& added) {
            datappend::ArchiveIo io;
            const InFolder inside(in.path());
            return appender.run(dataPath, added, io);
        };
        const auto cleanResult = appendIn(cleanFolder, "ARCHIVE.DAT", scenario.added);
        const auto clean = archiveSnapshot(cleanFolder.path());

        for (int crashAfter = 1;; ++crashAfter) {
            SCOPED_TRACE("crash after write or sync " + std::to_string(crashAfter));
            const TempFolder folder;
            prepare(folder);
            const auto before = archiveSnapshot(folder.path());
            bool fired = false;
            {
                const InFolder inside(folder.path());
                CrashingIo io(crashAfter);
                try {
                    appender.run(route.dataPath(folder), scenario.added, io);
                } catch (const Crash&) {
                }
                fired = io.fired();
                if (fired && powerLoss) io.powerLoss();
            }
            if (!fired) {
                EXPECT_EQ(archiveSnapshot(folder.path()), clean);
                break;
            }
            ++crashes;
            const bool sync = std::string(appender.name) == "sync";
            if (sync) {
                expectOldOrNewPair(folder, before, clean);
            } else {
                // (Every new entry of a single append holds the added file.)
                expectNoEntryPointsAtMissingData(folder, before, &appender == &kAppenders[0] ? scenario.added : "");
            }
            // Without a journal nothing of the archive may have changed,
            // except for new archive files with their first contents.
            if (!sync && !datappend::hasLeftoverJournal((folder / "ARCHIVE.DAT"))) {
                auto after = archiveSnapshot(folder.path());
                for (const char* name : {"ARCHIVE.DAT", "ARCHIVE.dir"}) {
                    if (!before.contains(name) && after.contains(name)) {
                        const Bytes& created = after[name];
                        EXPECT_TRUE(created.size() == 80006 || created.size() == 16) << name;
                        after.erase(name);
                    }
                }
                EXPECT_EQ(after, before);
            }
            const auto next = appendIn(folder, "ARCHIVE.DAT", scenario.added);
            EXPECT_EQ(next.exitStatus, cleanResult.exitStatus) << next.standardError;
            EXPECT_EQ(next.standardOutput, cleanResult.standardOutput);
            EXPECT_EQ(archiveSnapshot(folder.path()), clean) << next.standardError;
            if (crashAfter > 100) {
                ADD_FAILURE() << "the run never finished without a crash";
                break;
            }
        }
    }
    return crashes;
}

class AppendCrashAt : public testing::TestWithParam<Appender> {};

// A sync refuses a data file with another name that derives the same
// directory file: the rename would leave that name on the old file.
bool refusedBeforeAnyWrite(const Route& route, const Appender& appender) {
    return std::string(appender.name) == "sync" && std::string(route.name).find("hard link") != std::string::npos;
}

TEST_P(AppendCrashAt, AtEveryWriteAndSyncTheNextRunRollsBackAndAppends) {
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        const int crashes = crashEverywhere(false, route, GetParam());
        EXPECT_EQ(crashes > 0, !refusedBeforeAnyWrite(route, GetParam()));
        std::printf("crash points, %s %s: %d\n", GetParam().name, route.name, crashes);
    }
}

TEST_P(AppendCrashAt, PowerLossAtEveryPointLosesOnlyWhatWasNotSynced) {
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        const int crashes = crashEverywhere(true, route, GetParam());
        EXPECT_EQ(crashes > 0, !refusedBeforeAnyWrite(route, GetParam()));
        std::printf("power-loss points, %s %s: %d\n", GetParam().name, route.name, crashes);
    }
}

std::string appenderName(const testing::TestParamInfo<Appender>& info) {
    static const char* const names[] = {"Single", "Batch", "Sync", "CompressingBatch"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(SingleBatchAndSync, AppendCrashAt, testing::ValuesIn(kAppenders), appenderName);

TEST(AppendCrash, SharedDirectoryFileCrashOnOneArchiveThenAppendsToTheOther) {
    // R.1.DAT and R.2.DAT share R.dir. A run on R.1 dies at every point; a
    // run on R.2 then rolls back R.1's half of R.dir and appends; a run on
    // R.1 rolls back its data file and appends. The result is that of the
    // two clean appends R.2, then R.1, and no entry of R.2 is ever lost.
    const auto prepare = [](const TempFolder& f) {
        appendFiles(f, "R.1.DAT", {40, 5});
        writeFile(f / "X2", archive_test::patternBytes(7, 9));
        ASSERT_EQ(appendIn(f, "R.2.DAT", "X2").exitStatus, 0);
        writeFile(f / "ADD1", archive_test::patternBytes(5000, 10));
        writeFile(f / "ADD2", archive_test::patternBytes(3000, 11));
    };
    const TempFolder cleanFolder;
    prepare(cleanFolder);
    ASSERT_EQ(appendIn(cleanFolder, "R.2.DAT", "ADD2").exitStatus, 0);
    ASSERT_EQ(appendIn(cleanFolder, "R.1.DAT", "ADD1").exitStatus, 0);
    const auto clean = archiveSnapshot(cleanFolder.path());

    int points = 0;
    for (const bool powerLoss : {false, true}) {
        for (int crashAfter = 1;; ++crashAfter) {
            SCOPED_TRACE((powerLoss ? "power loss after write or sync " : "crash after write or sync ") +
                         std::to_string(crashAfter));
            const TempFolder folder;
            prepare(folder);
            bool fired = false;
            {
                const InFolder inside(folder.path());
                CrashingIo io(crashAfter);
                try {
                    datappend::appendToArchive("R.1.DAT", "ADD1", io);
                } catch (const Crash&) {
                }
                fired = io.fired();
                if (fired && powerLoss) io.powerLoss();
            }
            if (!fired) break;
            ++points;
            const auto second = appendIn(folder, "R.2.DAT", "ADD2");
            EXPECT_EQ(second.exitStatus, 0) << second.standardError;
            // R.2 is whole at once, whatever R.1's data file still holds.
            archive_test::ArchiveContents contents;
            const Bytes directory = readFile(folder / "R.dir");
            EXPECT_EQ(archive_test::loadU32(directory, 8), (directory.size() - 16) / 36);
            EXPECT_EQ(archive_test::loadU32(directory, directory.size() - 36 + 16), 3000u);
            const auto third = appendIn(folder, "R.1.DAT", "ADD1");
            EXPECT_EQ(third.exitStatus, 0) << third.standardError;
            EXPECT_EQ(archiveSnapshot(folder.path()), clean) << second.standardError << third.standardError;
            if (crashAfter > 100) {
                ADD_FAILURE() << "the run never finished without a crash";
                break;
            }
        }
    }
    std::printf("crash and power-loss points on a shared directory file: %d\n", points);
}

TEST(Journal, TornOrForeignJournals) {
    datappend::JournalRecord record;
    record.dataFilePath = "/srv/archives/ARCHIVE.DAT";
    record.directoryFilePath = "/srv/archives/ARCHIVE.dir";
    record.data = {{2049, 131077}, 80101, 80195, {1, 0, 0, 0}, {2, 0, 0, 0}, 20, 1};
    record.directory = {{2049, 131078}, 52, 88, {1, 0, 0, 0}, {2, 0, 0, 0}, 0, 0};
    const Bytes whole = datappend::encodeJournal(record);
    datappend::JournalRecord decoded;
    ASSERT_TRUE(datappend::decodeJournal(whole, decoded));
    EXPECT_EQ(datappend::encodeJournal(decoded), whole);
    // Every cut and every flipped byte is caught, and each can be a torn
    // journal; a file that is larger or starts otherwise is never one.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(datappend::decodeJournal(cut, decoded)) << length;
        EXPECT_TRUE(datappend::mayBeTornJournal(cut)) << length;
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
        Bytes flipped = whole;
        flipped[at] ^= 0x10;
        EXPECT_FALSE(datappend::decodeJournal(flipped, decoded)) << at;
    }
    EXPECT_TRUE(datappend::mayBeTornJournal(Bytes(whole.size(), 0)));
    EXPECT_FALSE(datappend::mayBeTornJournal(Bytes{'#', '!', '/', 'b'}));
    EXPECT_FALSE(datappend::mayBeTornJournal(Bytes(datappend::JOURNAL_MAX_SIZE + 1, 0)));
}

TEST(Journal, NamesStayWithinTheFileNameLimit) {
    const struct {
        std::string archiveFile;
        std::string journal;
    } rows[] = {
        {"ARCHIVE.DAT", "ARCHIVE.DAT.journal"},
        {"a/b/R.dir", "a/b/R.dir.journal"},
        {std::string(247, 'n'), std::string(247, 'n') + ".journal"},
    };
    for (const auto& row : rows) EXPECT_EQ(datappend::journalPathFor(row.archiveFile), row.journal);
    const std::string longest(255, 'n');
    const std::string other = std::string(254, 'n') + "m";
    for (const std::string& name : {std::string(248, 'n'), longest}) {
        const std::string journal = datappend::journalPathFor("x/" + name);
        EXPECT_EQ(journal.rfind("x/", 0), 0u);
        EXPECT_LE(journal.size() - 2, 255u) << name.size();
        EXPECT_TRUE(journal.ends_with(".journal"));
    }
    EXPECT_NE(datappend::journalPathFor(longest), datappend::journalPathFor(other));
    EXPECT_EQ(datappend::directoryJournalPathFor("v1.0/R.1.DAT"), "v1.0/R.dir.journal");
    EXPECT_EQ(datappend::dataJournalPathFor("v1.0/R.1.DAT"), "v1.0/R.1.DAT.journal");
}

// What a user's accidents did to journals, run end to end on the built
// program: the interrupted run is killed in process right after the file's
// bytes were synced (its journal is on disk and nothing refers to the bytes
// yet), and every later step is a run of datappend.
using archive_test::runDatappend;

void killAfterDataCopied(const TempFolder& folder, const std::string& dataPath, const std::string& added,
                         int dataSync) {
    writeFile(folder / added, archive_test::patternBytes(4000, 77));
    const InFolder inside(folder.path());
    CrashingIo io(0, dataSync);
    try {
        datappend::appendToArchive(dataPath, added, io);
    } catch (const Crash&) {
    }
    ASSERT_TRUE(io.fired());
    ASSERT_TRUE(datappend::hasLeftoverJournal(folder / dataPath));
}

void add(const TempFolder& folder, const std::string& dataPath, const std::string& name, std::size_t size,
         int expectedStatus = 0) {
    writeFile(folder / name, archive_test::patternBytes(size, static_cast<std::uint32_t>(size)));
    const auto run = runDatappend(folder, {dataPath, name});
    EXPECT_EQ(run.exitStatus, expectedStatus) << dataPath << " " << name << ": " << run.err;
}

// Every entry is whole and the archive keeps every invariant.
void expectWholeArchive(const TempFolder& folder, const std::string& dataPath, std::size_t entries) {
    archive_test::ArchiveContents contents;
    EXPECT_EQ(archive_test::checkArchive(readFile(folder / dataPath),
                                         readFile(folder / datappend::directoryPathFor(dataPath)), contents),
              "");
    EXPECT_EQ(contents.entries.size(), entries);
}

// A refused run names the journal, says why, changes nothing.
void expectRefused(const TempFolder& folder, const std::vector<std::string>& args, const std::string& journal,
                   const std::string& why) {
    const auto before = archive_test::snapshot(folder.path());
    const auto run = runDatappend(folder, args);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(run.err.rfind("datappend: " + journal + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(why), std::string::npos) << run.err;
    EXPECT_EQ(archive_test::snapshot(folder.path()), before);
}

struct JournalFault {
    const char* name;
    std::function<void(const TempFolder&)> run;
};

const JournalFault kJournalFaults[] = {
    {"both archive files reached through symbolic links in another folder",
     [](const TempFolder& f) {
         std::filesystem::create_directories(f / "real");
         std::filesystem::create_directories(f / "other");
         add(f, "real/R.DAT", "a.bin", 100);
         std::filesystem::create_symlink("../real/R.DAT", f / "other/R.DAT");
         std::filesystem::create_symlink("../real/R.dir", f / "other/R.dir");
         killAfterDataCopied(f, "other/R.DAT", "x.bin", 3);
         add(f, "real/R.DAT", "y.bin", 200);  // rolls x.bin back first
         add(f, "other/R.DAT", "w.bin", 300);
         expectWholeArchive(f, "real/R.DAT", 3);
     }},
    {"only the data file reached through a symbolic link, with a directory file of its own",
     [](const TempFolder& f) {
         std::filesystem::create_directories(f / "real");
         std::filesystem::create_directories(f / "other");
         add(f, "real/R.DAT", "a.bin", 100);
         std::filesystem::create_symlink("../real/R.DAT", f / "other/R.DAT");
         killAfterDataCopied(f, "other/R.DAT", "x.bin", 4);  // other/R.dir is created first
         add(f, "real/R.DAT", "y.bin", 200);  // finds the copy beside real/R.DAT
         expectWholeArchive(f, "real/R.DAT", 2);
         add(f, "other/R.DAT", "w.bin", 300);  // rolls back other/R.dir only
         EXPECT_FALSE(datappend::hasLeftoverJournal(f / "other/R.DAT"));
         // Every entry of both directory files points at its own bytes.
         const Bytes data = readFile(f / "real/R.DAT");
         for (const auto& [directoryName, sizes] :
              {std::pair<std::string, std::vector<std::uint32_t>>{"real/R.dir", {100, 200}}, {"other/R.dir", {300}}}) {
             const Bytes directory = readFile(f / directoryName);
             ASSERT_EQ(directory.size(), 16 + 36 * sizes.size()) << directoryName;
             for (std::size_t i = 0; i < sizes.size(); ++i) {
                 const std::uint32_t offset = archive_test::loadU32(directory, 16 + 36 * i + 32);
                 ASSERT_LE(offset + sizes[i], data.size());
                 EXPECT_EQ(Bytes(data.begin() + offset, data.begin() + offset + sizes[i]),
                           archive_test::patternBytes(sizes[i], sizes[i]))
                     << directoryName << " entry " << i;
             }
         }
     }},
    {"a hard link in one folder that derives the same directory file",
     [](const TempFolder& f) {
         add(f, "R.1.DAT", "a.bin", 100);
         std::filesystem::create_hard_link(f / "R.1.DAT", f / "R.1b.DAT");
         killAfterDataCopied(f, "R.1b.DAT", "x.bin", 3);
         add(f, "R.1.DAT", "y.bin", 200);
         add(f, "R.1b.DAT", "w.bin", 300);
         expectWholeArchive(f, "R.1.DAT", 3);
     }},
    {"restored from a backup (copied over the files) after a first append was killed",
     [](const TempFolder& f) {
         std::filesystem::create_directories(f / "backup");
         add(f, "backup/A.DAT", "b1.bin", 100);
         add(f, "backup/A.DAT", "b2.bin", 200);
         killAfterDataCopied(f, "A.DAT", "x.bin", 5);  // both files are created first
         writeFile(f / "A.DAT", readFile(f / "backup/A.DAT"));
         writeFile(f / "A.dir", readFile(f / "backup/A.dir"));
         expectRefused(f, {"A.DAT", "z.bin"}, "A.dir.journal", "restored from a backup");
         expectWholeArchive(f, "A.DAT", 2);
     }},
    {"restored from a backup (moved into place) after a later append was killed",
     [](const TempFolder& f) {
         std::filesystem::create_directories(f / "backup");
         for (const char* name : {"b1.bin", "b2.bin", "b3.bin"}) add(f, "backup/A.DAT", name, 150);
         add(f, "A.DAT", "a.bin", 100);
         killAfterDataCopied(f, "A.DAT", "x.bin", 3);
         std::filesystem::rename(f / "backup/A.DAT", f / "A.DAT");
         std::filesystem::rename(f / "backup/A.dir", f / "A.dir");
         expectRefused(f, {"A.DAT", "z.bin"}, "A.dir.journal", "another file");
         expectWholeArchive(f, "A.DAT", 3);
     }},
    {"a journal copied from another folder",
     [](const TempFolder& f) {
         std::filesystem::create_directories(f / "A");
         std::filesystem::create_directories(f / "B");
         add(f, "A/X.DAT", "a.bin", 100);
         add(f, "B/V.DAT", "b.bin", 100);
         killAfterDataCopied(f, "B/V.DAT", "x.bin", 3);
         std::filesystem::copy_file(f / "B/V.dir.journal", f / "A/X.dir.journal");
         // Refused, and nothing in B is touched either (the snapshot covers B).
         expectRefused(f, {"A/X.DAT", "q.bin"}, "A/X.dir.journal", "another file");
         add(f, "B/V.DAT", "r.bin", 100);  // B's own journal still rolls B back
         expectWholeArchive(f, "B/V.DAT", 2);
     }},
    {"a journal whose data file path leaves the folder",
     [](const TempFolder& f) {
         std::filesystem::create_directories(f / "A");
         std::filesystem::create_directories(f / "B");
         add(f, "A/X.DAT", "a.bin", 100);
         add(f, "B/V.DAT", "b.bin", 100);
         // Fits A/X.dir exactly, and names B's data file by a path through "..".
         struct stat directory {};
         struct stat other {};
         ASSERT_EQ(stat((f / "A/X.dir").c_str(), &directory), 0);
         ASSERT_EQ(stat((f / "B/V.DAT").c_str(), &other), 0);
         datappend::JournalRecord record;
         record.dataFilePath = f / "A/../B/V.DAT";
         record.directoryFilePath = f / "A/X.dir";
         record.directory = {datappend::identityOf(directory), 52, 88, {1, 0, 0, 0}, {2, 0, 0, 0}, 0, 0};
         const auto size = static_cast<std::uint64_t>(other.st_size);
         record.data = {datappend::identityOf(other), size, size + 200, {1, 0, 0, 0}, {2, 0, 0, 0}, 20, 1};
         writeFile(f / "A/X.dir.journal", datappend::encodeJournal(record));
         expectRefused(f, {"A/X.DAT", "q.bin"}, "A/X.dir.journal", "not at that path");
         EXPECT_FALSE(std::filesystem::exists(f / "B/V.DAT.journal"));
     }},
    {"a FIFO in the directory file's journal's place",
     [](const TempFolder& f) {
         add(f, "A.DAT", "a.bin", 100);
         ASSERT_EQ(mkfifo((f / "A.dir.journal").c_str(), 0644), 0);
         expectRefused(f, {"A.DAT", "q.bin"}, "A.dir.journal", "not a rollback journal");
     }},
    {"a FIFO in the data file's journal's place",
     [](const TempFolder& f) {
         add(f, "A.DAT", "a.bin", 100);
         ASSERT_EQ(mkfifo((f / "A.DAT.journal").c_str(), 0644), 0);
         expectRefused(f, {"A.DAT", "q.bin"}, "A.DAT.journal", "not a rollback journal");
     }},
};

TEST(JournalFaults, AJournalIsAppliedOnlyToTheFilesItWasWrittenFor) {
    for (const JournalFault& fault : kJournalFaults) {
        SCOPED_TRACE(fault.name);
        const TempFolder folder;
        fault.run(folder);
    }
}

TEST(JournalFaults, WhatAKilledRunLeftNeverBlocksCreatingAnArchive) {
    // Where process IDs repeat, the temporary files of killed runs used to
    // carry this run's own ID.
    const TempFolder folder;
    for (int attempt = 0; attempt < 8; ++attempt) {
        writeFile(folder / (".datappend-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp"), {});
    }
    writeFile(folder / "a.bin", archive_test::patternBytes(10, 1));
    const auto result = appendIn(folder, "NEW.DAT", "a.bin");
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    expectWholeArchive(folder, "NEW.DAT", 1);
}

}  // namespace
