// datpack --sync end to end: afterwards the archive is byte for byte what a
// plain datpack of the same files writes into a new archive, whatever the
// archive held before (edits, deletions, additions, another order, renamed
// files) and in every stored form; a run that changes nothing writes
// nothing; a refused run leaves the old pair; a reader holding the archive
// is waited for and keeps its old bytes; two syncs at once leave one of the
// two results, whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datpack/background_runs.h"
#include "datpack/datpack_support.h"

namespace datpack_test {
namespace {

namespace fs = std::filesystem;

// The stored forms a sync writes, as datpack's options.
const std::vector<std::vector<std::string>> FORMS = {{}, {"-c"}, {"-c", "--bare"}};

std::string formName(const std::vector<std::string>& form) {
    std::string name = "as is";
    if (!form.empty()) name = form.size() == 1 ? "-c" : "-c --bare";
    return name;
}

std::vector<std::string> withArgs(std::vector<std::string> args, const std::string& archive,
                                  const std::vector<std::string>& files) {
    args.push_back(archive);
    args.insert(args.end(), files.begin(), files.end());
    return args;
}

// What a plain datpack of `files` writes into a new archive (in its own
// folder, so that nothing else is there).
ArchiveBytes freshPack(const TempFolder& folder, const std::vector<std::string>& form,
                       const std::vector<std::string>& files) {
    const std::string data = folder / "fresh/F.DAT";
    fs::remove_all(folder / "fresh");
    fs::create_directories(folder / "fresh");
    const auto packed = runProgram(DATPACK, withArgs(form, data, files));
    EXPECT_EQ(packed.exitStatus, 0) << packed.err;
    return archiveAt(data);
}

// The names in the archive's folder: a sync leaves no temporary file or
// journal behind.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ino_t inodeOf(const std::string& path) {
    struct stat status{};
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The sources: five files in src/, one large enough to take several
// compressed blocks, one empty.
struct Sources {
    const TempFolder& folder;
    explicit Sources(const TempFolder& f) : folder(f) {
        fs::create_directories(folder / "src");
        const std::vector<std::size_t> sizes = {5000, 0, 300000, 70000, 1};
        for (std::size_t i = 0; i < sizes.size(); ++i) writeFile(path(i), sampleBytes(sizes[i], unsigned(i) + 1));
    }
    std::string path(std::size_t i) const { return folder / ("src/f" + std::to_string(i) + ".bin"); }
    std::vector<std::string> all() const {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < 5; ++i) paths.push_back(path(i));
        return paths;
    }
};

struct Change {
    const char* name;
    // Changes the sources and returns the files of the sync.
    std::function<std::vector<std::string>(const Sources&)> apply;
};

const std::vector<Change> CHANGES = {
    {"nothing but a first sync onto a missing archive", nullptr},
    {"edit one file",
     [](const Sources& s) {
         Bytes bytes = readFile(s.path(2));
         bytes[150000] ^= 0x5A;
         writeFile(s.path(2), bytes);
         return s.all();
     }},
    {"edit one file, same size, to other bytes at the end",
     [](const Sources& s) {
         writeFile(s.path(4), Bytes{'x'});
         return s.all();
     }},
    {"delete two files",
     [](const Sources& s) {
         return std::vector<std::string>{s.path(0), s.path(2), s.path(4)};
     }},
    {"add a file in the middle",
     [](const Sources& s) {
         writeFile(s.folder / "src/new.txt", sampleBytes(9000, 77));
         std::vector<std::string> files = s.all();
         files.insert(files.begin() + 2, s.folder / "src/new.txt");
         return files;
     }},
    {"reorder",
     [](const Sources& s) {
         std::vector<std::string> files = s.all();
         std::reverse(files.begin(), files.end());
         return files;
     }},
    {"rename a file",
     [](const Sources& s) {
         fs::rename(s.path(3), s.folder / "src/renamed.bin");
         std::vector<std::string> files = s.all();
         files[3] = s.folder / "src/renamed.bin";
         return files;
     }},
};

TEST(DatpackSync, MakesWhatAFreshPackOfTheSameFilesMakes) {
    for (const auto& form : FORMS) {
        for (const Change& change : CHANGES) {
            SCOPED_TRACE(formName(form) + ": " + change.name);
            const TempFolder folder;
            const Sources sources(folder);
            fs::create_directories(folder / "archive");
            const std::string data = folder / "archive/A.DAT";
            std::vector<std::string> files = sources.all();
            if (change.apply) {
                const auto first = runProgram(DATPACK, withArgs(form, data, files));
                ASSERT_EQ(first.exitStatus, 0) << first.err;
                files = change.apply(sources);
            }
            std::vector<std::string> args = {"--sync", "-j", "2"};
            args.insert(args.end(), form.begin(), form.end());
            const auto synced = runProgram(DATPACK, withArgs(args, data, files));
            EXPECT_EQ(synced.exitStatus, 0) << synced.err;
            EXPECT_EQ(synced.out, "");
            EXPECT_EQ(synced.err.rfind("datpack: " + data + ": synced: " + std::to_string(files.size()) + " files, ", 0),
                      0u)
                << synced.err;
            EXPECT_TRUE(archiveAt(data) == freshPack(folder, form, files));
            EXPECT_EQ(namesIn(folder / "archive"), (std::vector<std::string>{"A.DAT", "A.dir"}));
        }
    }
}

// A sync that changes nothing writes nothing: the bytes and the inodes of
// both files stay, and one line says so. The same holds after a sync that
// did change the archive.
TEST(DatpackSync, AnArchiveThatIsTheResultIsLeftAlone) {
    for (const auto& form : FORMS) {
        SCOPED_TRACE(formName(form));
        const TempFolder folder;
        const Sources sources(folder);
        const std::string data = folder / "A.DAT";
        const std::string directory = folder / "A.dir";
        std::vector<std::string> args = {"--sync"};
        args.insert(args.end(), form.begin(), form.end());
        for (const bool packedFirst : {true, false}) {
            if (packedFirst) {
                ASSERT_EQ(runProgram(DATPACK, withArgs(form, data, sources.all())).exitStatus, 0);
            } else {
                const auto changed = runProgram(DATPACK, withArgs(args, data, {sources.path(1), sources.path(0)}));
                ASSERT_EQ(changed.exitStatus, 0) << changed.err;
            }
            const std::vector<std::string> files =
                packedFirst ? sources.all() : std::vector<std::string>{sources.path(1), sources.path(0)};
            const ArchiveBytes before = archiveAt(data);
            const ino_t dataInode = inodeOf(data);
            const ino_t directoryInode = inodeOf(directory);
            const auto again = runProgram(DATPACK, withArgs(args, data, files));
            EXPECT_EQ(again.exitStatus, 0) << again.err;
            EXPECT_EQ(again.out, "");
            EXPECT_EQ(again.err, "datpack: " + data + ": up to date (" + std::to_string(files.size()) + " files)\n");
            EXPECT_TRUE(archiveAt(data) == before);
            EXPECT_EQ(inodeOf(data), dataInode);
            EXPECT_EQ(inodeOf(directory), directoryInode);
        }
    }
}

// Without files the archive becomes an empty one, created if missing; both
// ways give the same bytes, and a second run finds it up to date.
TEST(DatpackSync, NoFilesMakeAnEmptyArchive) {
    const TempFolder folder;
    const Sources sources(folder);
    ASSERT_EQ(runProgram(DATPACK, {folder / "A.DAT", sources.path(0)}).exitStatus, 0);
    const auto emptied = runProgram(DATPACK, {"--sync", folder / "A.DAT"});
    EXPECT_EQ(emptied.exitStatus, 0) << emptied.err;
    const auto created = runProgram(DATPACK, {"--sync", folder / "B.DAT"});
    EXPECT_EQ(created.exitStatus, 0) << created.err;
    const ArchiveBytes empty = archiveAt(folder / "B.DAT");
    ASSERT_TRUE(empty.data && empty.directory);
    EXPECT_TRUE(archiveAt(folder / "A.DAT") == empty);
    const auto again = runProgram(DATPACK, {"--sync", folder / "B.DAT"});
    EXPECT_EQ(again.err, "datpack: " + (folder / "B.DAT") + ": up to date (0 files)\n");
}

// A run that cannot be done leaves the old pair as it was, says why and
// ends with the usual last line.
TEST(DatpackSync, ARefusedRunLeavesTheOldPair) {
    const TempFolder folder;
    const Sources sources(folder);
    const std::string data = folder / "A.DAT";
    ASSERT_EQ(runProgram(DATPACK, {"-c", data, sources.path(0), sources.path(2)}).exitStatus, 0);
    const ArchiveBytes before = archiveAt(data);
    fs::create_directories(folder / "other");
    writeFile(folder / "other/f0.bin", sampleBytes(10, 9));
    struct Row {
        const char* name;
        std::vector<std::string> files;
        std::string says;
    };
    const std::vector<Row> rows = {
        {"a missing file", {sources.path(0), folder / "src/gone.bin"}, "gone.bin: cannot read"},
        {"a folder", {sources.path(0), folder / "other"}, "other: cannot read: Is a directory"},
        {"a name taken twice", {sources.path(0), folder / "other/f0.bin"}, "is also the entry name of"},
        {"the archive's own data file", {sources.path(0), data}, "this is the archive's own data file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = runProgram(DATPACK, withArgs({"--sync", "-c"}, data, row.files));
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_NE(result.err.find(row.says), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(data + ": nothing was changed; the archive is as it was\n"), std::string::npos)
            << result.err;
        EXPECT_TRUE(archiveAt(data) == before);
        EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"A.DAT", "A.dir", "other", "src"}));
    }
}

