// datinfo extract: by name and by index, to the stored name, to an output
// name or to standard output; never over an existing file without -f, never
// over the archive, never outside the current folder unless an output name
// says so; and with -d, decoding vorlex containers on the way out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "datinfo_runner.h"

namespace {

using namespace datinfo_test;
namespace fs = std::filesystem;

// An archive of A.BIN (5 bytes) and B.TXT (3 bytes) whose source files live
// under names with a backslash (src\A.BIN on this system is one file name),
// so that the folder holds no A.BIN or B.TXT of its own.
void twoEntryArchive(const TempFolder& folder) {
    add(folder, "src\\A.BIN", pattern(5, 1));
    add(folder, "src\\B.TXT", pattern(3, 2));
}

TEST(DatinfoExtract, ByNameByIndexToAnOutputAndToStandardOutput) {
    const TempFolder folder;
    twoEntryArchive(folder);
    const Bytes data = readFile(folder / "ARCHIVE.DAT");
    const Bytes directory = readFile(folder / "ARCHIVE.dir");

    RunResult run = datinfo(folder, {"extract", "ARCHIVE.DAT", "A.BIN"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(readFile(folder / "A.BIN"), pattern(5, 1));

    run = datinfo(folder, {"extract", "--index", "1", "ARCHIVE.DAT"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(readFile(folder / "B.TXT"), pattern(3, 2));

    run = datinfo(folder, {"extract", "--index=0", "ARCHIVE.DAT", "copy.bin"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(readFile(folder / "copy.bin"), pattern(5, 1));

    run = datinfo(folder, {"extract", "ARCHIVE.DAT", "B.TXT", "-"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const Bytes b = pattern(3, 2);
    EXPECT_EQ(run.out, std::string(b.begin(), b.end()));

    run = datinfo(folder, {"extract", "ARCHIVE.DAT", "C.BIN"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "datinfo: ARCHIVE.DAT: no entry is named \"C.BIN\"\n");
    run = datinfo(folder, {"extract", "--index", "2", "ARCHIVE.DAT"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "datinfo: ARCHIVE.DAT: there is no entry 2; the directory holds 2 entries\n");
    run = datinfo(folder, {"extract", "--index", "99999999999999999999999", "ARCHIVE.DAT", "-"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "datinfo: ARCHIVE.DAT: there is no entry 99999999999999999999999;"
                       " the directory holds 2 entries\n");
    EXPECT_FALSE(fs::exists(folder.path() / "C.BIN"));
    // An empty output name names no file.
    run = datinfo(folder, {"extract", "ARCHIVE.DAT", "A.BIN", ""});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "datinfo: : No such file or directory\n");

    EXPECT_EQ(readFile(folder / "ARCHIVE.DAT"), data);
    EXPECT_EQ(readFile(folder / "ARCHIVE.dir"), directory);
}

TEST(DatinfoExtract, ExistingFilesOnlyWithForce) {
    const TempFolder folder;
    twoEntryArchive(folder);
    writeFile(folder / "A.BIN", {'o', 'l', 'd'});
    RunResult run = datinfo(folder, {"extract", "ARCHIVE.DAT", "A.BIN"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("(-f replaces it)"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(folder / "A.BIN"), (Bytes{'o', 'l', 'd'}));

    run = datinfo(folder, {"extract", "-f", "ARCHIVE.DAT", "A.BIN"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(readFile(folder / "A.BIN"), pattern(5, 1));

    // Not even -f writes over the archive's own files.
    const auto before = archive_test::snapshot(folder.path());
    for (const char* output : {"ARCHIVE.DAT", "ARCHIVE.dir"}) {
        run = datinfo(folder, {"extract", "-f", "ARCHIVE.DAT", "A.BIN", output});
        EXPECT_EQ(run.exitStatus, 1) << output;
        EXPECT_NE(run.err.find("is a file of the archive itself"), std::string::npos) << run.err;
    }
    fs::create_symlink("ARCHIVE.DAT", folder.path() / "link.dat");
    run = datinfo(folder, {"extract", "-f", "ARCHIVE.DAT", "A.BIN", "link.dat"});
    EXPECT_EQ(run.exitStatus, 1);
    fs::remove(folder.path() / "link.dat");
    EXPECT_EQ(archive_test::snapshot(folder.path()), before);
}

// An entry that check reports an error for is not handed out, whatever
// bytes its offset happens to reach.
TEST(DatinfoExtract, EntriesWithErrorsAreRefused) {
    struct Damage {
        const char* name;
        std::uint32_t entry;  // the damaged entry
        std::uint32_t dataOffset;
        const char* error;
    };
    const Damage damages[] = {
        {"data inside the header", 0, 100, "entry 0 (\"A.BIN\"): its data at 100 lies in the header and slot table"},
        {"overlapping stored files", 1, 80098,
         "entry 0 (\"A.BIN\") and entry 1 (\"B.TXT\") overlap: 3 bytes from 80098 are stored for both"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const TempFolder folder;
        twoEntryArchive(folder);
        Bytes directory = readFile(folder / "ARCHIVE.dir");
        archive_test::storeU32(directory, 16 + 36 * damage.entry + 32, damage.dataOffset);
        writeFile(folder / "ARCHIVE.dir", directory);
        for (const std::string index : {"0", "1"}) {
            if (index != std::to_string(damage.entry) && std::string(damage.name) != "overlapping stored files") {
                continue;
            }
            const RunResult run = datinfo(folder, {"extract", "--index", index, "ARCHIVE.DAT", "out"});
            EXPECT_EQ(run.exitStatus, 1) << index;
            EXPECT_EQ(run.err, std::string("datinfo: ARCHIVE.DAT: ") + damage.error + "\n");
            EXPECT_FALSE(fs::exists(folder.path() / "out"));
        }
    }
}

// A pipe, device or socket as the output is refused at once, even with -f:
// opening a pipe for writing would wait for a reader.
TEST(DatinfoExtract, OutputsThatAreNotRegularFiles) {
    const TempFolder folder;
    twoEntryArchive(folder);
    ASSERT_EQ(::mkfifo((folder.path() / "A.BIN").c_str(), 0600), 0);
    testing_support::RunOptions options;
    options.workingDirectory = folder.path().string();
    options.timeout = std::chrono::seconds(20);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"extract", "-f", "ARCHIVE.DAT", "A.BIN"},
             {"extract", "-f", "ARCHIVE.DAT", "B.TXT", "A.BIN"},
             {"extract", "-f", "ARCHIVE.DAT", "B.TXT", "/dev/null"},
         }) {
        const RunResult run = testing_support::runProgram(DATINFO_PATH, args, options);
        EXPECT_FALSE(run.timedOut) << args.back();
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, "datinfo: " + args.back() + ": not a regular file\n");
    }
    EXPECT_TRUE(fs::is_fifo(folder.path() / "A.BIN"));
}

TEST(DatinfoExtract, DuplicateNamesNeedAnIndex) {
    const TempFolder folder;
    add(folder, "src\\A.BIN", pattern(5, 1));
    add(folder, "old\\A.BIN", pattern(7, 2));
    const RunResult run = datinfo(folder, {"extract", "ARCHIVE.DAT", "A.BIN"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err,
              "datinfo: ARCHIVE.DAT: the name \"A.BIN\" is used by entries 0, 1; choose one with --index\n");
    EXPECT_FALSE(fs::exists(folder.path() / "A.BIN"));
}

// Stored names that are not a plain file name are refused without an output
// name, and nothing appears anywhere; with one, they extract.
TEST(DatinfoExtract, NamesThatWouldLeaveTheFolder) {
    const TempFolder folder;
    const fs::path work = folder.path() / "work";
    fs::create_directory(work);
    // datappend itself stores "../evil": only a backslash separates entry names.
    // The others are written into the name fields of more appends of it.
    const std::vector<std::string> names = {"..", ".", "", "a/b", "a\\b", "/etc/passwd", "x..", "new\nline",
                                            std::string("nul\0x", 5)};
    writeFile(folder / "evil", pattern(4, 9));
    for (std::size_t i = 0; i <= names.size(); ++i) {
        testing_support::RunOptions options;
        options.workingDirectory = work.string();
        ASSERT_EQ(testing_support::runProgram(DATAPPEND_PATH, {"ARCHIVE.DAT", "../evil"}, options).exitStatus, 0);
    }
    fs::remove(folder.path() / "evil");
    Bytes directory = readFile((work / "ARCHIVE.dir").string());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto field = directory.begin() + static_cast<std::ptrdiff_t>(16 + 36 * (i + 1));
        std::fill_n(field, 12, ' ');
        std::copy_n(names[i].begin(), std::min<std::size_t>(names[i].size(), 12), field);
    }
    writeFile((work / "ARCHIVE.dir").string(), directory);

    testing_support::RunOptions options;
    options.workingDirectory = work.string();
    for (std::size_t index = 0; index <= names.size(); ++index) {
        SCOPED_TRACE(index);
        const auto before = archive_test::snapshot(folder.path());
        const RunResult refused =
            testing_support::runProgram(DATINFO_PATH, {"extract", "--index", std::to_string(index), "ARCHIVE.DAT"},
                                        options);
        EXPECT_EQ(refused.exitStatus, 1);
        EXPECT_NE(refused.err.find("is not a plain file name for the current folder; give an output name"),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(archive_test::snapshot(folder.path()), before);

        const RunResult named = testing_support::runProgram(
            DATINFO_PATH, {"extract", "--index", std::to_string(index), "ARCHIVE.DAT", "out" + std::to_string(index)},
            options);
        EXPECT_EQ(named.exitStatus, 0) << named.err;
        EXPECT_EQ(readFile((work / ("out" + std::to_string(index))).string()), pattern(4, 9));
    }
    // A plain stored name that is a symbolic link in the current folder is
    // not followed, not even with -f.
    fs::create_symlink("../outside.bin", work / "plain.bin");
    Bytes renamed = readFile((work / "ARCHIVE.dir").string());
    std::copy_n("plain.bin   ", 12, renamed.begin() + 16);
    writeFile((work / "ARCHIVE.dir").string(), renamed);
    for (const bool force : {false, true}) {
        std::vector<std::string> args = {"extract", "ARCHIVE.DAT", "plain.bin"};
        if (force) args.insert(args.begin() + 1, "-f");
        const RunResult run = testing_support::runProgram(DATINFO_PATH, args, options);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_FALSE(fs::exists(folder.path() / "outside.bin"));
    }
    fs::remove(work / "plain.bin");
    writeFile((work / "ARCHIVE.dir").string(), directory);

    // By name as well.
    const RunResult byName = testing_support::runProgram(DATINFO_PATH, {"extract", "ARCHIVE.DAT", "../evil"}, options);
    EXPECT_EQ(byName.exitStatus, 1);
    EXPECT_FALSE(fs::exists(folder.path() / "evil"));
}

}  // namespace

namespace {

// A file of several blocks with runs, repeats and noise, for vorlex.
Bytes compressible(std::size_t size) {
    Bytes bytes = pattern(size, 5);
    for (std::size_t i = 0; i < size; ++i) {
        if (i % 1000 < 600) bytes[i] = static_cast<std::uint8_t>("packed data files "[i % 18]);
    }
    return bytes;
}

RunResult vorlex(const TempFolder& folder, const std::vector<std::string>& args) {
    return runIn(folder, VORLEX_PATH, args);
}

TEST(DatinfoDecode, ListCheckAndExtractVorlexFiles) {
    const TempFolder folder;
    const Bytes original = compressible(150000);
    writeFile(folder / "orig.bin", original);
    ASSERT_EQ(vorlex(folder, {"orig.bin", "src\\c.vlx"}).exitStatus, 1);
    ASSERT_EQ(vorlex(folder, {"orig.bin", "src\\b.vlx", "-bare"}).exitStatus, 1);
    add(folder, "src\\c.vlx", readFile(folder / "src\\c.vlx"));
    add(folder, "src\\b.vlx", readFile(folder / "src\\b.vlx"));
    add(folder, "src\\raw.bin", pattern(1000, 7));
    add(folder, "src\\e.bin", {});

    const RunResult list = datinfo(folder, {"list", "ARCHIVE.DAT"});
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    const std::vector<std::string> listed = lines(list.out);
    ASSERT_EQ(listed.size(), 5u) << list.out;
    EXPECT_TRUE(listed[1].starts_with("0\tc.vlx\t")) << listed[1];
    EXPECT_TRUE(listed[1].ends_with("\tvorlex container, 150000 bytes")) << listed[1];
    EXPECT_TRUE(listed[2].ends_with("\tvorlex bare chain, 150000 bytes")) << listed[2];
    EXPECT_TRUE(listed[3].ends_with("\tdata")) << listed[3];
    EXPECT_TRUE(listed[4].ends_with("\tempty")) << listed[4];

    const RunResult check = datinfo(folder, {"check", "-d", "ARCHIVE.DAT"});
    EXPECT_EQ(check.exitStatus, 0) << check.out;
    EXPECT_TRUE(check.out.ends_with("ARCHIVE.DAT: ok, 4 entries, 2 vorlex files decoded, 1 warning\n")) << check.out;

    for (const char* name : {"c.vlx", "b.vlx"}) {
        const RunResult run = datinfo(folder, {"extract", "-d", "ARCHIVE.DAT", name, std::string("out-") + name});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(readFile(folder / (std::string("out-") + name)), original) << name;
    }
    // Without -d the stored bytes come out as they are.
    EXPECT_EQ(datinfo(folder, {"extract", "ARCHIVE.DAT", "c.vlx"}).exitStatus, 0);
    EXPECT_EQ(readFile(folder / "c.vlx"), readFile(folder / "src\\c.vlx"));

    // -d on data that is no vorlex file: written as stored, as --all -d
    // writes it (datinfo_extract_all_test.cpp compares the two forms).
    const RunResult raw = datinfo(folder, {"extract", "-d", "ARCHIVE.DAT", "raw.bin"});
    EXPECT_EQ(raw.exitStatus, 0) << raw.err;
    EXPECT_EQ(raw.err, "");
    EXPECT_EQ(readFile(folder / "raw.bin"), pattern(1000, 7));
}

TEST(DatinfoDecode, DamagedContainerIsAnErrorOnlyWhenDecoded) {
    const TempFolder folder;
    const Bytes original = compressible(150000);
    writeFile(folder / "orig.bin", original);
    ASSERT_EQ(vorlex(folder, {"orig.bin", "src\\c.vlx"}).exitStatus, 1);
    const Bytes container = readFile(folder / "src\\c.vlx");
    add(folder, "src\\c.vlx", container);
    // The closing block's continuation byte turned from 0 into 5. (A changed
    // literal byte would still decode: the format holds no checksum.)
    Bytes data = readFile(folder / "ARCHIVE.DAT");
    data[80096 + container.size() - 1] = 5;
    writeFile(folder / "ARCHIVE.DAT", data);

    const RunResult list = datinfo(folder, {"list", "ARCHIVE.DAT"});
    EXPECT_EQ(list.exitStatus, 0);
    EXPECT_NE(list.out.find("\tdamaged vorlex container (offset "), std::string::npos) << list.out;
    EXPECT_EQ(datinfo(folder, {"check", "ARCHIVE.DAT"}).exitStatus, 0);

    const RunResult check = datinfo(folder, {"check", "-d", "ARCHIVE.DAT"});
    EXPECT_EQ(check.exitStatus, 1);
    EXPECT_TRUE(check.out.starts_with("error: entry 0 (\"c.vlx\"): damaged vorlex container (offset ")) << check.out;

    writeFile(folder / "c.vlx", {'o', 'l', 'd'});
    for (const bool force : {false, true}) {
        std::vector<std::string> args = {"extract", "-d", "ARCHIVE.DAT", "c.vlx", force ? "c.vlx" : "new.bin"};
        if (force) args.insert(args.begin() + 1, "-f");
        const RunResult run = datinfo(folder, args);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.err.find("damaged vorlex container (offset "), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(folder.path() / "new.bin"));
    EXPECT_EQ(readFile(folder / "c.vlx"), (Bytes{'o', 'l', 'd'}));
}

}  // namespace
