// datpack against the equivalent runs: after `datpack [-c] A.DAT F1 F2 ...`
// the archive equals what `vorlex Fi Ni` (with -c) and `datappend A.DAT Ni`
// leave, run for each file in order in one folder.
#include <gtest/gtest.h>

#include "datpack/datpack_support.h"

namespace datpack_test {
namespace {

struct ExactCase {
    const char* label;
    std::vector<std::string> options;  // before the archive
    bool compress;
    bool bare;
    bool existingArchive;  // the archive already holds two entries
    bool throughList;      // the files after the first come from a list on standard input
    bool collidingNames;   // two files share a 12-byte name (with --allow-duplicates)
};

class DatpackExactness : public ::testing::TestWithParam<ExactCase> {};

TEST_P(DatpackExactness, EqualsVorlexAndDatappendRunsInOrder) {
    const ExactCase& c = GetParam();
    TempFolder folder;
    std::filesystem::create_directories(folder / "src/sub");
    std::filesystem::create_directories(folder / "run");
    // An empty file, a name longer than 12 bytes, one in a subfolder, a name
    // with a backslash (the name is what follows it), and files of several
    // blocks so that threads share out the work.
    std::vector<std::string> files = {
        folder / "src/empty.bin",          folder / "src/a_rather_long_name.txt",
        folder / "src/sub/three.dat",      folder / "src/odd\\after_backslash",
        folder / "src/sub/big_one.bin",    folder / "src/small",
        folder / "src/sub/big_two.bin",
    };
    writeFile(files[0], {});
    writeFile(files[1], sampleBytes(5000, 1));
    writeFile(files[2], sampleBytes(1, 2));
    writeFile(files[3], sampleBytes(777, 3));
    writeFile(files[4], sampleBytes(200000, 4));
    writeFile(files[5], sampleBytes(58240, 5));
    writeFile(files[6], sampleBytes(130000, 6));
    if (c.collidingNames) {
        files.push_back(folder / "src/sub/a_rather_long_name.txt");  // same name as files[1], other bytes
        writeFile(files.back(), sampleBytes(300, 7));
        files.push_back(folder / "src/a_rather_long_XXXX");  // the same 12 bytes
        writeFile(files.back(), sampleBytes(10, 8));
    }

    ArchiveBytes start;
    if (c.existingArchive) {
        const std::vector<std::string> older = {folder / "src/older_one", folder / "src/older_two"};
        writeFile(older[0], sampleBytes(3000, 9));
        writeFile(older[1], sampleBytes(61, 10));
        start = referenceRuns(folder / "start", {}, older, c.compress, c.bare);
        writeFile(folder / "run/A.DAT", *start.data);
        writeFile(folder / "run/A.dir", *start.directory);
    }
    const ArchiveBytes expected = referenceRuns(folder / "reference", start, files, c.compress, c.bare);

    std::vector<std::string> args = c.options;
    testing_support::RunResult result;
    if (c.throughList) {
        std::string list;
        for (std::size_t i = 1; i < files.size(); ++i) list += files[i] + (i % 2 == 0 ? "\r\n" : "\n\n");
        writeFile(folder / "list", Bytes(list.begin(), list.end()));
        std::string command = "exec \"$0\"";
        for (std::size_t i = 1; i < args.size() + 1; ++i) command += " \"$" + std::to_string(i) + "\"";
        const std::size_t n = args.size();
        command += " -T - \"$" + std::to_string(n + 1) + "\" \"$" + std::to_string(n + 2) + "\" < \"$" +
                   std::to_string(n + 3) + "\"";
        std::vector<std::string> shellArgs = {"-c", command, DATPACK};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        shellArgs.insert(shellArgs.end(), {folder / "run/A.DAT", files[0], folder / "list"});
        result = runProgram("/bin/sh", shellArgs);
    } else {
        args.push_back(folder / "run/A.DAT");
        args.insert(args.end(), files.begin(), files.end());
        result = runProgram(DATPACK, args);
    }
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(archiveAt(folder / "run/A.DAT") == expected);
    EXPECT_EQ(result.err.find("error"), std::string::npos) << result.err;
    if (c.collidingNames) {
        // datappend's warning, once per name taken again.
        EXPECT_NE(result.err.find("already has an entry named \"a_rather_lon\""), std::string::npos) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatpackExactness,
    ::testing::Values(
        ExactCase{"Raw", {}, false, false, false, false, false},
        ExactCase{"Container", {"-c"}, true, false, false, false, false},
        ExactCase{"ContainerOneThread", {"-c", "-j", "1"}, true, false, false, false, false},
        ExactCase{"BareOnThreeThreads", {"--compress", "--bare", "-j3"}, true, true, false, false, false},
        ExactCase{"ContainerOntoAnExistingArchive", {"-c"}, true, false, true, false, false},
        ExactCase{"RawOntoAnExistingArchive", {}, false, false, true, false, false},
        ExactCase{"ListFromStandardInput", {"-c"}, true, false, true, true, false},
        ExactCase{"DuplicatesAllowed", {"--allow-duplicates", "-c"}, true, false, true, false, true}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.label); });

// --skip-identical: a run again with the same files changes nothing, and a
// run with one new file adds only that one.
TEST(DatpackSkipIdentical, ARunAgainChangesNothingAndAddsOnlyWhatIsNew) {
    for (const bool compress : {false, true}) {
        TempFolder folder;
        std::vector<std::string> files = {folder / "one.txt", folder / "two.txt"};
        writeFile(files[0], sampleBytes(4000, 1));
        writeFile(files[1], sampleBytes(70000, 2));
        std::vector<std::string> args;
        if (compress) args.push_back("-c");
        args.insert(args.end(), {"--skip-identical", folder / "A.DAT"});
        std::vector<std::string> first = args;
        first.insert(first.end(), files.begin(), files.end());
        ASSERT_EQ(runProgram(DATPACK, first).exitStatus, 0);
        const ArchiveBytes once = archiveAt(folder / "A.DAT");
        const auto again = runProgram(DATPACK, first);
        EXPECT_EQ(again.exitStatus, 0) << again.err;
        EXPECT_EQ(again.err, "");
        EXPECT_TRUE(archiveAt(folder / "A.DAT") == once);

        files.push_back(folder / "three.txt");
        writeFile(files[2], sampleBytes(100, 3));
        std::vector<std::string> more = args;
        more.insert(more.end(), files.begin(), files.end());
        ASSERT_EQ(runProgram(DATPACK, more).exitStatus, 0);
        const ArchiveBytes expected = referenceRuns(folder / "reference", {}, files, compress, false);
        EXPECT_TRUE(archiveAt(folder / "A.DAT") == expected) << "compress " << compress;
    }
}

// --null: a list of NUL-ended paths, as find -print0 writes it, read from
// standard input. Newlines and carriage returns are part of a path there,
// empty paths are left out and the last path needs no NUL.
TEST(DatpackNullSeparatedList, AddsEachPathUnderItsOwnName) {
    TempFolder folder;
    std::filesystem::create_directories(folder / "src");
    const std::vector<std::string> files = {folder / "src/a", folder / "src/two\nlines", folder / "src/ends\r",
                                            folder / "src/c"};
    for (std::size_t i = 0; i < files.size(); ++i) writeFile(files[i], sampleBytes(100 + i, static_cast<unsigned>(i)));
    // An empty path after the second, and no NUL after the last.
    const std::string nul(1, '\0');
    const std::string list = files[0] + nul + files[1] + nul + nul + files[2] + nul + files[3];
    writeFile(folder / "list", Bytes(list.begin(), list.end()));
    const ArchiveBytes expected = referenceRuns(folder / "reference", {}, files, true, false);

    const auto result = runProgram("/bin/sh", {"-c", "exec \"$0\" -c --null -T - \"$1\" < \"$2\"", DATPACK,
                                               folder / "A.DAT", folder / "list"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(archiveAt(folder / "A.DAT") == expected);
}

// Two data files in one folder that derive one directory file (R.1.DAT and
// R.2.DAT both derive R.dir): a new R.2.DAT is refused, since it would add
// its entries to R.1.DAT's directory file, unless --share-directory asks for
// it. Then the three files are what datappend, which always shares, leaves.
TEST(DatpackShareDirectory, ANewDataFileSharesASiblingsDirectoryOnlyWhenAsked) {
    TempFolder folder;
    writeFile(folder / "one.bin", sampleBytes(900, 1));
    writeFile(folder / "two.bin", sampleBytes(1700, 2));
    const auto inFolder = [&](const std::string& where) {
        testing_support::RunOptions options;
        options.workingDirectory = where;
        return options;
    };
    for (const std::string& where : {folder / "reference", folder / "run"}) {
        std::filesystem::create_directories(where);
        std::filesystem::copy_file(folder / "one.bin", where + "/one.bin");
        std::filesystem::copy_file(folder / "two.bin", where + "/two.bin");
        ASSERT_EQ(runProgram(DATAPPEND, {"R.1.DAT", "one.bin"}, inFolder(where)).exitStatus, 0);
    }
    ASSERT_EQ(runProgram(DATAPPEND, {"R.2.DAT", "two.bin"}, inFolder(folder / "reference")).exitStatus, 0);

    const std::string run = folder / "run";
    const Bytes directoryBefore = readFile(run + "/R.dir");
    const auto refused = runProgram(DATPACK, {"R.2.DAT", "two.bin"}, inFolder(run));
    EXPECT_EQ(refused.exitStatus, 1) << refused.err;
    EXPECT_NE(refused.err.find("R.1.DAT"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("nothing was added; the archive is as it was"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(run + "/R.2.DAT"));
    EXPECT_EQ(readFile(run + "/R.dir"), directoryBefore);

    const auto shared = runProgram(DATPACK, {"--share-directory", "R.2.DAT", "two.bin"}, inFolder(run));
    ASSERT_EQ(shared.exitStatus, 0) << shared.err;
    EXPECT_EQ(shared.err, "");
    for (const char* name : {"R.1.DAT", "R.2.DAT", "R.dir"}) {
        EXPECT_EQ(readFile(run + "/" + name), readFile(folder / "reference/" + name)) << name;
    }
}

}  // namespace
}  // namespace datpack_test
