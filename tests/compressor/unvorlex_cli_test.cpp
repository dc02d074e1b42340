// End-to-end runs of the built unvorlex (with the built vorlex for the round
// trips) in a temporary folder: bytes, messages, exit statuses, and which
// files are created or left alone.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/folder_listing.h"
#include "common/run_program.h"
#include "common/temp_folder.h"
#include "little_endian.h"
#include "stream_builder.h"
#include "test_inputs.h"
#include "worked_examples.h"

namespace {

using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runProgram;
using testing_support::TempFolder;
using testing_support::writeFile;
using namespace vorlex::test;

// The exit statuses unvorlex is expected to return.
constexpr int OK = 0;
constexpr int BAD = 1;
constexpr int USAGE = 2;
// The block size, so the inputs can sit just under, at and just over block boundaries.
constexpr std::size_t BLOCK = 58240;

class UnvorlexCli : public ::testing::Test {
protected:
    // Each test gets a fresh folder, which is the working directory of every run, so relative
    // names resolve inside it.
    TempFolder folder;

    // Large runs under the sanitizers on a busy machine take minutes.
    std::chrono::seconds timeout{60};

    // The timeout is copied at call time, so a test that raises `timeout` before its runs gets the
    // longer limit.
    RunOptions inFolder() const {
        RunOptions options;
        options.workingDirectory = folder.path().string();
        options.timeout = timeout;
        return options;
    }
    RunResult unvorlex(const std::vector<std::string>& args) const {
        return runProgram(UNVORLEX_PATH, args, inFolder());
    }
    RunResult vorlex(const std::vector<std::string>& args) const {
        return runProgram(VORLEX_PATH, args, inFolder());
    }
    // The sorted names in the folder, used to check that a run created or removed no file.
    std::vector<std::string> entries() const { return testing_support::sortedNames(folder.path()); }
    // Compresses `input` with the built vorlex and returns the file's name.
    std::string compress(const Bytes& input, bool bare, const std::string& name) {
        // The plain input is removed afterwards, so entries() lists only the compressed file and
        // whatever the test adds.
        writeFile(folder / "plain", input);
        std::vector<std::string> args = {"plain", name};
        if (bare) args.push_back("-bare");
        const RunResult result = vorlex(args);
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        std::filesystem::remove(folder / "plain");
        return name;
    }
};

// vorlex then unvorlex gives the input back, in both forms, into a file and
// onto standard output; -t agrees.
TEST_F(UnvorlexCli, RoundTripsGeneratedAndRealFilesInBothForms) {
    std::vector<std::pair<std::string, Bytes>> inputs = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"zeros, one full block", Bytes(BLOCK, 0)},
        {"text, a block less one", textLike(BLOCK - 1, 1)},
        {"phrases, a block and one", repeatedPhrases(BLOCK + 1, 2)},
        {"mixed segments, three blocks and a bit", mixedSegments(3 * BLOCK + 17, 3)},
        {"random bytes", randomBytes(100000, 256, 4)},
        {"no repeats, the longest records", uniqueTrigramBytes(2 * BLOCK, 5)},
        {"tiny alphabet", randomBytes(150000, 2, 6)},
    };
    // Real files are added only where they exist on this machine.
    for (const char* real : {UNVORLEX_PATH, "/etc/services", "/usr/bin/ls"}) {
        if (std::filesystem::is_regular_file(real)) inputs.push_back({real, readFile(real)});
    }
    for (const auto& [name, input] : inputs) {
        for (const bool bare : {false, true}) {
            SCOPED_TRACE(name + (bare ? ", bare" : ", container"));
            compress(input, bare, "packed");
            RunResult result = unvorlex(bare ? std::vector<std::string>{"-bare", "packed", "out"}
                                             : std::vector<std::string>{"packed", "out"});
            EXPECT_EQ(result.exitStatus, OK);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "");
            EXPECT_TRUE(readFile(folder / "out") == input);

            // A bare chain is told from a container without -bare too.
            result = unvorlex({"packed", "-"});
            EXPECT_EQ(result.exitStatus, OK) << result.err;
            EXPECT_TRUE(Bytes(result.out.begin(), result.out.end()) == input);

            result = unvorlex({"-t", "packed"});
            EXPECT_EQ(result.exitStatus, OK);
            // The -t line names the form it detected and the decoded length.
            EXPECT_EQ(result.out, "packed: ok, " + std::string(bare ? "bare chain" : "container") + ", " +
                                      std::to_string(input.size()) + " bytes\n");
            EXPECT_EQ(result.err, "");
            // Removing the output keeps the next iteration's "out" from being one left over from
            // this one.
            std::filesystem::remove(folder / "out");
        }
    }
}