// A sync replaces the archive whole: the options that keep or leave out
// entries of an archive do not go with it.
TEST(DatpackSync, OptionsThatKeepEntriesAreUsageErrors) {
    const TempFolder folder;
    const Sources sources(folder);
    for (const char* option : {"--skip-identical", "--allow-duplicates", "--share-directory"}) {
        SCOPED_TRACE(option);
        const auto result = runProgram(DATPACK, {"--sync", option, folder / "A.DAT", sources.path(0)});
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_NE(result.err.find(std::string(option) + " does not go with --sync"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(folder / "A.DAT"));
    }
}

// A reader that has the archive open holds it: the sync says that it waits,
// switches once the reader lets go, and a descriptor opened on the old data
// file still reads the old bytes (the new files come in by a rename, not
// by writes into the old ones).
TEST(DatpackSync, WaitsForAReaderWhoseOpenFileKeepsTheOldBytes) {
    const TempFolder folder;
    const Sources sources(folder);
    const std::string data = folder / "A.DAT";
    ASSERT_EQ(runProgram(DATPACK, {data, sources.path(0), sources.path(2)}).exitStatus, 0);
    const ArchiveBytes before = archiveAt(data);
    const int oldData = open(data.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(oldData, 0);
    ReaderHoldingTheArchive reader(data);
    ASSERT_TRUE(reader.holding());
    const std::unique_ptr<StartedProgram> run =
        startInFolder(folder, DATPACK, {"--sync", "-c", "A.DAT", "src/f3.bin", "src/f2.bin"});
    ASSERT_TRUE(waitForText(*run, folder / "err", WAITING)) << textOf(folder / "err");
    EXPECT_FALSE(run->hasEnded());
    EXPECT_TRUE(archiveAt(data) == before);
    reader.release();
    const testing_support::Ending ending = run->wait();
    EXPECT_EQ(ending.exitStatus, 0) << textOf(folder / "err");
    EXPECT_EQ(countOf(textOf(folder / "err"), WAITING), 1u) << textOf(folder / "err");
    EXPECT_TRUE(archiveAt(data) == freshPack(folder, {"-c"}, {sources.path(3), sources.path(2)}));
    Bytes old(before.data->size() + 1);
    EXPECT_EQ(pread(oldData, old.data(), old.size(), 0), static_cast<ssize_t>(before.data->size()));
    old.resize(before.data->size());
    EXPECT_TRUE(old == *before.data);
    close(oldData);
}

// Ctrl-C while the sync waits for a reader ends it by SIGINT, with the old
// pair as it was and no temporary file left.
TEST(DatpackSync, SigintWhileWaitingEndsTheRunBySigint) {
    const TempFolder folder;
    const Sources sources(folder);
    const std::string data = folder / "A.DAT";
    ASSERT_EQ(runProgram(DATPACK, {data, sources.path(0)}).exitStatus, 0);
    const ArchiveBytes before = archiveAt(data);
    ReaderHoldingTheArchive reader(data);
    ASSERT_TRUE(reader.holding());
    const std::unique_ptr<StartedProgram> run =
        startInFolder(folder, DATPACK, {"--sync", "-c", "A.DAT", "src/f2.bin"});
    ASSERT_TRUE(waitForText(*run, folder / "err", WAITING)) << textOf(folder / "err");
    run->send(SIGINT);
    const testing_support::Ending ending = run->wait();
    EXPECT_EQ(ending.signal, SIGINT) << textOf(folder / "err");
    EXPECT_TRUE(archiveAt(data) == before);
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"A.DAT", "A.dir", "err", "out", "src"}));
}

