// datinfo list and check on archives built by datappend: the archive's worked
// examples, and copies damaged in one way each. Every run must leave the
// archive exactly as it was.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "datinfo_runner.h"

namespace {

using namespace datinfo_test;

const std::string kListHeader =
    "# data file ARCHIVE.DAT, directory file ARCHIVE.dir: %s (index, name, size, dataOffset, contents)";

// Replaces the first "%s" in kListHeader with the given count text, so listHeader("2 entries")
// yields "# data file ARCHIVE.DAT, directory file ARCHIVE.dir: 2 entries (index, name, size,
// dataOffset, contents)".
std::string listHeader(const std::string& entries) {
    std::string header = kListHeader;
    return header.replace(header.find("%s"), 2, entries);
}

// Runs datinfo and checks that no file in the folder changed.
RunResult readOnlyRun(const TempFolder& folder, const std::vector<std::string>& args) {
    // Takes a snapshot of the whole folder before the run, so a change to any file, including a
    // new one, makes the comparison after the run fail.
    const auto before = archive_test::snapshot(folder.path());
    RunResult run = datinfo(folder, args);
    EXPECT_EQ(archive_test::snapshot(folder.path()), before) << "datinfo changed a file";
    return run;
}

// The lines of check's report that start with "error: " or "warning: ".
std::vector<std::string> reported(const RunResult& run, const std::string& severity) {
    std::vector<std::string> found;
    for (const std::string& line : lines(run.out)) {
        // Only lines that begin with the severity and ": " count, and both are cut off: "warning:
        // x" becomes "x". Lines without that prefix are skipped.
        if (line.starts_with(severity + ": ")) found.push_back(line.substr(severity.size() + 2));
    }
    return found;
}

TEST(DatinfoList, TwoAppendsOfTheWorkedExample) {
    const TempFolder folder;
    add(folder, "A.BIN", pattern(5, 1));
    add(folder, "B.TXT", pattern(3, 2));
    const RunResult list = readOnlyRun(folder, {"list", "ARCHIVE.DAT"});
    EXPECT_EQ(list.exitStatus, 0);
    EXPECT_EQ(list.err, "");
    // A.BIN's 5 bytes start at 80096 and B.TXT's start at 80192, 96 bytes later. Each list line is
    // index, name, size, dataOffset and contents, separated by tabs.
    EXPECT_EQ(list.out, listHeader("2 entries") +
                            "\n0\tA.BIN\t5\t80096\tdata\n"
                            "1\tB.TXT\t3\t80192\tdata\n");
    // check runs on the same untouched archive and reports only a summary line, with nothing on
    // stderr.
    const RunResult check = readOnlyRun(folder, {"check", "ARCHIVE.DAT"});
    EXPECT_EQ(check.exitStatus, 0);
    EXPECT_EQ(check.out, "ARCHIVE.DAT: ok, 2 entries\n");
    EXPECT_EQ(check.err, "");
}

TEST(DatinfoList, NamesAreTrimmedAndShownPrintable) {
    const TempFolder folder;
    // A 12-byte name fills the whole name field. The longer name below is cut to its first 12
    // bytes, "a-name-of-ex".
    add(folder, "TWELVE.BYTES", pattern(1, 1));
    add(folder, "a-name-of-exactly-thirty-bytes", pattern(1, 2));
    add(folder, "x\\", pattern(1, 3));  // the empty name: 12 spaces
    std::filesystem::create_directory(folder.path() / "d");
    // The slash stays in the stored name. A backslash acts as the separator, so "x\" stores an
    // empty name, and "sub\NOPE.BIN" in a later test stores "NOPE.BIN".
    add(folder, "d/b.bin", pattern(1, 4));
    add(folder, "TAB.BIN", pattern(1, 5));
    // A tab, a byte above 0x7E and a backslash, written into entry 4's name.
    Bytes directory = readFile(folder / "ARCHIVE.dir");
    // The string is 11 bytes, so the 12th byte of the name field keeps its stored value. In the
    // listing the trailing spaces are trimmed, the inner two spaces stay, and the tab, 0xE9 and
    // the backslash appear as \x09, \xE9 and \x5C.
    const std::string odd = "T\tB\xE9\\  x   ";
    // Entry 4's name field starts at 16 + 36 * 4 = 160: a 16-byte header, then 36 bytes per entry,
    // with the name first.
    std::copy(odd.begin(), odd.end(), directory.begin() + 16 + 36 * 4);
    writeFile(folder / "ARCHIVE.dir", directory);

    const RunResult list = readOnlyRun(folder, {"list", "ARCHIVE.DAT"});
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_EQ(list.out, listHeader("5 entries") +
                            "\n0\tTWELVE.BYTES\t1\t80096\tdata\n"
                            "1\ta-name-of-ex\t1\t80192\tdata\n"
                            "2\t\t1\t80288\tdata\n"
                            "3\td/b.bin\t1\t80384\tdata\n"
                            "4\tT\\x09B\\xE9\\x5C  x\t1\t80480\tdata\n");
}

// In a UTF-8 locale a name that is UTF-8 is listed as it is, as a person
// reads it; one that could act on the terminal (a C1 control such as U+009B,
// which some terminals take for the start of an escape sequence), or holds a
// backslash, or is no UTF-8, is escaped as in any other locale.
TEST(DatinfoList, Utf8NamesAsTheyAreInAUtf8Locale) {
    const TempFolder folder;
    add(folder, "\xC3\xA9t\xC3\xA9.bin", pattern(1, 1));
    add(folder, "C1.BIN", pattern(1, 2));
    add(folder, "BACKSLASH", pattern(1, 3));
    add(folder, "CUT.BIN", pattern(1, 4));
    Bytes directory = readFile(folder / "ARCHIVE.dir");
    // Overwrites the first bytes of entry `index`'s name field in the in-memory directory. Each
    // name below is exactly 12 bytes, so the whole field is replaced.
    const auto rename = [&](std::size_t index, const std::string& name) {
        std::copy(name.begin(), name.end(), directory.begin() + 16 + 36 * index);
    };
    // The literal is split after \x9B so that the hex escape does not swallow the digit 1. This
    // gives a, C2 9B (U+009B), "1m", then 7 spaces.
    rename(1, "a\xC2\x9B" "1m       ");
    rename(2, "\xC3\xA9\\b        ");
    // Ends with a lone C3 lead byte, so the name is not valid UTF-8 and is escaped even in a UTF-8
    // locale.
    rename(3, "a\xC3\xA9\xC3        ");
    writeFile(folder / "ARCHIVE.dir", directory);
    const std::string escaped = "0\t\\xC3\\xA9t\\xC3\\xA9.bin\t1\t80096\tdata\n";
    const std::string others = "1\ta\\xC2\\x9B1m\t1\t80192\tdata\n"
                               "2\t\\xC3\\xA9\\x5Cb\t1\t80288\tdata\n"
                               "3\ta\\xC3\\xA9\\xC3\t1\t80384\tdata\n";
    // Only C.UTF-8 shows entry 0 raw. Entries 1 to 3 are escaped the same way in all three
    // locales.
    const std::pair<const char*, std::string> locales[] = {
        {"LC_ALL=C", escaped},
        {"LC_ALL=POSIX", escaped},
        {"LC_ALL=C.UTF-8", "0\t\xC3\xA9t\xC3\xA9.bin\t1\t80096\tdata\n"},
    };
    for (const auto& [setting, first] : locales) {
        testing_support::RunOptions options;
        options.workingDirectory = folder.path().string();
        options.environment = {setting};
        // Uses runProgram directly instead of readOnlyRun so that the locale variable can be set
        // in the environment. This run is not compared against a snapshot.
        const RunResult list = testing_support::runProgram(DATINFO_PATH, {"list", "ARCHIVE.DAT"}, options);
        EXPECT_EQ(list.exitStatus, 0) << list.err;
        EXPECT_EQ(list.out, listHeader("4 entries") + "\n" + first + others) << setting;
    }
}

// The worked examples of appends in unusual situations: what check says.
TEST(DatinfoCheck, WorkedExamplesOfTheArchive) {
    // One scenario per example: the appends that build it, check's expected exit status, and the
    // exact error and warning lines in report order.
    struct Example {
        const char* name;
        std::function<void(const TempFolder&)> build;
        int status;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    };
    const Example examples[] = {
        {"a missing file, then a 10-byte file into slot 0",
         [](const TempFolder& f) {
             // addMissing appends a file that does not exist. The stored entry is empty, and its
             // name is the part after the backslash.
             addMissing(f, "sub\\NOPE.BIN");
             add(f, "C.BIN", pattern(10, 3));
         },
         0,
         {},
         {"entry 0 (\"NOPE.BIN\"): empty (its file could not be read when it was added)"}},
        {"an empty file that opens is stored with a gap and a slot",
         [](const TempFolder& f) { add(f, "E.BIN", {}); },
         0,
         {},
         {"entry 0 (\"E.BIN\"): empty (an empty file was stored)"}},
        {"an empty file stored, then a missing file at the same offset",
         [](const TempFolder& f) {
             // The empty file and the missing file end up at the same offset. The warnings show
             // the data file counting one entry while the directory counts two.
             add(f, "E.BIN", {});
             addMissing(f, "NOPE.BIN");
         },
         0,
         {},
         {"the data file's entry count is 1, not the low 16 bits of the directory's count 2",
          "entry 0 (\"E.BIN\"): empty (an empty file was stored)",
          "entry 1 (\"NOPE.BIN\"): empty (its file could not be read when it was added)"}},
        {"only the directory file missing: entry 0 takes slot 2",
         [](const TempFolder& f) {
             add(f, "A.BIN", pattern(5, 1));
             add(f, "B.TXT", pattern(3, 2));
             // After the directory file is removed, the next append starts a new directory, so
             // C.BIN becomes entry 0. The data file keeps slots 0 and 1 and puts C.BIN's data at
             // 80288 in slot 2.
             std::filesystem::remove(f.path() / "ARCHIVE.dir");
             add(f, "C.BIN", pattern(10, 3));
         },
         0,
         {},
         {"entries and slots disagree (1 entry holds data, 3 slots are used): entry 0 (\"C.BIN\") is at "
          "80288, slot 0 holds 80096"}},
        {"only the data file missing: the old entries point at lost data",
         [](const TempFolder& f) {
             add(f, "A.BIN", pattern(5, 1));
             add(f, "B.TXT", pattern(3, 2));
             // The new data file holds only C.BIN: 10 bytes at 80096, so the file is 80106 bytes.
             // A.BIN's old offset 80096 now overlaps C.BIN's first 5 bytes, and B.TXT's 80192 lies
             // past the end. These are errors, so the status is 1.
             std::filesystem::remove(f.path() / "ARCHIVE.DAT");
             add(f, "C.BIN", pattern(10, 3));
         },
         1,
         {"entry 1 (\"B.TXT\"): its 3 bytes at 80192 run past the end of the data file (80106 bytes)",
          "entry 0 (\"A.BIN\") and entry 2 (\"C.BIN\") overlap: 5 bytes from 80096 are stored for both"},
         {"entries and slots disagree (3 entries hold data, 1 slot is used): entry 1 (\"B.TXT\") has no "
          "slot"}},
        {"a stored count of 7 with one entry stays 7",
         [](const TempFolder& f) {
             add(f, "A.BIN", pattern(5, 1));
             Bytes directory = readFile(f / "ARCHIVE.dir");
             // Offset 8 of the directory header holds the entry count as a 32-bit value. Setting
             // it to 7 shows that the next append does not recount it.
             archive_test::storeU32(directory, 8, 7);
             writeFile(f / "ARCHIVE.dir", directory);
             add(f, "B.TXT", pattern(3, 2));
         },
         0,
         {},
         {"the directory's entry count is 7 for 2 entries"}},
        {"count 0x12345: the data file holds its low 16 bits",
         [](const TempFolder& f) {
             add(f, "A.BIN", pattern(5, 1));
             Bytes directory = readFile(f / "ARCHIVE.dir");
             // 0x12345 is 74565. Its low 16 bits are 0x2345. The expected list has no data-file
             // count warning, so the data file's count matches those low bits.
             archive_test::storeU32(directory, 8, 0x12345);
             writeFile(f / "ARCHIVE.dir", directory);
             add(f, "B.TXT", pattern(3, 2));
         },
         0,
         {},
         {"the directory's entry count is 74565 for 2 entries"}},
    };
    for (const Example& example : examples) {
        SCOPED_TRACE(example.name);
        const TempFolder folder;
        example.build(folder);
        const RunResult check = readOnlyRun(folder, {"check", "ARCHIVE.DAT"});
        // The status is 1 only in the examples that expect errors. Warnings alone leave it 0.
        EXPECT_EQ(check.exitStatus, example.status) << check.out << check.err;
        EXPECT_EQ(reported(check, "error"), example.errors) << check.out;
        EXPECT_EQ(reported(check, "warning"), example.warnings) << check.out;
    }
}

// One damage at a time to a good archive of two stored files, and the line
// check must report for it.
TEST(DatinfoCheck, EachErrorAndWarning) {
    using Change = std::function<void(const TempFolder&, Bytes& data, Bytes& directory)>;
    struct Damage {
        const char* name;
        Change change;
        const char* severity;
        std::string line;
    };
    // Byte position of a field inside an entry: 16 + 36 * entry + offset. For example,
    // entryField(1, 32) = 84 is entry 1's data offset. The damages below use offset 0 for the
    // name, 16 for the size, 24 for reserved bytes and 32 for the data offset.
    const auto entryField = [](std::size_t entry, std::size_t offset) { return 16 + 36 * entry + offset; };
    // Every damage is applied to the same two-entry archive: an 88-byte directory and an
    // 80195-byte data file ending with B.TXT's 3 bytes at 80192. One damage line notes that its
    // directory pop_back leaves 87 bytes, which is 16 + 36 + 35. The header offsets used below are
    // slot 1 at 20, slot 2 at 24, the data-file count at 8 and a reserved field at 12.
    const Damage damages[] = {
        {"data file marker", [](auto&, Bytes& d, Bytes&) { d[3] = 'X'; }, "error",
         "the data file ARCHIVE.DAT does not start with the marker \"LB DAT\" 1A 00"},
        {"directory file marker", [](auto&, Bytes&, Bytes& r) { r[7] = 1; }, "error",
         "the directory file ARCHIVE.dir does not start with the marker \"LB DIR\" 1A 00"},
        {"directory length", [](auto&, Bytes&, Bytes& r) { r.pop_back(); }, "error",
         "the directory file is 87 bytes, not 16 + 36 per entry: 35 bytes after the last whole entry"},
        {"directory shorter than its header", [](auto&, Bytes&, Bytes& r) { r.resize(10); }, "error",
         "the directory file is 10 bytes, shorter than its 16-byte header"},
        {"data file shorter than its table", [](auto&, Bytes& d, Bytes&) { d.resize(80000); }, "error",
         "the data file is 80000 bytes, shorter than its 80006-byte header and slot table"},
        {"entry past the end", [](auto&, Bytes& d, Bytes&) { d.pop_back(); }, "error",
         "entry 1 (\"B.TXT\"): its 3 bytes at 80192 run past the end of the data file (80194 bytes)"},
        {"slot past the end", [](auto&, Bytes& d, Bytes&) { archive_test::storeU32(d, 20, 90000); }, "error",
         "slot 1 holds 90000, past the end of the data file (80195 bytes)"},
        {"slot inside the table", [](auto&, Bytes& d, Bytes&) { archive_test::storeU32(d, 20, 100); }, "error",
         "slot 1 holds 100, inside the header and slot table"},
        {"overlapping stored files",
         [&](auto&, Bytes&, Bytes& r) { archive_test::storeU32(r, entryField(1, 32), 80098); }, "error",
         "entry 0 (\"A.BIN\") and entry 1 (\"B.TXT\") overlap: 3 bytes from 80098 are stored for both"},
        {"data journal left",
         [](const TempFolder& f, Bytes&, Bytes&) { writeFile(f / "ARCHIVE.DAT.journal", {1, 2, 3}); }, "error",
         "an interrupted append left its rollback journal ARCHIVE.DAT.journal; the next datappend run on this "
         "archive rolls that append back"},
        {"directory journal left",
         [](const TempFolder& f, Bytes&, Bytes&) { writeFile(f / "ARCHIVE.dir.journal", {1, 2, 3}); }, "error",
         "an interrupted append left its rollback journal ARCHIVE.dir.journal; the next datappend run on this "
         "archive rolls that append back"},
        {"directory count", [](auto&, Bytes&, Bytes& r) { archive_test::storeU32(r, 8, 1); }, "warning",
         "the directory's entry count is 1 for 2 entries"},
        {"data file count", [](auto&, Bytes& d, Bytes&) { archive_test::storeU32(d, 8, 5); }, "warning",
         "the data file's entry count is 5, not the low 16 bits of the directory's count 2"},
        {"entries and slots",
         [](auto&, Bytes& d, Bytes&) { archive_test::storeU32(d, 20, 0); }, "warning",
         "entries and slots disagree (2 entries hold data, 1 slot is used): entry 1 (\"B.TXT\") has no slot"},
        {"used slot after a free one",
         [](auto&, Bytes& d, Bytes&) { archive_test::storeU32(d, 24, 80192); archive_test::storeU32(d, 20, 0); },
         "warning", "slot 2 is used after the free slot 1"},
        {"duplicate names",
         [&](auto&, Bytes&, Bytes& r) { std::copy_n("A.BIN", 5, r.begin() + entryField(1, 0)); }, "warning",
         "the name \"A.BIN\" is used by entries 0, 1"},
        {"empty entry", [&](auto&, Bytes&, Bytes& r) { archive_test::storeU32(r, entryField(1, 16), 0); },
         "warning", "entry 1 (\"B.TXT\"): empty (an empty file was stored)"},
        {"reserved entry bytes", [&](auto&, Bytes&, Bytes& r) { r[entryField(0, 24)] = 1; }, "warning",
         "entry 0 (\"A.BIN\"): reserved bytes are not 0"},
        {"reserved header field", [](auto&, Bytes& d, Bytes&) { d[12] = 1; }, "warning",
         "a reserved header field (offset 12) is not 0"},
        {"bytes after the last stored file",
         [](auto&, Bytes& d, Bytes&) { d.insert(d.end(), {9, 9, 9, 9, 9}); }, "warning",
         "5 bytes at the end of the data file (from 80195) belong to no entry"},
    };
    // Each damage gets a fresh archive. Both files are read, one is changed in memory, and both
    // are written back, even the one left unchanged.
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const TempFolder folder;
        add(folder, "A.BIN", pattern(5, 1));
        add(folder, "B.TXT", pattern(3, 2));
        Bytes data = readFile(folder / "ARCHIVE.DAT");
        Bytes directory = readFile(folder / "ARCHIVE.dir");
        damage.change(folder, data, directory);
        writeFile(folder / "ARCHIVE.DAT", data);
        writeFile(folder / "ARCHIVE.dir", directory);

        const RunResult check = readOnlyRun(folder, {"check", "ARCHIVE.DAT"});
        const bool error = std::string(damage.severity) == "error";
        EXPECT_EQ(check.exitStatus, error ? 1 : 0) << check.out << check.err;
        const std::vector<std::string> found = reported(check, damage.severity);
        // The expected line only has to appear among the reported lines of that severity. A damage
        // may cause further lines as well.
        EXPECT_NE(std::find(found.begin(), found.end(), damage.line), found.end()) << check.out;
        // A damage that is only a warning must not cause any error.
        if (!error) {
            EXPECT_TRUE(reported(check, "error").empty()) << check.out;
        }

        // list still lists, and an error makes its status 1 too.
        const RunResult list = readOnlyRun(folder, {"list", "ARCHIVE.DAT"});
        // list prints its header even when the archive is damaged. On an error it exits with 1 and
        // repeats check's error line on stderr.
        EXPECT_EQ(list.exitStatus, error ? 1 : 0) << list.err;
        EXPECT_TRUE(list.out.starts_with("# data file ARCHIVE.DAT")) << list.out;
        if (error) {
            EXPECT_NE(list.err.find(damage.line), std::string::npos) << list.err;
        }
    }
}