// Builds a record: a little-endian u16 size that counts the 2 size bytes and the stream but not
// the continuation byte, then the stream, then that byte. For example, streamA (4 bytes) becomes
// "06 00 00 06 41 00" followed by the continuation byte, 7 bytes in all.
Bytes record(const Bytes& stream, std::uint8_t continuation) {
    Bytes bytes(2 + stream.size() + 1);
    vorlex::storeU16(bytes.data(), static_cast<std::uint16_t>(stream.size() + 2));
    std::copy(stream.begin(), stream.end(), bytes.begin() + 2);
    bytes.back() = continuation;
    return bytes;
}

// Three literals come first, so a match placed after them has bytes to copy from, or too few, as
// the cases need.
StreamBuilder afterAbc() {
    StreamBuilder stream;
    stream.literals(textBytes("abc"));
    return stream;
}

// Every damaged file is refused with status 1 and one line on stderr naming
// the file, the offset and the reason; no output is left and an old output
// stays as it was.
TEST_F(UnvorlexCli, RefusesDamagedFilesAndLeavesTheOutputAsItWas) {
    // 2 * BLOCK + 1000 bytes gives two full blocks, one partial block and the closing block, which
    // is the record count 4 that the cases patch to 5.
    const Bytes container = readFile(folder / compress(textLike(2 * BLOCK + 1000, 7), false, "good.vx"));
    const std::size_t length = container.size();
    // The first record's size is read little-endian at offset 12, just after the 12-byte header.
    const std::uint16_t firstRecordSize = static_cast<std::uint16_t>(container[12] | container[13] << 8);
    // Returns a copy of the good container with `value` written little-endian over 2 or 4 bytes at
    // `offset`.
    const auto patched = [&](std::size_t offset, std::uint32_t value, int width) {
        Bytes bytes = container;
        if (width == 2) vorlex::storeU16(bytes.data() + offset, static_cast<std::uint16_t>(value));
        if (width == 4) vorlex::storeU32(bytes.data() + offset, value);
        return bytes;
    };
    const Bytes streamA = hexBytes("00 06 41 00");
    Bytes tooLong;
    {
        StreamBuilder stream;
        // Fifteen runs of 4109 bytes decode to 61635 bytes, more than one 58240-byte block.
        for (int i = 0; i < 15; ++i) stream.run(4109, 0x00);
        tooLong = record(stream.endMarker().bytes(), 0);
    }

    const struct {
        const char* name;
        Bytes file;
        std::vector<std::string> options;
        const char* reason;
        std::uint64_t offset;
    } cases[] = {
        {"empty file", {}, {}, "truncated: empty file", 0},
        {"container cut in half", Bytes(container.begin(), container.begin() + length / 2), {},
         "truncated: bodyLength", 0},
        {"container cut by one byte", Bytes(container.begin(), container.end() - 1), {},
         "truncated: bodyLength", 0},
        {"byte after the container", concat({container, {0}}), {}, "bodyLength", 0},
        {"recordCount one too many", patched(8, 4 + 1, 4), {}, "recordCount 5", 8},
        {"inputLength one too many", patched(4, 2 * BLOCK + 1001, 4), {},
         "inputLength 117481 but the blocks hold 117480 bytes", length - 7},
        // The continuation byte is looked for at offset recordSize.
        {"record size past its stream", patched(12, firstRecordSize + 1u, 2), {},
         "is neither 0 nor 1", 12u + firstRecordSize + 1},
        {"record size short of its stream", patched(12, firstRecordSize - 1u, 2), {},
         "the record with continuation 0 is not the closing block", 12},
        {"container read as a bare chain", container, {"-bare"}, "", 0},
        {"copy from before the block", record(afterAbc().match(4, 3).endMarker().bytes(), 0), {},
         "copies from before the block's start", 2 + 6},
        {"distance 0", record(afterAbc().match(0, 3).endMarker().bytes(), 0), {}, "distance 0", 2 + 5},
        {"escape byte 2", record(StreamBuilder().escape(2).bytes(), 0), {}, "escape byte 0x02", 2 + 2},
        {"continuation byte 2", record(streamA, 2), {}, "continuation byte 0x02", 6},
        {"last continuation byte 1", record(streamA, 1), {}, "ends after a continuation byte 1", 6},
        {"short block before another", concat({record(streamA, 1), record(streamA, 0)}), {},
         "a block of 1 bytes is followed by another record", 7},
        {"byte after the last record", concat({record(streamA, 0), {0}}), {}, "1 bytes after the last record", 7},
        {"block longer than 58240 bytes", tooLong, {}, "more than 58240 bytes", 0},
    };
    const Bytes old = textBytes("an older output");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder / "bad", c.file);
        for (const bool withOld : {false, true}) {
            // The second pass plants an older output first, to check it survives the refusal.
            if (withOld) writeFile(folder / "out", old);
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"bad", "out"});
            const RunResult result = unvorlex(args);
            EXPECT_EQ(result.exitStatus, BAD);
            EXPECT_EQ(result.out, "");
            const std::string prefix = "unvorlex: bad: offset ";
            EXPECT_EQ(result.err.substr(0, prefix.size()), prefix) << result.err;
            EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
            // An offset of 0 in the table leaves the offset unchecked; only the prefix and the
            // reason must match.
            if (c.offset != 0) {
                EXPECT_EQ(result.err.substr(0, prefix.size() + std::to_string(c.offset).size() + 1),
                          prefix + std::to_string(c.offset) + ":")
                    << result.err;
            }
            // The refusal must be exactly one line.
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            if (withOld) {
                EXPECT_EQ(readFile(folder / "out"), old);
                // The listing shows that the refused run left no other file behind.
                EXPECT_EQ(entries(), (std::vector<std::string>{"bad", "good.vx", "out"}));
            } else {
                EXPECT_EQ(entries(), (std::vector<std::string>{"bad", "good.vx"}));
            }
            std::filesystem::remove(folder / "out");
        }

        // -t gives the same verdict on stdout.
        std::vector<std::string> testArgs = {"-t"};
        testArgs.insert(testArgs.end(), c.options.begin(), c.options.end());
        testArgs.push_back("bad");
        const RunResult tested = unvorlex(testArgs);
        EXPECT_EQ(tested.exitStatus, BAD);
        // Under -t the verdict goes to stdout without the "unvorlex: " prefix.
        EXPECT_EQ(tested.out.substr(0, 12), "bad: offset ") << tested.out;
        EXPECT_NE(tested.out.find(c.reason), std::string::npos) << tested.out;
        EXPECT_EQ(tested.err, "");
    }
}

