// End-to-end runs of the built vorlex in a temporary folder: arguments,
// messages, exit statuses, and which files are created, left alone or removed.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/folder_listing.h"
#include "common/run_program.h"
#include "common/temp_folder.h"
#include "test_inputs.h"

namespace {

using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::runProgram;
using testing_support::TempFolder;
using testing_support::writeFile;
using vorlex::test::randomBytes;

// A completed run ends with status 1, not 0; status 0 is what refused arguments give (see the
// usage test).
constexpr int COMPLETED = 1;
// The exit status keeps only the low 8 bits, so an exit with -1 reads back as 255.
constexpr int FAILED = 255;  // the program ends with -1
// Printed on standard output, with its newline, for every argument list the program refuses.
const std::string USAGE = "Usage: VORLEX input.ext output.ext [-bare]\n";

// Expected output for the one-byte input {0x41} in the default form; the replace test and the
// "-bare as output name" test compare against it too.
const std::vector<std::uint8_t> ONE_A_CONTAINER = {
    0x16, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x06, 0, 0, 0x06, 0x41, 0, 0x01,
    0x06, 0, 0, 0x06, 0, 0, 0};
// Expected output for the same one-byte input with the "-bare" flag.
const std::vector<std::uint8_t> ONE_A_BARE = {0x06, 0, 0, 0x06, 0x41, 0, 0};

// Without options the program runs in the test's own working directory, so tests pass inFolder()
// to make relative names such as "in" resolve in the temporary folder.
testing_support::RunResult vorlex(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return runProgram(VORLEX_PATH, args, options);
}

// Each test gets a fresh temporary folder, so the entry listing is exact and no test sees
// another's files.
class VorlexCli : public ::testing::Test {
protected:
    TempFolder folder;
    RunOptions inFolder() const {
        RunOptions options;
        options.workingDirectory = folder.path().string();
        return options;
    }
    // Sorted names in the folder; comparing them shows that a run created or removed nothing.
    std::vector<std::string> entries() const { return testing_support::sortedNames(folder.path()); }
};

TEST_F(VorlexCli, RefusedArgumentsPrintUsageAndTouchNothing) {
    writeFile(folder / "in", {0x41});
    // The flag matches only exactly, case included, and only as the third argument; an empty third
    // argument or a fourth argument is refused too.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"in"},
        {"in", "out", "-BARE"},
        {"in", "out", "-bare2"},
        {"in", "out", "-b"},
        {"in", "out", ""},
        {"-bare", "in", "out"},
        {"in", "-bare", "out"},
        {"in", "out", "-bare", "more"},
    };
    for (const auto& args : refused) {
        const auto result = vorlex(args, inFolder());
        EXPECT_EQ(result.exitStatus, 0) << testing::PrintToString(args);
        EXPECT_EQ(result.out, USAGE) << testing::PrintToString(args);
        EXPECT_EQ(result.err, "");
        // Only "in" remains, so no refused run created "out" or anything else.
        EXPECT_EQ(entries(), std::vector<std::string>{"in"}) << testing::PrintToString(args);
    }
}

TEST_F(VorlexCli, WritesContainerAndBareChain) {
    writeFile(folder / "in", {0x41});
    auto result = vorlex({"in", "out"}, inFolder());
    EXPECT_EQ(result.exitStatus, COMPLETED);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(folder / "out"), ONE_A_CONTAINER);

    result = vorlex({"in", "chain", "-bare"}, inFolder());
    EXPECT_EQ(result.exitStatus, COMPLETED);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(readFile(folder / "chain"), ONE_A_BARE);
}

// Only the third position is read as the flag, so "-bare" here is just the name of the output
// file.
TEST_F(VorlexCli, BareAsSecondArgumentIsAnOutputName) {
    writeFile(folder / "in", {0x41});
    const auto result = vorlex({"in", "-bare"}, inFolder());
    EXPECT_EQ(result.exitStatus, COMPLETED);
    EXPECT_EQ(readFile(folder / "-bare"), ONE_A_CONTAINER);
}

TEST_F(VorlexCli, ExistingOutputIsReplaced) {
    writeFile(folder / "in", {0x41});
    // The old file is much longer than the new output, so this checks that it is truncated, not
    // just overwritten from the start.
    writeFile(folder / "out", randomBytes(100000, 256, 1));
    EXPECT_EQ(vorlex({"in", "out"}, inFolder()).exitStatus, COMPLETED);
    EXPECT_EQ(readFile(folder / "out"), ONE_A_CONTAINER);
}

TEST_F(VorlexCli, EmptyInputs) {
    writeFile(folder / "empty", {});
    EXPECT_EQ(vorlex({"empty", "c"}, inFolder()).exitStatus, COMPLETED);
    // Even an empty input gives a full container with its header.
    EXPECT_EQ(readFile(folder / "c"),
              (std::vector<std::uint8_t>{0x0F, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 6, 0, 0, 0}));
    EXPECT_EQ(vorlex({"empty", "b", "-bare"}, inFolder()).exitStatus, COMPLETED);
    // The bare form of an empty input is a single zero byte.
    EXPECT_EQ(readFile(folder / "b"), std::vector<std::uint8_t>{0});
    // A seekable device works like an empty file.
    EXPECT_EQ(vorlex({"/dev/null", "n"}, inFolder()).exitStatus, COMPLETED);
    // The device's output must match the empty file's byte for byte.
    EXPECT_EQ(readFile(folder / "n"), readFile(folder / "c"));
}

TEST_F(VorlexCli, MissingInput) {
    writeFile(folder / "out", {1, 2, 3});
    const auto result = vorlex({"no such input", "out"}, inFolder());
    EXPECT_EQ(result.exitStatus, FAILED);
    // The standard-output message has no trailing newline; the reason with its system error text
    // goes to standard error.
    EXPECT_EQ(result.out, "Can not open file: no such input");
    EXPECT_EQ(result.err, "vorlex: no such input: No such file or directory\n");
    // The output is neither created nor truncated.
    EXPECT_EQ(readFile(folder / "out"), (std::vector<std::uint8_t>{1, 2, 3}));
    // The input is opened before the output, so a failed input open leaves no new file behind.
    EXPECT_EQ(vorlex({"no such input", "fresh"}, inFolder()).exitStatus, FAILED);
    EXPECT_FALSE(std::filesystem::exists(folder / "fresh"));
}

TEST_F(VorlexCli, OutputInMissingFolder) {
    writeFile(folder / "in", {0x41});
    // An empty name names no file either, as the system's open says.
    for (const std::string output : {"nowhere/out", ""}) {
        const auto result = vorlex({"in", output}, inFolder());
        EXPECT_EQ(result.exitStatus, FAILED);
        EXPECT_EQ(result.out, "Can not create file: " + output);
        EXPECT_EQ(result.err, "vorlex: " + output + ": No such file or directory\n");
        // The folder must still hold only "in", so nothing was created anywhere.
        EXPECT_EQ(entries(), std::vector<std::string>{"in"});
    }
}

// Standard output that cannot be written (here /dev/full): a line on stderr
// with the reason, and the status stays the one the run would have had.
TEST_F(VorlexCli, StandardOutputThatCannotBeWrittenIsToldOnStderr) {
    writeFile(folder / "in", {0x41});
    // This line appears only in the cases where the program had something to print on standard
    // output.
    const std::string full = "vorlex: standard output: write failed: No space left on device\n";
    const struct {
        std::string args;
        int exitStatus;
        std::string err;
    } cases[] = {
        {"", 0, full},
        {"in out -BARE", 0, full},
        {"missing out", FAILED, full + "vorlex: missing: No such file or directory\n"},
        {"in nowhere/out", FAILED, full + "vorlex: nowhere/out: No such file or directory\n"},
        {"in out", COMPLETED, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The shell's exec replaces the shell with the program, so the status and the stderr seen
        // are the program's own, with standard output bound to /dev/full.
        const auto result = runProgram("/bin/sh", {"-c", std::string("exec ") + VORLEX_PATH + " " + c.args +
                                                             " >/dev/full"}, inFolder());
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.err, c.err);
    }
}

// The refusals the format cannot express: each is one line on standard error,
// status -1, and no output left that looks like a result.
struct Refusal {
    // Names the case in failure messages.
    std::string name;
    std::vector<std::string> args;
    // A substring that the single line on standard error must contain.
    std::string mentions;
};

TEST_F(VorlexCli, RefusesWhatItCannotHandleBeforeTouchingTheOutput) {
    const std::vector<std::uint8_t> original = randomBytes(70000, 256, 2);
    writeFile(folder / "in", original);
    std::filesystem::create_symlink("in", folder / "link");
    std::filesystem::create_hard_link(folder / "in", folder / "hard");
    std::filesystem::create_directory(folder / "dir");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    const std::vector<Refusal> refusals = {
        {"same file", {"in", "in"}, "in"},
        {"same file through a link", {"in", "link"}, "link"},
        {"same file through a hard link", {"hard", "in"}, "in"},
        {"input is a directory", {"dir", "out"}, "dir"},
        {"input is a pipe", {"fifo", "out"}, "fifo"},
        {"output is a pipe", {"in", "fifo"}, "fifo"},
        {"same file, bare", {"in", "in", "-bare"}, "in"},
    };
    for (const Refusal& refusal : refusals) {
        RunOptions options = inFolder();
        // Opening a FIFO blocks until its other end is opened, so a run that tried to open the
        // pipe would hang; the timeout turns that hang into a timedOut failure.
        options.timeout = std::chrono::seconds(20);
        const auto result = vorlex(refusal.args, options);
        EXPECT_FALSE(result.timedOut) << refusal.name;
        EXPECT_EQ(result.exitStatus, FAILED) << refusal.name;
        EXPECT_EQ(result.out, "") << refusal.name;
        EXPECT_NE(result.err.find(refusal.mentions), std::string::npos) << refusal.name << ": " << result.err;
        // Exactly one newline means exactly one line of error.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << refusal.name;
        // The input stays untouched, even in the cases where input and output name the same file.
        EXPECT_EQ(readFile(folder / "in"), original) << refusal.name;
        EXPECT_FALSE(std::filesystem::exists(folder / "out")) << refusal.name;
    }
}

TEST_F(VorlexCli, RefusesInputsOfTwoGibibytesBeforeCreatingTheOutput) {
    const std::string big = folder / "big";
    {
        std::FILE* file = std::fopen(big.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // 1 << 31 is 2147483648 bytes, exactly 2 GiB, the smallest size refused here.
        ASSERT_EQ(ftruncate(fileno(file), off_t{1} << 31), 0);  // sparse: takes no space
        std::fclose(file);
    }
    writeFile(folder / "kept", {7, 7, 7});
    // "kept" already exists, so this checks that the refusal comes before any truncation.
    for (const std::string output : {"out", "kept"}) {
        const auto result = vorlex({"big", output}, inFolder());
        EXPECT_EQ(result.exitStatus, FAILED);
        EXPECT_NE(result.err.find("big"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "out"));
    EXPECT_EQ(readFile(folder / "kept"), (std::vector<std::uint8_t>{7, 7, 7}));
}

TEST_F(VorlexCli, FullDeviceIsReportedAndNotRemoved) {
    writeFile(folder / "in", randomBytes(200000, 256, 3));
    for (const char* form : {"", "-bare"}) {
        std::vector<std::string> args = {"in", "/dev/full"};
        // An empty form means the run gets no flag.
        if (*form != '\0') args.push_back(form);
        const auto result = vorlex(args, inFolder());
        EXPECT_EQ(result.exitStatus, FAILED) << form;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("/dev/full"), std::string::npos) << result.err;
    }
    // The program must not remove the device after the failed write: it is still a character
    // device.
    struct stat info {};
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(VorlexCli, WriteFailureRemovesThePartialOutput) {
    writeFile(folder / "in", randomBytes(300000, 256, 4));
    // Cut points: inside the header, inside the first record, inside a later
    // record, and at the closing block / final patch.
    for (const rlim_t limit : {rlim_t{5}, rlim_t{1000}, rlim_t{150000}, rlim_t{337000}}) {
        for (const char* form : {"", "-bare"}) {
            std::vector<std::string> args = {"in", "out"};
            if (*form != '\0') args.push_back(form);
            RunOptions options = inFolder();
            // The size limit makes writes past this many bytes fail, so each limit cuts the output
            // at a different stage.
            options.fileSizeLimit = limit;
            const auto result = vorlex(args, options);
            // Signal 0: the run ends by its own exit and is not ended by a signal when it passes
            // the limit.
            EXPECT_EQ(result.signal, 0) << limit;
            EXPECT_EQ(result.exitStatus, FAILED) << limit << form;
            EXPECT_NE(result.err.find("out"), std::string::npos) << result.err;
            // The partial output is removed in both forms and at every cut point.
            EXPECT_FALSE(std::filesystem::exists(folder / "out")) << limit << form;
        }
    }
}

TEST_F(VorlexCli, PermissionsAreTheOpenFailures) {
    // As root the permission checks would not apply, so the test needs a way to run the program as
    // another user.
    if (!testing_support::canRunUnprivileged(VORLEX_PATH)) {
        GTEST_SKIP() << "running as root, and the program cannot be run as an unprivileged user here";
    }
    // The unprivileged user must be able to create files in the folder itself.
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0777));
    writeFile(folder / "secret", {0x41});
    // No permission bits: the file cannot be read by the unprivileged user.
    std::filesystem::permissions(folder / "secret", std::filesystem::perms::none);
    writeFile(folder / "in", {0x41});
    std::filesystem::create_directory(folder / "locked");
    // Readable and searchable but not writable, so no new entry can be created in it.
    std::filesystem::permissions(folder / "locked", std::filesystem::perms(0555));

    auto result = testing_support::runProgramUnprivileged(VORLEX_PATH, {"secret", "out"}, inFolder());
    EXPECT_EQ(result.exitStatus, FAILED);
    EXPECT_EQ(result.out, "Can not open file: secret");
    EXPECT_EQ(result.err, "vorlex: secret: Permission denied\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "out"));

    result = testing_support::runProgramUnprivileged(VORLEX_PATH, {"in", "locked/out"}, inFolder());
    EXPECT_EQ(result.exitStatus, FAILED);
    EXPECT_EQ(result.out, "Can not create file: locked/out");
    EXPECT_EQ(result.err, "vorlex: locked/out: Permission denied\n");
    // The failed create left no file in the locked folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "locked"));
}

TEST_F(VorlexCli, InputShorterThanItsMeasuredLengthIsAnError) {
    // Some kernel files report a length larger than what a read delivers.
    const std::string shrinking = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat info {};
    if (stat(shrinking.c_str(), &info) != 0 || info.st_size <= 0 ||
        readFile(shrinking).size() >= static_cast<std::size_t>(info.st_size)) {
        GTEST_SKIP() << "no file here reports more bytes than it delivers";
    }
    const auto result = vorlex({shrinking, "out"}, inFolder());
    EXPECT_EQ(result.exitStatus, FAILED);
    EXPECT_NE(result.err.find(shrinking), std::string::npos) << result.err;
    // A short read is an error, and the output is not left behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "out"));
}

}  // namespace