// R.1.DAT and R.2.DAT both derive R.dir: a layout the format allows. Each
// data file sees only the entries its own slots decide; entries of the
// other one, often at the same offsets, are neither overlaps nor its bytes.
TEST(DatinfoShared, ADirectoryFileOfTwoDataFiles) {
    // Writes the source file, appends it with datappend, then removes it so the folder holds only
    // the archive. With nullopt no file is written, so an entry for a missing file is appended.
    const auto append = [](const TempFolder& f, const std::string& archive, const std::string& name,
                           std::optional<Bytes> bytes) {
        if (bytes) writeFile(f / name, *bytes);
        ASSERT_EQ(runIn(f, DATAPPEND_PATH, {archive, name}).exitStatus, 0);
        if (bytes) std::filesystem::remove(f.path() / name);
    };
    struct Layout {
        const char* name;
        std::function<void(const TempFolder&)> build;
        // R.1.DAT's listing lines after the header.
        std::vector<std::string> listed;     // R.1.DAT's lines after the header
        // Further warnings from check on R.1.DAT, after the line about sharing.
        std::vector<std::string> warnings;   // R.1.DAT's check, after the line on sharing
        // Entries that extract must refuse from R.1.DAT.
        std::vector<std::string> refused;    // entries extract must refuse from R.1.DAT
        // Entries that extract must hand out from R.1.DAT, with their bytes.
        std::vector<std::string> extracted;  // entries it must hand out, with their bytes
    };
    const std::string sharing = "the directory file R.dir is shared with R.2.DAT: only the entries that this data "
                                "file's slots decide are this data file's";
    const Layout layouts[] = {
        {"appends taking turns, at the same offsets",
         [&](const TempFolder& f) {
             // R.1.DAT and R.2.DAT both place their first file at 80096. Only each data file's own
             // slots tell apart the two entries at that offset in R.dir.
             append(f, "R.1.DAT", "a.bin", pattern(5, 1));
             append(f, "R.2.DAT", "b.bin", pattern(40, 2));
             append(f, "R.1.DAT", "c.bin", pattern(3, 3));
             append(f, "R.2.DAT", "nope.bin", std::nullopt);
             append(f, "R.2.DAT", "e.bin", Bytes{});
         },
         {"0\ta.bin\t5\t80096\tdata", "1\tb.bin\t40\t80096\tnot in this data file (shared directory file)",
          "2\tc.bin\t3\t80192\tdata", "3\tnope.bin\t0\t80136\tnot in this data file (shared directory file)",
          "4\te.bin\t0\t80224\tnot in this data file (shared directory file)"},
         {},
         {"b.bin", "nope.bin", "e.bin"},
         {"a.bin", "c.bin"}},
        {"two entries that only the other data file's table tells apart",
         [&](const TempFolder& f) {
             // b.bin (in R.2.DAT) and a.bin (in R.1.DAT) are both 5 bytes at 80096. R.1.DAT's slot
             // 0 alone cannot say which one it holds, so both are listed as undecided. c.bin at
             // 80192 is decided.
             append(f, "R.2.DAT", "b.bin", pattern(5, 2));
             append(f, "R.1.DAT", "a.bin", pattern(5, 1));
             append(f, "R.1.DAT", "c.bin", pattern(3, 3));
         },
         {"0\tb.bin\t5\t80096\tundecided (shared directory file)",
          "1\ta.bin\t5\t80096\tundecided (shared directory file)", "2\tc.bin\t3\t80192\tdata"},
         {"entry 0 (\"b.bin\"): its 5 bytes at 80096 may be slot 0's of this data file or another data file's",
          "entry 1 (\"a.bin\"): its 5 bytes at 80096 may be slot 0's of this data file or another data file's"},
         {"b.bin", "a.bin"},
         {"c.bin"}},
    };
    // Expected bytes only for the names that some layout extracts.
    const std::map<std::string, Bytes> contents = {{"a.bin", pattern(5, 1)}, {"c.bin", pattern(3, 3)}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const TempFolder folder;
        layout.build(folder);
        // Neither data file may report an error for a layout the format allows.
        for (const char* data : {"R.1.DAT", "R.2.DAT"}) {
            const RunResult check = readOnlyRun(folder, {"check", data});
            EXPECT_EQ(check.exitStatus, 0) << check.out;
            EXPECT_EQ(reported(check, "error"), std::vector<std::string>{}) << check.out;
        }
        const RunResult check = readOnlyRun(folder, {"check", "R.1.DAT"});
        // The sharing warning always comes first, followed by the layout's own warnings in order.
        std::vector<std::string> warnings = {sharing};
        warnings.insert(warnings.end(), layout.warnings.begin(), layout.warnings.end());
        EXPECT_EQ(reported(check, "warning"), warnings) << check.out;

        const RunResult list = readOnlyRun(folder, {"list", "R.1.DAT"});
        EXPECT_EQ(list.exitStatus, 0) << list.err;
        std::vector<std::string> listed = lines(list.out);
        ASSERT_FALSE(listed.empty());
        // Drops the header line so that only entry lines are compared.
        listed.erase(listed.begin());
        EXPECT_EQ(listed, layout.listed);

        for (const std::string& name : layout.refused) {
            // Without -f, extract refuses undecided and foreign entries, exits with 1, and names
            // the sharing in its message.
            const RunResult run = readOnlyRun(folder, {"extract", "R.1.DAT", name, "out"});
            EXPECT_EQ(run.exitStatus, 1) << name;
            EXPECT_NE(run.err.find("; the directory file R.dir is shared with R.2.DAT\n"), std::string::npos)
                << run.err;
        }
        for (const std::string& name : layout.extracted) {
            // Uses datinfo instead of readOnlyRun because extract writes "out", which would fail
            // the snapshot comparison.
            const RunResult run = datinfo(folder, {"extract", "-f", "R.1.DAT", name, "out"});
            EXPECT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_EQ(readFile(folder / "out"), contents.at(name)) << name;
        }
    }
}