TEST_F(UnvorlexCli, TestModePrintsOneLinePerFileAndFailsIfAnyFails) {
    // a.vx is a container and b.vx a bare chain, so one -t run reports both forms.
    compress(textLike(70000, 9), false, "a.vx");
    compress(textLike(500, 10), true, "b.vx");
    writeFile(folder / "junk", textBytes("not a vorlex file"));
    RunResult result = unvorlex({"-t", "a.vx", "b.vx"});
    EXPECT_EQ(result.exitStatus, OK);
    EXPECT_EQ(result.out, "a.vx: ok, container, 70000 bytes\nb.vx: ok, bare chain, 500 bytes\n");

    // A missing or bad file fails the run but does not stop the files after it from being checked.
    result = unvorlex({"-t", "a.vx", "missing", "junk", "b.vx"});
    EXPECT_EQ(result.exitStatus, BAD);
    EXPECT_EQ(result.out,
              "a.vx: ok, container, 70000 bytes\n"
              "missing: No such file or directory\n"
              "junk: offset 0: truncated: record of size 28526 and its continuation byte do not fit\n"
              "b.vx: ok, bare chain, 500 bytes\n");
    EXPECT_EQ(result.err, "");

    // With -bare every file is read as a bare chain.
    result = unvorlex({"-t", "-bare", "b.vx", "a.vx"});
    EXPECT_EQ(result.exitStatus, BAD);
    EXPECT_EQ(result.out.substr(0, 36), "b.vx: ok, bare chain, 500 bytes\na.vx");
    // -t creates no files.
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.vx", "b.vx", "junk"}));
}

