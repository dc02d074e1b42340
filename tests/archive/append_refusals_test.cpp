// End to end: what the program refuses, and that a refusal leaves every file
// of the folder exactly as it was and creates none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "datappend_runner.h"

namespace {

using archive_test::Bytes;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

Bytes newDataFile() {
    Bytes data(80006, 0);
    const Bytes magic{0x4C, 0x42, 0x20, 0x44, 0x41, 0x54, 0x1A, 0x00};
    std::copy(magic.begin(), magic.end(), data.begin());
    return data;
}

Bytes newDirectoryFile() { return {0x4C, 0x42, 0x20, 0x44, 0x49, 0x52, 0x1A, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}; }

TEST(AppendArguments, AnyOtherNumberDoesNothing) {
    const std::vector<std::vector<std::string>> argumentLists = {
        {}, {"ARCHIVE.DAT"}, {"ARCHIVE.DAT", "A.BIN", "EXTRA"}};
    for (const auto& args : argumentLists) {
        const TempFolder folder;
        writeFile(folder / "A.BIN", {1, 2, 3});
        const auto before = archive_test::snapshot(folder.path());
        const auto run = archive_test::runDatappend(folder, args);
        EXPECT_EQ(run.exitStatus, 0) << args.size();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "usage: datappend DATAFILE FILE_TO_ADD (two arguments; nothing was done)\n");
        EXPECT_EQ(archive_test::snapshot(folder.path()), before) << args.size();
    }
}

// Its one stdout message, "empty file %s.", on a standard output that cannot
// be written: a line on stderr says so, and the status stays 0.
TEST(AppendArguments, AFullStandardOutputIsToldAndKeepsTheStatus) {
    const TempFolder folder;
    testing_support::RunOptions options;
    options.workingDirectory = folder.path().string();
    const auto run = testing_support::runProgram(
        "/bin/sh", {"-c", std::string("exec ") + DATAPPEND_PATH + " ARCHIVE.DAT missing.bin >/dev/full"}, options);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "datappend: standard output: write failed: No space left on device\n"
                       "datappend: missing.bin: cannot open the file to add: No such file or directory\n");
}

struct Refusal {
    const char* name;
    std::function<void(const TempFolder&)> prepare;
    std::string dataPath;
    std::string message;
};