// Damage in a shared directory file is still told: data inside the header
// belongs to no data file, and data in no data file's slots is noted.
TEST(DatinfoShared, DamageIsStillTold) {
    const TempFolder folder;
    // The fourth argument picks the data file, so a.bin goes into R.1.DAT and b.bin and c.bin into
    // R.2.DAT, all sharing R.dir.
    add(folder, "a.bin", pattern(5, 1), "R.1.DAT");
    add(folder, "b.bin", pattern(7, 2), "R.2.DAT");
    add(folder, "c.bin", pattern(7, 3), "R.2.DAT");
    Bytes directory = readFile(folder / "R.dir");
    // 16 + 36 + 32 is entry 1's data offset field. The value 100 points inside the header and slot
    // table, which check reports as an error.
    archive_test::storeU32(directory, 16 + 36 + 32, 100);
    // 16 + 72 + 32 is entry 2's data offset. No slot of either data file holds 80200, so check on
    // R.1.DAT only warns about it.
    archive_test::storeU32(directory, 16 + 72 + 32, 80200);
    writeFile(folder / "R.dir", directory);
    const RunResult check = readOnlyRun(folder, {"check", "R.1.DAT"});
    EXPECT_EQ(check.exitStatus, 1);
    EXPECT_EQ(reported(check, "error"),
              std::vector<std::string>{"entry 1 (\"b.bin\"): its data at 100 lies in the header and slot table"});
    const std::vector<std::string> warnings = reported(check, "warning");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "entry 2 (\"c.bin\"): its data at 80200 is in no slot of this data file or of R.2.DAT"),
              warnings.end())
        << check.out;
}

