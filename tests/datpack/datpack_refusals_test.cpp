// What datpack refuses: the whole run, with status 1, a reason on standard
// error that names what clashes, and the archive byte for byte as it was (or
// still missing, when the run would have created it). Usage errors: status 2.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "datpack/datpack_support.h"

namespace datpack_test {
namespace {

struct RefusalCase {
    const char* label;
    bool existingArchive;  // an archive holding one.txt and two.txt (compressed)
    // Makes the files of the case in `folder`; returns the arguments after
    // the archive (relative paths are in `folder`).
    std::function<std::vector<std::string>(const TempFolder&)> prepare;
    std::vector<std::string> options;
    std::vector<std::string> inMessage;  // texts standard error must hold
};

class DatpackRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DatpackRefusals, RefuseTheWholeRunAndLeaveTheArchiveAsItWas) {
    const RefusalCase& c = GetParam();
    TempFolder folder;
    std::filesystem::create_directories(folder / "src");
    writeFile(folder / "src/fine.bin", sampleBytes(3000, 1));
    if (c.existingArchive) {
        writeFile(folder / "one.txt", sampleBytes(1000, 2));
        writeFile(folder / "two.txt", sampleBytes(2000, 3));
        ASSERT_EQ(runProgram(DATPACK, {"-c", folder / "A.DAT", folder / "one.txt", folder / "two.txt"}).exitStatus, 0);
    }
    const ArchiveBytes before = archiveAt(folder / "A.DAT");
    std::vector<std::string> args = c.options;
    args.push_back(folder / "A.DAT");
    args.push_back(folder / "src/fine.bin");  // a good file first: it must not go in either
    for (const std::string& arg : c.prepare(folder)) args.push_back(arg);
    testing_support::RunOptions inFolder;
    inFolder.workingDirectory = folder.path().string();
    const auto result = runProgram(DATPACK, args, inFolder);

    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.out, "");
    for (const std::string& text : c.inMessage) {
        EXPECT_NE(result.err.find(text), std::string::npos) << "missing \"" << text << "\" in:\n" << result.err;
    }
    EXPECT_NE(result.err.find("nothing was added; the archive is as it was"), std::string::npos) << result.err;
    EXPECT_TRUE(archiveAt(folder / "A.DAT") == before);
    EXPECT_EQ(before.data.has_value(), c.existingArchive);
    EXPECT_FALSE(std::filesystem::exists(folder / "A.dir.journal"));
    EXPECT_FALSE(std::filesystem::exists(folder / "A.DAT.journal"));
}