// Two syncs at once with other lists: both succeed, one after the other,
// and the archive is one of the two results, whole, never a mix of them.
TEST(DatpackSync, TwoSyncsAtOnceLeaveOneResultWhole) {
    const TempFolder folder;
    const Sources sources(folder);
    const std::vector<std::string> first = {"src/f0.bin", "src/f2.bin", "src/f3.bin"};
    const std::vector<std::string> second = {"src/f3.bin", "src/f1.bin", "src/f4.bin", "src/f2.bin"};
    const auto absolute = [&](const std::vector<std::string>& files) {
        std::vector<std::string> paths;
        for (const std::string& file : files) paths.push_back(folder / file);
        return paths;
    };
    const ArchiveBytes firstResult = freshPack(folder, {"-c"}, absolute(first));
    const ArchiveBytes secondResult = freshPack(folder, {"-c"}, absolute(second));
    ASSERT_FALSE(firstResult == secondResult);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testing_support::StartOptions inFolder;
        inFolder.workingDirectory = folder.path().string();
        StartedProgram one(DATPACK, withArgs({"--sync", "-c", "-j", "1"}, "A.DAT", first), inFolder);
        StartedProgram two(DATPACK, withArgs({"--sync", "-c", "-j", "1"}, "A.DAT", second), inFolder);
        EXPECT_EQ(one.wait().exitStatus, 0);
        EXPECT_EQ(two.wait().exitStatus, 0);
        const ArchiveBytes result = archiveAt(folder / "A.DAT");
        EXPECT_TRUE(result == firstResult || result == secondResult);
        EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"A.DAT", "A.dir", "fresh", "src"}));
    }
}

}  // namespace
}  // namespace datpack_test