// However much the directory file claims, datinfo's memory stays small: a
// sparse directory file of 72 MB (two million entries, no room on disk)
// under an address-space limit of 64 MB. Loading the entries whole took
// several times that.
TEST(DatinfoMemory, AHugeSparseDirectoryFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs far more address space than any limit here";
#else
    const TempFolder folder;
    add(folder, "A.BIN", pattern(5, 1));
    Bytes header = readFile(folder / "ARCHIVE.dir");
    // A count of 0xFFFFFFFF claims far more entries than the file holds.
    archive_test::storeU32(header, 8, 0xFFFFFFFF);
    writeFile(folder / "ARCHIVE.dir", header);
    // Extends the directory to 16 + 36 * 2000000 = 72,000,016 bytes without writing them. Every
    // added entry reads back as zero bytes.
    std::filesystem::resize_file(folder.path() / "ARCHIVE.dir", 16 + 36 * std::uintmax_t{2000000});
    const auto limited = [&](const std::string& arguments) {
        // ulimit -v takes kilobytes, so 65536 is the 64 MB address-space limit. exec makes the
        // limited shell become datinfo, so its status and signal are datinfo's own.
        return runIn(folder, "/bin/sh", {"-c", std::string("ulimit -v 65536; exec ") + DATINFO_PATH + " " + arguments});
    };
    for (const char* command : {"list", "check"}) {
        // Output goes to /dev/null so that two million lines are not captured. Only the exit
        // status and stderr are checked.
        const RunResult run = limited(std::string(command) + " ARCHIVE.DAT >/dev/null");
        // A signal would mean the process was killed, for example by a failed allocation that went
        // unhandled.
        EXPECT_EQ(run.signal, 0) << command;
        EXPECT_EQ(run.exitStatus, 0) << command << ": " << run.err;
    }
    // One by index from the far end, and one by a name no entry has.
    RunResult run = limited("extract --index 1999999 ARCHIVE.DAT -");
    // The last entry is all zero bytes, so extract succeeds and writes nothing to stdout.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // Finding no match means every one of the two million entries was scanned under the same
    // limit.
    run = limited("extract ARCHIVE.DAT NONE.BIN -");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "datinfo: ARCHIVE.DAT: no entry is named \"NONE.BIN\"\n");