// The output is never the input, by any name, and failing to open either
// file is reported with the system's reason.
TEST_F(UnvorlexCli, RefusesToWriteOverItsInputAndReportsOpenFailures) {
    compress(textLike(5000, 11), false, "in.vx");
    const Bytes packed = readFile(folder / "in.vx");
    // The symlink and the hard link name the input under other paths. The refusal must see through
    // both, as well as through "./in.vx".
    std::filesystem::create_symlink("in.vx", folder / "link.vx");
    std::filesystem::create_hard_link(folder / "in.vx", folder / "hard.vx");
    for (const char* output : {"in.vx", "./in.vx", "link.vx", "hard.vx"}) {
        SCOPED_TRACE(output);
        const RunResult result = unvorlex({"in.vx", output});
        EXPECT_EQ(result.exitStatus, BAD);
        EXPECT_EQ(result.err, std::string("unvorlex: ") + output +
                                  ": is the input file itself; refusing to overwrite it\n");
        EXPECT_EQ(readFile(folder / "in.vx"), packed);
    }
    RunResult result = unvorlex({"missing.vx", "out"});
    EXPECT_EQ(result.exitStatus, BAD);
    EXPECT_EQ(result.err, "unvorlex: missing.vx: No such file or directory\n");
    // An empty output name is refused with the system's reason, like a path through folders that
    // do not exist.
    for (const std::string output : {"no/such/folder/out", ""}) {
        result = unvorlex({"in.vx", output});
        EXPECT_EQ(result.exitStatus, BAD);
        EXPECT_EQ(result.err, "unvorlex: " + output + ": No such file or directory\n");
    }
    result = unvorlex({".", "out"});
    EXPECT_EQ(result.exitStatus, BAD);
    EXPECT_EQ(result.err, "unvorlex: .: is a directory\n");
    // None of the refused runs created an output.
    EXPECT_EQ(entries(), (std::vector<std::string>{"hard.vx", "in.vx", "link.vx"}));
}

// A write that fails (a file-size limit, a full device) ends the run with
// status 1 and the reason, and an old output stays as it was.
TEST_F(UnvorlexCli, AFailedWriteKeepsTheOldOutput) {
    compress(textLike(300000, 13), false, "in.vx");
    const Bytes old = textBytes("the old output");
    writeFile(folder / "out", old);
    RunOptions limited = inFolder();
    // A 100 KiB file-size limit is well below the 300000 bytes the input decodes to, so the write
    // fails partway through.
    limited.fileSizeLimit = 100 * 1024;
    RunResult result = runProgram(UNVORLEX_PATH, {"in.vx", "out"}, limited);
    EXPECT_EQ(result.exitStatus, BAD);
    EXPECT_EQ(result.err, "unvorlex: out: write failed: File too large\n");
    // The refused run must not have replaced the old output, and the listing shows no leftover
    // file beside it.
    EXPECT_EQ(readFile(folder / "out"), old);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.vx", "out"}));

    // Both lines name the output: the failure, then what was left of it.
    result = unvorlex({"in.vx", "/dev/full"});
    EXPECT_EQ(result.exitStatus, BAD);
    EXPECT_EQ(result.err, "unvorlex: /dev/full: write failed: No space left on device\n"
                          "unvorlex: /dev/full: not a regular file, so it was written in place;"
                          " what reached it stays there\n");
}