TEST(AppendRefusals, ReportOneLineAndChangeNothing) {
    const Refusal refusals[] = {
        {"empty data file",
         [](const TempFolder& f) { writeFile(f / "ARCHIVE.DAT", {}); },
         "ARCHIVE.DAT",
         "datappend: ARCHIVE.DAT: the data file is too short (0 bytes; a data file has at least 80006)\n"},
        {"data file one byte short, directory present",
         [](const TempFolder& f) {
             Bytes data = newDataFile();
             data.pop_back();
             writeFile(f / "ARCHIVE.DAT", data);
             writeFile(f / "ARCHIVE.dir", newDirectoryFile());
         },
         "ARCHIVE.DAT",
         "datappend: ARCHIVE.DAT: the data file is too short (80005 bytes; a data file has at least 80006)\n"},
        {"every slot used, zeros right after the table",
         [](const TempFolder& f) {
             Bytes data = newDataFile();
             for (std::size_t k = 0; k < 19997; ++k) archive_test::storeU32(data, 16 + 4 * k, 0x01000000);
             data.resize(80200, 0);
             writeFile(f / "ARCHIVE.DAT", data);
         },
         "ARCHIVE.DAT",
         "datappend: ARCHIVE.DAT: the data file has no free slot (all 19997 are used)\n"},
        {"directory file of 15 bytes",
         [](const TempFolder& f) {
             writeFile(f / "ARCHIVE.DAT", newDataFile());
             Bytes directory = newDirectoryFile();
             directory.pop_back();
             writeFile(f / "ARCHIVE.dir", directory);
         },
         "ARCHIVE.DAT",
         "datappend: ARCHIVE.dir: the directory file is too short (15 bytes; a directory file has at least 16)\n"},
        {"empty directory file, data file created by the run and removed again",
         [](const TempFolder& f) { writeFile(f / "ARCHIVE.dir", {}); },
         "ARCHIVE.DAT",
         "datappend: ARCHIVE.dir: the directory file is too short (0 bytes; a directory file has at least 16)\n"},
        {"data path that is its own directory path",
         [](const TempFolder&) {},
         "X.dir",
         "datappend: X.dir: the data file's path is also its directory file's path\n"},
        {"data file in a missing folder",
         [](const TempFolder&) {},
         "nofolder/ARCHIVE.DAT",
         "datappend: nofolder/ARCHIVE.DAT: cannot open or create the data file: No such file or directory\n"},
        {"data path is a folder",
         [](const TempFolder& f) { std::filesystem::create_directory(f / "ARCHIVE.DAT"); },
         "ARCHIVE.DAT",
         "datappend: ARCHIVE.DAT: cannot open or create the data file: Is a directory\n"},
        {"directory path is a folder, data file created by the run and removed again",
         [](const TempFolder& f) { std::filesystem::create_directory(f / "ARCHIVE.dir"); },
         "ARCHIVE.DAT",
         "datappend: ARCHIVE.dir: cannot open or create the directory file: Is a directory\n"},
        {"directory path through a dangling link into a missing folder",
         [](const TempFolder& f) { std::filesystem::create_symlink("nofolder/x", f / "ARCHIVE.dir"); },
         "ARCHIVE.DAT",
         "datappend: ARCHIVE.dir: cannot open or create the directory file: No such file or directory\n"},
        {"data file is the full device",
         [](const TempFolder& f) { std::filesystem::create_symlink("/dev/full", f / "ARCHIVE.DAT"); },
         "ARCHIVE.DAT",
         "datappend: ARCHIVE.DAT: the data file is too short (0 bytes; a data file has at least 80006)\n"},
        {"directory file is a link to the data file",
         [](const TempFolder& f) {
             writeFile(f / "ARCHIVE.DAT", newDataFile());
             std::filesystem::create_symlink("ARCHIVE.DAT", f / "ARCHIVE.dir");
         },
         "ARCHIVE.DAT",
         "datappend: ARCHIVE.dir: the directory file is the data file itself\n"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const TempFolder folder;
        writeFile(folder / "A.BIN", archive_test::patternBytes(100, 1));
        refusal.prepare(folder);
        const auto before = archive_test::snapshot(folder.path());
        const auto run = archive_test::runDatappend(folder, {refusal.dataPath, "A.BIN"});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, refusal.message);
        EXPECT_EQ(archive_test::snapshot(folder.path()), before);
    }
}

// An archive of one entry, made by the program.
void makeArchive(const TempFolder& folder, const std::string& dataPath = "ARCHIVE.DAT") {
    writeFile(folder / "OLD", archive_test::patternBytes(33, 7));
    ASSERT_EQ(archive_test::runDatappend(folder, {dataPath, "OLD"}).exitStatus, 0);
}