#endif
}

// From limits too small to start the program to one that is enough, every
// run of each command completes or ends with status 1 and "out of memory";
// none is killed by an uncaught allocation failure.
TEST(DatinfoMemory, TooLittleMemoryIsAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs far more address space than any limit here";
#else
    const TempFolder folder;
    // A 300000-byte entry gives extract a sizeable amount of data to copy.
    add(folder, "A.BIN", pattern(300000, 1));
    add(folder, "B.BIN", pattern(5, 2));
    for (const char* command : {"list ARCHIVE.DAT", "check ARCHIVE.DAT", "extract -f ARCHIVE.DAT A.BIN out"}) {
        int completed = 0;
        // Raises the limit from 1 MB in 256 KB steps up to 16 MB, and stops a command once three
        // runs have completed.
        for (int limit = 1024; limit <= 16384 && completed < 3; limit += 256) {
            SCOPED_TRACE(std::string(command) + " at " + std::to_string(limit) + " KB");
            const RunResult run =
                runIn(folder, "/bin/sh", {"-c", "ulimit -v " + std::to_string(limit) + "; exec " + DATINFO_PATH +
                                                    " " + command + " >/dev/null"});
            EXPECT_EQ(run.signal, 0) << run.err;
            if (run.exitStatus == 0) {
                ++completed;
            } else if (run.err.starts_with("datinfo: ")) {
                EXPECT_EQ(run.exitStatus, 1);
                EXPECT_NE(run.err.find("out of memory"), std::string::npos) << run.err;
            }
        }
        // At least one limit in the range must be enough for each command.
        EXPECT_GT(completed, 0) << command;
    }
#endif
}

TEST(DatinfoCheck, MissingOrUnreadableFiles) {
    const TempFolder folder;
    RunResult run = datinfo(folder, {"check", "ARCHIVE.DAT"});
    EXPECT_EQ(run.exitStatus, 1);
    // A missing data file is reported with the system's reason. The check below makes sure datinfo
    // does not create it.
    EXPECT_EQ(run.err, "datinfo: cannot read the data file ARCHIVE.DAT: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "ARCHIVE.DAT"));

    add(folder, "A.BIN", pattern(5, 1));
    std::filesystem::remove(folder.path() / "ARCHIVE.dir");
    // The data file exists but its directory file does not. list prints nothing to stdout and
    // creates no directory file.
    run = datinfo(folder, {"list", "ARCHIVE.DAT"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "datinfo: cannot read the directory file ARCHIVE.dir: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "ARCHIVE.dir"));

    // A directory named like a data file fails to read with "Is a directory".
    std::filesystem::create_directory(folder.path() / "FOLDER.DAT");
    run = datinfo(folder, {"check", "FOLDER.DAT"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "datinfo: cannot read the data file FOLDER.DAT: Is a directory\n");
}

// Whatever goes to standard output, a failure to write it fails the run,
// once, with the reason.
TEST(DatinfoList, AListingThatCannotBeWrittenIsAFailure) {
    const TempFolder folder;
    add(folder, "A.BIN", pattern(5, 1));
    for (const char* args : {"list ARCHIVE.DAT", "check ARCHIVE.DAT", "check -d ARCHIVE.DAT",
                             "extract ARCHIVE.DAT A.BIN -", "--help", "--version"}) {
        // /dev/full accepts the open but every write fails with ENOSPC.
        const RunResult run = runIn(folder, "/bin/sh", {"-c", std::string("exec ") + DATINFO_PATH + " " + args +
                                                                  " >/dev/full"});
        EXPECT_EQ(run.exitStatus, 1) << args;
        // The expected stderr is exactly one line, so the failure is reported once however much
        // was being written, including for --help and --version.
        EXPECT_EQ(run.err, "datinfo: standard output: write failed: No space left on device\n") << args;
    }
}

// A reader waits while an append holds the archive, and readers do not wait
// for each other.
TEST(DatinfoLocks, WaitsForAnAppendButNotForOtherReaders) {
    const TempFolder folder;
    add(folder, "A.BIN", pattern(5, 1));
    // flock locks belong to the open file description, so this descriptor's lock conflicts with
    // datinfo's own open of the same file.
    const int held = ::open((folder / "ARCHIVE.DAT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    testing_support::RunOptions options;
    options.workingDirectory = folder.path().string();
    options.timeout = std::chrono::seconds(1);
    // While the exclusive lock is held, list blocks until the one-second timeout and prints
    // nothing.
    const RunResult waiting = testing_support::runProgram(DATINFO_PATH, {"list", "ARCHIVE.DAT"}, options);
    EXPECT_TRUE(waiting.timedOut);
    EXPECT_EQ(waiting.out, "");

    // Converts the held lock to a shared one. A reader's shared lock can then be granted alongside
    // it, so check finishes well within the timeout.
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    options.timeout = std::chrono::seconds(60);
    const RunResult reading = testing_support::runProgram(DATINFO_PATH, {"check", "ARCHIVE.DAT"}, options);
    EXPECT_FALSE(reading.timedOut);
    EXPECT_EQ(reading.exitStatus, 0);
    ::close(held);
}

TEST(DatinfoCommandLine, UsageVersionAndHelp) {
    const TempFolder folder;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {"bogus", "ARCHIVE.DAT"},
             {"list"},
             {"list", "A.DAT", "B.DAT"},
             {"list", "-d", "A.DAT"},
             {"check", "-f", "A.DAT"},
             {"extract", "A.DAT"},
             {"extract", "A.DAT", "NAME", "OUT", "MORE"},
             {"extract", "--index", "1", "A.DAT", "OUT", "MORE"},
             {"extract", "A.DAT", "NAME", "--index"},
             {"extract", "--index", "abc", "A.DAT"},
             {"extract", "--index=", "A.DAT"},
             {"extract", "--index", "-1", "A.DAT"},
             {"extract", "--index=1x", "A.DAT", "OUT"},
             {"check", "-x", "A.DAT"},
         }) {
        const RunResult run = datinfo(folder, args);
        // Each argument set is a usage error: exit 2, nothing on stdout, and stderr starting with
        // "datinfo: " and ending with the help hint.
        EXPECT_EQ(run.exitStatus, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("datinfo: ")) << run.err;
        EXPECT_TRUE(run.err.ends_with("Try 'datinfo --help'.\n")) << run.err;
    }
    // Rejected command lines must leave the folder empty, with no file created.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    const RunResult version = datinfo(folder, {"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, "datinfo 1.3.0\n");
    // --help after a command prints that command's own usage and exits with 0.
    const RunResult help = datinfo(folder, {"list", "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: datinfo list ARCHIVE.DAT\n")) << help.out;
}

}  // namespace
