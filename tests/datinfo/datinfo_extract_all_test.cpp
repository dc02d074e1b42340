// datinfo extract --all: every entry into one folder, under its stored name
// or a fallback name that never leads out of the folder; existing files only
// with -f, and never written through a symbolic link or a pipe; -d decoding
// what is a vorlex file and writing the rest as stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "datinfo_runner.h"

namespace {

using namespace datinfo_test;
namespace fs = std::filesystem;

// An archive of one entry per name, each holding bytes of its own, added
// from "src\\N" and then given the name by writing its name field (only a
// backslash separates entry names, so most of these datappend never stores).
void archiveNamed(const TempFolder& folder, const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) add(folder, "src\\" + std::to_string(i), pattern(3 + i, i));
    Bytes directory = readFile(folder / "ARCHIVE.dir");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto field = directory.begin() + static_cast<std::ptrdiff_t>(16 + 36 * i);
        std::fill_n(field, 12, ' ');
        std::copy_n(names[i].begin(), std::min<std::size_t>(names[i].size(), 12), field);
    }
    writeFile(folder / "ARCHIVE.dir", directory);
}

TEST(DatinfoExtractAll, HostileAndDuplicateNamesStayInTheFolder) {
    struct Case {
        std::string stored;
        std::string file;    // under OUT
        std::string result;  // the third column
    };
    const std::string fallback = "written (fallback name: not a plain file name)";
    const std::vector<Case> cases = {
        {"A.BIN", "A.BIN", "written"},
        {"A.BIN", "A.BIN.1", "written (fallback name: entry 0 has the name)"},
        {"../up", "___up.2", fallback},
        {"/etc/passwd", "_etc_passwd.3", fallback},
        {"sub\\x", "sub_x.4", fallback},
        {"C:\\win", "C:_win.5", fallback},
        {"new\nline", "new_line.6", fallback},
        {"", "entry.7", fallback},
        {".", "entry.8", fallback},
        {"..", "entry.9", fallback},
        {std::string("nul\0x", 5), "nul_x.10", fallback},
        // A plain name that an earlier fallback name took.
        {"A.BIN.1", "A.BIN.1.11", "written (fallback name: entry 1 has the name)"},
        // A fallback name that an earlier stored name took.
        {"x.14", "x.14", "written"},
        {"x", "x", "written"},
        {"x", "x.14.2", "written (fallback name: entry 13 has the name)"},
        {".hidden", ".hidden", "written"},
    };
    const TempFolder folder;
    std::vector<std::string> names;
    for (const Case& c : cases) names.push_back(c.stored);
    archiveNamed(folder, names);
    for (std::size_t i = 0; i < cases.size(); ++i) fs::remove(folder / ("src\\" + std::to_string(i)));
    const auto archiveBefore = archive_test::snapshot(folder.path());

    const RunResult run = datinfo(folder, {"extract", "--all", "ARCHIVE.DAT", "OUT"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> printed = lines(run.out);
    ASSERT_EQ(printed.size(), cases.size()) << run.out;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_EQ(readFile(folder / ("OUT/" + c.file)), pattern(3 + i, i));
        EXPECT_TRUE(printed[i].starts_with(std::to_string(i) + "\t")) << printed[i];
        EXPECT_TRUE(printed[i].ends_with("\t" + c.result + "\tOUT/" + c.file)) << printed[i];
    }
    // Nothing but the folder beside the archive, and nothing else in it.
    auto after = archive_test::snapshot(folder.path());
    std::size_t written = 0;
    for (auto it = after.begin(); it != after.end();) {
        if (it->first.starts_with("OUT/")) {
            ++written;
            it = after.erase(it);
        } else {
            ++it;
        }
    }
    after.erase("OUT");
    EXPECT_EQ(after, archiveBefore);
    EXPECT_EQ(written, cases.size());
}

// Without -f every existing name is reported and skipped, the rest written,
// and the status is 1. With -f a regular file is replaced, but a symbolic
// link is never followed and a pipe never opened.
TEST(DatinfoExtractAll, ExistingFilesLinksAndPipes) {
    const TempFolder folder;
    archiveNamed(folder, {"OLD.BIN", "LINK.BIN", "PIPE.BIN", "NEW.BIN"});
    fs::create_directory(folder.path() / "OUT");
    writeFile(folder / "OUT/OLD.BIN", {'o', 'l', 'd'});
    fs::create_symlink("../outside.bin", folder.path() / "OUT/LINK.BIN");
    ASSERT_EQ(::mkfifo((folder.path() / "OUT/PIPE.BIN").c_str(), 0600), 0);
    testing_support::RunOptions options;
    options.workingDirectory = folder.path().string();
    options.timeout = std::chrono::seconds(20);

    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "-f" : "no -f");
        fs::remove(folder.path() / "OUT/NEW.BIN");
        std::vector<std::string> args = {"extract", "--all", "ARCHIVE.DAT", "OUT"};
        if (force) args.insert(args.begin() + 1, "-f");
        const RunResult run = testing_support::runProgram(DATINFO_PATH, args, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(lines(run.out), (std::vector<std::string>{
                                      std::string("0\tOLD.BIN\t") + (force ? "written" : "skipped") + "\tOUT/OLD.BIN",
                                      "1\tLINK.BIN\tskipped\tOUT/LINK.BIN",
                                      "2\tPIPE.BIN\tskipped\tOUT/PIPE.BIN",
                                      "3\tNEW.BIN\twritten\tOUT/NEW.BIN",
                                  }));
        EXPECT_EQ(run.err.find("OUT/OLD.BIN: already exists (-f replaces it)") != std::string::npos, !force)
            << run.err;
        EXPECT_NE(run.err.find("OUT/LINK.BIN: a symbolic link; not followed or replaced"), std::string::npos);
        EXPECT_NE(run.err.find("OUT/PIPE.BIN: not a regular file; not replaced"), std::string::npos);
        EXPECT_TRUE(run.err.ends_with(std::string("datinfo: ARCHIVE.DAT: ") + (force ? "2" : "3") +
                                      " entries were not written\n"))
            << run.err;
        EXPECT_EQ(readFile(folder / "OUT/OLD.BIN"), (force ? pattern(3, 0) : Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(readFile(folder / "OUT/NEW.BIN"), pattern(6, 3));
        EXPECT_TRUE(fs::is_symlink(folder.path() / "OUT/LINK.BIN"));
        EXPECT_FALSE(fs::exists(folder.path() / "outside.bin"));
        EXPECT_TRUE(fs::is_fifo(folder.path() / "OUT/PIPE.BIN"));
    }
}

// R.1.DAT and R.2.DAT both derive R.dir: the other data file's entries are
// not this archive's data, and skipping them is no failure.
TEST(DatinfoExtractAll, ASharedDirectoryFileGivesOnlyThisDataFilesEntries) {
    const TempFolder folder;
    add(folder, "src\\a.bin", pattern(5, 1), "R.1.DAT");
    add(folder, "src\\b.bin", pattern(40, 2), "R.2.DAT");
    add(folder, "src\\c.bin", pattern(3, 3), "R.1.DAT");
    const RunResult run = datinfo(folder, {"extract", "--all", "R.1.DAT", "out/"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(lines(run.out), (std::vector<std::string>{"0\ta.bin\twritten\tout/a.bin",
                                                        "1\tb.bin\tskipped (not in this data file)\t-",
                                                        "2\tc.bin\twritten\tout/c.bin"}));
    EXPECT_EQ(readFile(folder / "out/a.bin"), pattern(5, 1));
    EXPECT_EQ(readFile(folder / "out/c.bin"), pattern(3, 3));
    EXPECT_FALSE(fs::exists(folder.path() / "out/b.bin"));
}

// A file of several blocks with runs, repeats and noise, for vorlex.
Bytes compressible(std::size_t size) {
    Bytes bytes = pattern(size, 5);
    for (std::size_t i = 0; i < size; ++i) {
        if (i % 1000 < 600) bytes[i] = static_cast<std::uint8_t>("packed data files "[i % 18]);
    }
    return bytes;
}

// -d decodes containers and bare chains and writes other bytes as stored; a
// damaged container fails alone, in --all and in the single-entry form
// alike. The folder is created; the archive is left as it was.
TEST(DatinfoExtractAll, DecodingContainersBareChainsAndRawBytes) {
    const TempFolder folder;
    const Bytes original = compressible(150000);
    writeFile(folder / "orig.bin", original);
    ASSERT_EQ(runIn(folder, VORLEX_PATH, {"orig.bin", "src\\c.vlx"}).exitStatus, 1);
    ASSERT_EQ(runIn(folder, VORLEX_PATH, {"orig.bin", "src\\b.vlx", "-bare"}).exitStatus, 1);
    const Bytes container = readFile(folder / "src\\c.vlx");
    const Bytes bare = readFile(folder / "src\\b.vlx");
    add(folder, "src\\c.vlx", container);
    add(folder, "src\\b.vlx", bare);
    add(folder, "src\\raw.bin", pattern(1000, 7));
    add(folder, "src\\e.bin", {});
    add(folder, "src\\bad.vlx", container);
    // The last container's closing continuation byte: 0 turned into 5.
    Bytes data = readFile(folder / "ARCHIVE.DAT");
    data.back() = 5;
    writeFile(folder / "ARCHIVE.DAT", data);
    Bytes damaged = container;
    damaged.back() = 5;
    const auto before = archive_test::snapshot(folder.path());

    struct Case {
        bool decode;
        std::vector<std::string> results;
        std::vector<Bytes> contents;  // empty for an entry not written
    };
    const Case cases[] = {
        {false, {"written", "written", "written", "written", "written"},
         {container, bare, pattern(1000, 7), {}, damaged}},
        {true, {"decoded", "decoded", "written", "written", "failed"}, {original, original, pattern(1000, 7), {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decode ? "-d" : "as stored");
        fs::remove_all(folder.path() / "new");
        std::vector<std::string> args = {"extract", "--all", "ARCHIVE.DAT", "new"};
        if (c.decode) args.insert(args.begin() + 1, "-d");
        const RunResult run = datinfo(folder, args);
        EXPECT_EQ(run.exitStatus, c.decode ? 1 : 0) << run.err;
        const std::vector<std::string> printed = lines(run.out);
        ASSERT_EQ(printed.size(), 5u) << run.out;
        const char* names[] = {"c.vlx", "b.vlx", "raw.bin", "e.bin", "bad.vlx"};
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(printed[i], std::to_string(i) + "\t" + names[i] + "\t" + c.results[i] + "\tnew/" + names[i]);
            const std::string path = folder / (std::string("new/") + names[i]);
            if (i < c.contents.size()) {
                EXPECT_EQ(readFile(path), c.contents[i]) << names[i];
            } else {
                EXPECT_FALSE(fs::exists(path)) << names[i];
            }
        }
        if (c.decode) {
            EXPECT_NE(run.err.find("datinfo: ARCHIVE.DAT: entry 4 (\"bad.vlx\"): damaged vorlex container (offset "),
                      std::string::npos)
                << run.err;
        }
        auto after = archive_test::snapshot(folder.path());
        std::erase_if(after, [](const auto& item) { return item.first.starts_with("new"); });
        EXPECT_EQ(after, before);
    }

    // The single-entry form follows the same rule as --all -d, to a named
    // output, to standard output and to the stored name in the current
    // folder: the same bytes, and the damaged container refused alone.
    const Bytes decoded[] = {original, original, pattern(1000, 7), {}};
    const char* names[] = {"c.vlx", "b.vlx", "raw.bin", "e.bin", "bad.vlx"};
    for (std::size_t i = 0; i < 5; ++i) {
        for (const std::string output : {"one.out", "-", ""}) {
            SCOPED_TRACE(std::string(names[i]) + " to \"" + output + "\"");
            std::vector<std::string> args = {"extract", "-d", "ARCHIVE.DAT", names[i]};
            if (!output.empty()) args.push_back(output);
            const RunResult run = datinfo(folder, args);
            const std::string written = output.empty() ? names[i] : output;
            if (i < 4) {
                EXPECT_EQ(run.exitStatus, 0) << run.err;
                EXPECT_EQ(output == "-" ? Bytes(run.out.begin(), run.out.end()) : readFile(folder / written),
                          decoded[i]);
            } else {
                EXPECT_EQ(run.exitStatus, 1);
                EXPECT_EQ(run.out, "");
                EXPECT_NE(run.err.find("damaged vorlex container (offset "), std::string::npos) << run.err;
                EXPECT_FALSE(fs::exists(folder.path() / written));
            }
            if (output != "-") fs::remove(folder.path() / written);
        }
    }

    // Usage: --all takes the archive and a folder, and no --index.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"extract", "--all", "ARCHIVE.DAT"},
             {"extract", "--all", "ARCHIVE.DAT", "new", "more"},
             {"extract", "--all", "--index", "1", "ARCHIVE.DAT", "new"},
             {"list", "--all", "ARCHIVE.DAT"},
         }) {
        const RunResult run = datinfo(folder, args);
        EXPECT_EQ(run.exitStatus, 2) << run.err;
    }
    // A folder that cannot be had: a file under that name, a missing parent.
    for (const char* target : {"orig.bin", "missing/new"}) {
        const RunResult run = datinfo(folder, {"extract", "--all", "ARCHIVE.DAT", target});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("datinfo: ")) << run.err;
    }
}

}  // namespace

namespace {

// A hostile directory file: 100,000 entries that each claim a byte inside
// the data file's header (an error to check), then one empty entry, which
// check only warns about. Under a 64 MB address-space limit the run
// finishes, writes the one good file and none of the others, and gives the
// last entry its fallback name, as past the first 65,536 entries every
// entry gets one. Walking the whole directory again for each refused entry
// did not end in a minute.
TEST(DatinfoExtractAll, AHostileDirectoryFileStaysBoundedAndWritesNoRefusedEntry) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs far more address space than any limit here";
#else
    const TempFolder folder;
    add(folder, "A.BIN", pattern(5, 1));
    constexpr std::size_t BAD = 100000;
    Bytes directory = readFile(folder / "ARCHIVE.dir");
    directory.resize(directory.size() + 36 * (BAD + 1), 0);
    for (std::size_t i = 1; i <= BAD; ++i) archive_test::storeU32(directory, 16 + 36 * i + 16, 1);
    std::copy_n("LAST.BIN    ", 12, directory.end() - 36);
    archive_test::storeU32(directory, 8, BAD + 2);
    writeFile(folder / "ARCHIVE.dir", directory);

    const RunResult run = runIn(
        folder, "/bin/sh",
        {"-c", std::string("ulimit -v 65536; exec ") + DATINFO_PATH + " extract --all ARCHIVE.DAT OUT"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err.find("out of memory"), std::string::npos);
    const std::vector<std::string> printed = lines(run.out);
    ASSERT_EQ(printed.size(), BAD + 2);
    EXPECT_EQ(printed[0], "0\tA.BIN\twritten\tOUT/A.BIN");
    EXPECT_TRUE(printed[1].starts_with("1\t\\x00")) << printed[1];
    EXPECT_NE(printed[1].find("\tfailed"), std::string::npos) << printed[1];
    EXPECT_EQ(printed.back(), std::to_string(BAD + 1) + "\tLAST.BIN\twritten (fallback name: past the first 65536 "
                                                        "entries)\tOUT/LAST.BIN." + std::to_string(BAD + 1));
    const std::string zeros = "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00";
    EXPECT_NE(run.err.find("datinfo: ARCHIVE.DAT: entry 1 (\"" + zeros +
                           "\"): its data at 0 lies in the header and slot table\n"),
              std::string::npos);
    EXPECT_TRUE(run.err.ends_with("datinfo: ARCHIVE.DAT: " + std::to_string(BAD) + " entries were not written\n"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(folder.path() / "OUT")) ++files;
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(readFile(folder / "OUT/A.BIN"), pattern(5, 1));
#endif
}

}  // namespace