TEST(AppendRefusals, WhatUsedToDamageFilesIsRefused) {
    // Each of these once changed a file that is not an archive, or stored a
    // mixture or a cut copy with status 0.
    const struct {
        const char* name;
        std::function<void(const TempFolder&)> prepare;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"swapped arguments: an executable as the data file",
         [](const TempFolder& f) {
             Bytes tool = archive_test::patternBytes(100000, 5);
             const Bytes elf{0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
             std::copy(elf.begin(), elf.end(), tool.begin());
             writeFile(f / "tool.bin", tool);
             makeArchive(f, "PACK.DAT");
         },
         {"tool.bin", "PACK.DAT"},
         "datappend: tool.bin: not an archive data file (it does not start with the data file's marker)\n"},
        {"swapped arguments: a short text file as the data file",
         [](const TempFolder& f) { writeFile(f / "notes.txt", Bytes(5000, 'x')); makeArchive(f, "PACK.DAT"); },
         {"notes.txt", "PACK.DAT"},
         "datappend: notes.txt: not an archive data file (it does not start with the data file's marker)\n"},
        {"data file marker off by one byte",
         [](const TempFolder& f) {
             makeArchive(f);
             Bytes data = readFile(f / "ARCHIVE.DAT");
             data[7] = 1;
             writeFile(f / "ARCHIVE.DAT", data);
         },
         {"ARCHIVE.DAT", "A.BIN"},
         "datappend: ARCHIVE.DAT: not an archive data file (it does not start with the data file's marker)\n"},
        {"directory file without its marker",
         [](const TempFolder& f) {
             writeFile(f / "ARCHIVE.DAT", newDataFile());
             writeFile(f / "ARCHIVE.dir", Bytes(52, 'x'));
         },
         {"ARCHIVE.DAT", "A.BIN"},
         "datappend: ARCHIVE.dir: not an archive directory file (it does not start with the directory file's "
         "marker)\n"},
        {"directory file holding the data file's marker",
         [](const TempFolder& f) {
             writeFile(f / "ARCHIVE.DAT", newDataFile());
             Bytes directory = newDataFile();
             directory.resize(52);
             writeFile(f / "ARCHIVE.dir", directory);
         },
         {"ARCHIVE.DAT", "A.BIN"},
         "datappend: ARCHIVE.dir: not an archive directory file (it does not start with the directory file's "
         "marker)\n"},
        {"adding the data file itself", [](const TempFolder& f) { makeArchive(f); }, {"ARCHIVE.DAT", "ARCHIVE.DAT"},
         "datappend: ARCHIVE.DAT: this is the archive's own data file\n"},
        {"adding the directory file itself", [](const TempFolder& f) { makeArchive(f); },
         {"ARCHIVE.DAT", "ARCHIVE.dir"}, "datappend: ARCHIVE.dir: this is the archive's own directory file\n"},
        {"adding the data file through a symbolic link",
         [](const TempFolder& f) {
             makeArchive(f);
             std::filesystem::create_symlink("ARCHIVE.DAT", f / "LINK");
         },
         {"ARCHIVE.DAT", "LINK"}, "datappend: LINK: this is the archive's own data file\n"},
        {"adding the directory file through a hard link",
         [](const TempFolder& f) {
             makeArchive(f);
             std::filesystem::create_hard_link(f / "ARCHIVE.dir", f / "HARD");
         },
         {"ARCHIVE.DAT", "HARD"}, "datappend: HARD: this is the archive's own directory file\n"},
        {"a file whose size is not its content", [](const TempFolder& f) { makeArchive(f); },
         {"ARCHIVE.DAT", "/proc/sys/kernel/hostname"},
         "datappend: /proc/sys/kernel/hostname: the file holds more than its size of 0 bytes (it is still being "
         "written, or its size is not its content); the archive was left as it was\n"},
        {"a file whose size is not its content, new archive", [](const TempFolder&) {},
         {"ARCHIVE.DAT", "/proc/sys/kernel/hostname"},
         "datappend: /proc/sys/kernel/hostname: the file holds more than its size of 0 bytes (it is still being "
         "written, or its size is not its content); the archive was left as it was\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        writeFile(folder / "A.BIN", archive_test::patternBytes(100, 1));
        c.prepare(folder);
        const auto before = archive_test::snapshot(folder.path());
        const auto run = archive_test::runDatappend(folder, c.args);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(archive_test::snapshot(folder.path()), before);
    }
}

TEST(AppendReasons, ANameAlreadyInTheDirectoryIsStoredWithAWarning) {
    const struct {
        const char* first;
        const char* second;
        const char* shown;  // empty: no warning
    } cases[] = {
        {"A.BIN", "A.BIN", "A.BIN"},
        {"A.BIN", "sub\\A.BIN", "A.BIN"},
        {"LONGNAME1234X", "LONGNAME1234Y", "LONGNAME1234"},
        {"A.BIN", "B.BIN", ""},
        {"A.BIN", "A.BIN2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        const TempFolder folder;
        writeFile(folder / c.first, archive_test::patternBytes(10, 1));
        writeFile(folder / c.second, archive_test::patternBytes(20, 2));
        ASSERT_EQ(archive_test::runDatappend(folder, {"ARCHIVE.DAT", c.first}).exitStatus, 0);
        const auto run = archive_test::runDatappend(folder, {"ARCHIVE.DAT", c.second});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string(c.shown).empty()
                               ? std::string()
                               : std::string("datappend: warning: ARCHIVE.dir already has an entry named \"") +
                                     c.shown + "\"; readers that look entries up by name will not find the new one\n");
        EXPECT_EQ(readFile(folder / "ARCHIVE.dir").size(), 88u);
    }
}

TEST(AppendNames, ADataFileNameAtTheLengthLimit) {
    // 251 characters and ".DAT": the data file's and the directory file's
    // names are at the 255-byte limit, and neither the temporary name of a
    // new file nor the journal's name may pass it.
    const TempFolder folder;
    const std::string stem(251, 'n');
    writeFile(folder / "A.BIN", archive_test::patternBytes(100, 1));
    for (int run = 0; run < 2; ++run) {
        const auto result = archive_test::runDatappend(folder, {stem + ".DAT", "A.BIN"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
    }
    archive_test::ArchiveContents contents;
    EXPECT_EQ(archive_test::checkArchive(readFile(folder / (stem + ".DAT")), readFile(folder / (stem + ".dir")), contents),
              "");
    EXPECT_EQ(contents.entries.size(), 2u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()), 3);
}

TEST(AppendPaths, TheDirectoryFileLiesBesideTheDataFile) {
    // Run from the folder "work" of the test folder; every archive's
    // directory file must land beside its data file and nowhere else.
    const struct {
        std::vector<std::string> dataPaths;  // appended to in turn
        std::vector<std::string> expected;   // files the runs create
    } cases[] = {
        {{"../arch/A.DAT"}, {"arch/A.DAT", "arch/A.dir"}},
        {{"v1.0/ARCHIVE.DAT", "v1.1/ARCHIVE.DAT"},
         {"work/v1.0/ARCHIVE.DAT", "work/v1.0/ARCHIVE.dir", "work/v1.1/ARCHIVE.DAT", "work/v1.1/ARCHIVE.dir"}},
        {{"tmp.a1/A.DAT", "tmp.b2/A.DAT"},
         {"work/tmp.a1/A.DAT", "work/tmp.a1/A.dir", "work/tmp.b2/A.DAT", "work/tmp.b2/A.dir"}},
        {{".cache/p/A.DAT"}, {"work/.cache/p/A.DAT", "work/.cache/p/A.dir"}},
        {{"release.1.DAT", "release.2.DAT"}, {"work/release.1.DAT", "work/release.2.DAT", "work/release.dir"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataPaths.front());
        const TempFolder folder;
        for (const char* sub : {"work/v1.0", "work/v1.1", "work/tmp.a1", "work/tmp.b2", "work/.cache/p", "arch"}) {
            std::filesystem::create_directories(folder.path() / sub);
        }
        writeFile(folder / "work/A.BIN", archive_test::patternBytes(10, 1));
        const auto before = archive_test::snapshot(folder.path());
        for (const std::string& dataPath : c.dataPaths) {
            testing_support::RunOptions options;
            options.workingDirectory = folder / "work";
            const auto run = testing_support::runProgram(DATAPPEND_PATH, {dataPath, "A.BIN"}, options);
            EXPECT_EQ(run.exitStatus, 0) << run.err;
        }
        auto after = archive_test::snapshot(folder.path());
        for (const std::string& name : c.expected) EXPECT_EQ(after.erase(name), 1u) << name;
        EXPECT_EQ(after, before);
    }
}

TEST(AppendUnopenableInput, FolderOrPipeIsAFileThatCannotBeOpened) {
    // "rb" opens a folder without complaint and a pipe would wait for a
    // writer; both take the path of a file that cannot be opened.
    const struct {
        std::function<void(const std::string&)> make;
        const char* reason;
    } makers[] = {
        {[](const std::string& path) { std::filesystem::create_directory(path); }, "Is a directory"},
        {[](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
         "a pipe or socket has no length to store"},
    };
    for (const auto& [make, reason] : makers) {
        const TempFolder folder;
        make(folder / "odd");
        const auto run = archive_test::runDatappend(folder, {"ARCHIVE.DAT", "odd"});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, "empty file odd.\n");
        EXPECT_EQ(run.err, std::string("datappend: odd: cannot open the file to add: ") + reason + "\n");
        EXPECT_EQ(readFile(folder / "ARCHIVE.DAT"), newDataFile());
        const Bytes directory = readFile(folder / "ARCHIVE.dir");
        ASSERT_EQ(directory.size(), 52u);
        EXPECT_EQ(archive_test::loadU32(directory, 8), 1u);
        EXPECT_EQ(std::string(directory.begin() + 16, directory.begin() + 28), "odd         ");
        EXPECT_EQ(archive_test::loadU32(directory, 32), 0u);
        EXPECT_EQ(archive_test::loadU32(directory, 48), 80006u);
    }
}

// Compares a large sparse file by its length, its first 80006 bytes and its
// last 64 KiB, which is where an append would have written.
struct LargeFileView {
    std::uintmax_t size;
    Bytes head;
    Bytes tail;
    bool operator==(const LargeFileView&) const = default;
};

LargeFileView viewOf(const std::string& path) {
    LargeFileView view{std::filesystem::file_size(path), Bytes(80006), Bytes(65536)};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return view;
    EXPECT_EQ(std::fread(view.head.data(), 1, view.head.size(), file), view.head.size());
    fseeko(file, static_cast<off_t>(view.size - view.tail.size()), SEEK_SET);
    EXPECT_EQ(std::fread(view.tail.data(), 1, view.tail.size(), file), view.tail.size());
    std::fclose(file);
    return view;
}

TEST(AppendOffsets, DataMustEndWithinThirtyTwoBits) {
    // A sparse data file whose next data area starts at 0xFFFFFFF0: 15 bytes
    // end exactly at the largest u32 offset and are stored; 16 would not be.
    const TempFolder folder;
    const std::string data = folder / "ARCHIVE.DAT";
    writeFile(data, newDataFile());
    std::filesystem::resize_file(data, 0xFFFFFF91u);  // gap 95, data at 0xFFFFFFF0
    writeFile(folder / "ARCHIVE.dir", newDirectoryFile());
    writeFile(folder / "SIXTEEN", archive_test::patternBytes(16, 2));
    writeFile(folder / "FIFTEEN", archive_test::patternBytes(15, 3));

    const LargeFileView before = viewOf(data);
    const Bytes directoryBefore = readFile(folder / "ARCHIVE.dir");
    auto run = archive_test::runDatappend(folder, {"ARCHIVE.DAT", "SIXTEEN"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "datappend: SIXTEEN: too large for the archive: its data would end past offset "
                       "4294967295 of the data file\n");
    EXPECT_TRUE(viewOf(data) == before);
    EXPECT_EQ(readFile(folder / "ARCHIVE.dir"), directoryBefore);

    run = archive_test::runDatappend(folder, {"ARCHIVE.DAT", "FIFTEEN"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const LargeFileView after = viewOf(data);
    EXPECT_EQ(after.size, 0xFFFFFFFFu);
    EXPECT_EQ(archive_test::loadU32(after.head, 16), 0xFFFFFFF0u);
    EXPECT_EQ(Bytes(after.tail.end() - 15, after.tail.end()), archive_test::patternBytes(15, 3));
    const Bytes directory = readFile(folder / "ARCHIVE.dir");
    ASSERT_EQ(directory.size(), 52u);
    EXPECT_EQ(archive_test::loadU32(directory, 48), 0xFFFFFFF0u);
}

TEST(AppendOffsets, AFileOfFourGibibytesIsRefusedBeforeAnythingIsWritten) {
    const TempFolder folder;
    {
        std::FILE* big = std::fopen((folder / "BIG").c_str(), "wb");
        ASSERT_NE(big, nullptr);
        std::fclose(big);
        std::filesystem::resize_file(folder / "BIG", 0x100000000ull);  // sparse
    }
    const auto run = archive_test::runDatappend(folder, {"ARCHIVE.DAT", "BIG"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "datappend: BIG: too large for the archive: its data would end past offset "
                       "4294967295 of the data file\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "ARCHIVE.DAT"));
    EXPECT_FALSE(std::filesystem::exists(folder / "ARCHIVE.dir"));
}

}  // namespace