Bytes asBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::vector<std::string> write(const TempFolder& folder, const std::vector<std::pair<std::string, Bytes>>& files) {
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : files) {
        std::filesystem::create_directories(std::filesystem::path(folder / path).parent_path());
        writeFile(folder / path, bytes);
        paths.push_back(path);
    }
    return paths;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatpackRefusals,
    ::testing::Values(
        RefusalCase{"MissingFileNewArchive", false, [](const TempFolder&) { return std::vector<std::string>{"missing.bin"}; },
                    {"-c"}, {"missing.bin: cannot open: No such file or directory"}},
        RefusalCase{"MissingFileExistingArchive", true,
                    [](const TempFolder&) { return std::vector<std::string>{"gone/missing.bin"}; }, {},
                    {"gone/missing.bin: cannot open"}},
        RefusalCase{"AFolder", true,
                    [](const TempFolder& f) {
                        std::filesystem::create_directories(f / "folder");
                        return std::vector<std::string>{"folder"};
                    },
                    {}, {"folder: not a regular file"}},
        RefusalCase{"APipe", false,
                    [](const TempFolder& f) {
                        mkfifo((f / "pipe").c_str(), 0600);
                        return std::vector<std::string>{"pipe"};
                    },
                    {"-c"}, {"pipe: not a regular file"}},
        RefusalCase{"DuplicateOfAnExistingEntry", true,
                    [](const TempFolder& f) { return write(f, {{"new/two.txt", sampleBytes(2000, 3)}}); }, {"-c"},
                    {"new/two.txt: its entry name \"two.txt\" is taken by entry 1 of", "A.DAT"}},
        RefusalCase{"DuplicateWithinTheRun", false,
                    [](const TempFolder& f) {
                        return write(f, {{"a/same.txt", sampleBytes(10, 4)}, {"b/same.txt", sampleBytes(10, 4)}});
                    },
                    {}, {"b/same.txt: its entry name \"same.txt\" is also the entry name of a/same.txt in this run"}},
        RefusalCase{"TwelveByteCollision", false,
                    [](const TempFolder& f) {
                        return write(f, {{"texture_grass_01.png", sampleBytes(100, 5)},
                                         {"texture_grass_02.png", sampleBytes(100, 6)}});
                    },
                    {"-c"},
                    {"texture_grass_02.png: its entry name \"texture_gras\" is also the entry name of "
                     "texture_grass_01.png"}},
        RefusalCase{"ChangedFileWithSkipIdentical", true,
                    [](const TempFolder& f) { return write(f, {{"one.txt", sampleBytes(1001, 2)}}); },
                    {"-c", "--skip-identical"}, {"one.txt: its entry name \"one.txt\" is taken by entry 0 of",
                                                 "which holds other bytes"}},
        // A file whose content goes on past the size it reports (as system
        // files do): its bytes cannot be told apart from a file being written.
        RefusalCase{"MoreBytesThanItsSize", true,
                    [](const TempFolder&) { return std::vector<std::string>{"/proc/self/status"}; }, {},
                    {"/proc/self/status: the file holds more than its size of 0 bytes"}},
        RefusalCase{"TheArchivesOwnFiles", true,
                    [](const TempFolder&) { return std::vector<std::string>{"./A.dir", "A.DAT"}; }, {"-c"},
                    {"./A.dir: this is the archive's own directory file", "A.DAT: this is the archive's own data file"}},
        RefusalCase{"UnreadableList", true, [](const TempFolder&) { return std::vector<std::string>{}; },
                    {"-T", "no-such-list"}, {"no-such-list: cannot open the list"}},
        // A list of NUL-ended paths read as lines (find -print0 without
        // --null): a path would be opened up to its NUL but named from the
        // whole line, giving one file's bytes another's name.
        RefusalCase{"NulSeparatedListReadAsLines", true,
                    [](const TempFolder& f) {
                        write(f, {{"a", sampleBytes(10, 11)}, {"b", sampleBytes(20, 12)}, {"c", sampleBytes(30, 13)}});
                        writeFile(f / "list", asBytes(std::string("./a\0./b\0./c\0", 12)));
                        return std::vector<std::string>{};
                    },
                    {"-T", "list"}, {"list: line 1 holds a NUL byte", "--null"}},
        // Two lines that name one file once the NUL cuts them: both would be
        // stored as "a", past the duplicate check.
        RefusalCase{"NulInTheSecondLine", false,
                    [](const TempFolder& f) {
                        write(f, {{"d/a", sampleBytes(10, 14)}});
                        writeFile(f / "list", asBytes(std::string("d/a\nd/a\0zz\n", 11)));
                        return std::vector<std::string>{};
                    },
                    {"-T", "list"}, {"list: line 2 holds a NUL byte"}},
        // A list in a legacy code page (cmd.exe's "dir /b > list" writes the
        // OEM one): é as one byte names no file that the list meant.
        RefusalCase{"ListInALegacyCodePage", true,
                    [](const TempFolder& f) {
                        write(f, {{"a", sampleBytes(10, 15)}, {"caf\xC3\xA9", sampleBytes(10, 16)}});
                        writeFile(f / "list", asBytes("a\r\n\r\ncaf\x82\r\n"));
                        return std::vector<std::string>{};
                    },
                    {"-T", "list"}, {"list: line 3 is not UTF-8 text (a list is UTF-8, or UTF-16"}},
        RefusalCase{"NulSeparatedListNotUtf8", false,
                    [](const TempFolder& f) {
                        write(f, {{"a", sampleBytes(10, 17)}});
                        writeFile(f / "list", asBytes(std::string("a\0caf\xE9\0", 7)));
                        return std::vector<std::string>{};
                    },
                    {"--null", "-T", "list"}, {"list: line 2 is not UTF-8 text"}},
        // A UTF-16 list cut after half a character: the path before it may
        // be cut short too, so nothing of the list is taken.
        RefusalCase{"BrokenUtf16List", true,
                    [](const TempFolder& f) {
                        write(f, {{"a", sampleBytes(10, 18)}});
                        writeFile(f / "list", asBytes(std::string("\xFF\xFE" "a\0\n\0a\0\x00\xD8", 10)));
                        return std::vector<std::string>{};
                    },
                    {"-T", "list"}, {"list: line 2 is not UTF-16 text"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

// Usage errors: status 2, a line on standard error, and no archive made.
TEST(DatpackUsage, UsageErrorsEndWithStatusTwoAndMakeNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"A.DAT"},
        {"--bare", "A.DAT", "x"},
        {"-j", "0", "A.DAT", "x"},
        {"-j", "many", "A.DAT", "x"},
        {"-j"},
        {"--frobnicate", "A.DAT", "x"},
        {"-T"},
        {"--null", "A.DAT", "x"},  // --null says how LISTs are read: no list, no use
        {"--wait", "A.DAT", "x"},
        {"--wait", "-1", "A.DAT", "x"},
        {"--wait=1e3", "A.DAT", "x"},
        {"--wait", "2.", "A.DAT", "x"},
        {"--wait", "forever", "A.DAT", "x"},
        {"--wait", "99999999", "A.DAT", "x"},
        {"--wait"},
    };
    for (const auto& args : cases) {
        TempFolder folder;
        writeFile(folder / "x", sampleBytes(10, 1));
        testing_support::RunOptions inFolder;
        inFolder.workingDirectory = folder.path().string();
        const auto result = runProgram(DATPACK, args, inFolder);
        EXPECT_EQ(result.exitStatus, 2) << ::testing::PrintToString(args);
        EXPECT_NE(result.err.find("datpack: "), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(folder / "A.DAT"));
    }
    const auto help = runProgram(DATPACK, {"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out.rfind("usage: datpack ", 0), 0u);
    const auto version = runProgram(DATPACK, {"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out.rfind("datpack ", 0), 0u);
}

// A failure under a long path keeps its whole message: the library's error
// struct holds only the first 255 bytes, which a deep build folder fills
// before the reason comes.
TEST(DatpackLongPaths, AFailureUnderALongPathIsReportedWhole) {
    TempFolder folder;
    std::filesystem::path deep = folder.path();
    for (int i = 0; i < 12; ++i) deep /= std::string(30, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep);
    writeFile(deep / "A.DAT", asBytes("not an archive at all"));
    writeFile(folder / "one.txt", sampleBytes(100, 1));
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"--sync"}}) {
        std::vector<std::string> args = options;
        args.push_back((deep / "A.DAT").string());
        args.push_back(folder / "one.txt");
        const auto result = runProgram(DATPACK, args);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find((deep / "A.DAT").string() + ": not an archive data file"), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("the archive is as it was"), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace datpack_test