// Standard output that cannot be written fails the run, with the reason,
// whatever was written there: the decoded bytes, the test lines, the help.
TEST_F(UnvorlexCli, StandardOutputThatCannotBeWrittenIsAFailure) {
    compress(textLike(5000, 11), false, "in.vx");
    const std::string full = "unvorlex: standard output: write failed: No space left on device\n";
    for (const char* args : {"in.vx -", "-t in.vx", "-t in.vx in.vx", "--help", "--version"}) {
        SCOPED_TRACE(args);
        // The shell redirects stdout to /dev/full. `exec` makes the exit status and stderr those
        // of unvorlex itself.
        const RunResult result = runProgram("/bin/sh", {"-c", std::string("exec ") + UNVORLEX_PATH + " " + args +
                                                                 " >/dev/full"}, inFolder());
        EXPECT_EQ(result.exitStatus, BAD);
        EXPECT_EQ(result.err, full);
    }
}

TEST_F(UnvorlexCli, UsageErrorsEndWithStatus2AndTouchNothing) {
    compress({0x41}, false, "in.vx");
    // Missing or extra operands, unknown options, -t with no file, and "-" as the input are each
    // usage errors.
    const std::vector<std::vector<std::string>> refused = {
        {}, {"in.vx"}, {"in.vx", "out", "more"}, {"-x", "in.vx", "out"}, {"--bare", "in.vx", "out"},
        {"-t"}, {"-t", "-bare"}, {"-", "out"}, {"-t", "-"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(testing::PrintToString(args));
        const RunResult result = unvorlex(args);
        EXPECT_EQ(result.exitStatus, USAGE);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("Usage: unvorlex [-bare] INPUT OUTPUT\n"), std::string::npos) << result.err;
        EXPECT_EQ(entries(), std::vector<std::string>{"in.vx"});
    }

    RunResult result = unvorlex({"--help"});
    EXPECT_EQ(result.exitStatus, OK);
    // --help prints the same usage line on stdout and exits with 0.
    EXPECT_EQ(result.out.substr(0, 37), "Usage: unvorlex [-bare] INPUT OUTPUT\n");
    EXPECT_NE(result.out.find("Exit status: 0"), std::string::npos);
    result = unvorlex({"--version"});
    EXPECT_EQ(result.exitStatus, OK);
    EXPECT_EQ(result.out.substr(0, 9), "unvorlex ");
    EXPECT_EQ(result.out.back(), '\n');

    // After -- a name that looks like an option is a file name.
    std::filesystem::copy_file(folder / "in.vx", folder / "-bare");
    // "--" ends the options, so "-bare" is the input and "-t" the output file.
    result = unvorlex({"--", "-bare", "-t"});
    EXPECT_EQ(result.exitStatus, OK) << result.err;
    EXPECT_EQ(readFile(folder / "-t"), Bytes{0x41});
}

// The progress line is for terminals only: with standard error on a pipe a
// large run prints nothing at all, and standard output stays as it was.
TEST_F(UnvorlexCli, LargeRunsPrintNothingWhenStderrIsNotATerminal) {
    // The longer timeout is set before any run, since inFolder() copies it when each run starts.
    timeout = std::chrono::seconds(600);
    Bytes input;
    const Bytes text = textLike(1 << 20, 12);
    // Forty copies of 1 MiB give 41943040 bytes, the length the -t line reports below.
    for (int i = 0; i < 40; ++i) input.insert(input.end(), text.begin(), text.end());
    writeFile(folder / "big", input);
    RunResult result = vorlex({"big", "big.vx"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    result = unvorlex({"big.vx", "big.out"});
    EXPECT_EQ(result.exitStatus, OK);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(readFile(folder / "big.out") == input);
    result = unvorlex({"-t", "big.vx"});
    EXPECT_EQ(result.out, "big.vx: ok, container, 41943040 bytes\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace
