// End-to-end runs of the built vorlex that fail, are interrupted or killed:
// afterwards every name holds what it held before (or, for an output written
// in place, nothing), byte for byte, and no temporary file is left.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/run_program.h"
#include "common/small_tmpfs.h"
#include "common/started_program.h"
#include "common/folder_listing.h"
#include "common/temp_folder.h"
#include "test_inputs.h"

namespace {

using testing_support::readFile;
using testing_support::sortedNames;
using testing_support::RunOptions;
using testing_support::SmallTmpfs;
using testing_support::StartedProgram;
using testing_support::StartOptions;
using testing_support::TempFolder;
using testing_support::writeFile;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr int COMPLETED = 1;
constexpr int FAILED = 255;  // the program ends with -1
const Bytes OLD = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'};
// Large enough that a run takes a while and its output fills a small disk.
// Random bytes are vorlex's fastest input (its stretches of literals): 16
// MiB, so that a run is still reading when the test acts at MID_RUN.
const Bytes& bigInput() {
    static const Bytes bytes = vorlex::test::randomBytes(16 << 20, 256, 21);
    return bytes;
}
// For runs that are not stopped at a chosen point: half as long, which
// matters under the sanitizers.
const Bytes& mediumInput() {
    static const Bytes bytes = vorlex::test::randomBytes(2 << 20, 256, 23);
    return bytes;
}
// A quarter of the input read: the run is under way, and more output has
// been written than the program buffers, so an in-place output holds part
// of it.
constexpr long long MID_RUN = 1 << 20;

// What is under the output name before the run. The output is "o/out".
enum class Existing { Nothing, OldOutput, SymbolicLink, HardLink };

void prepare(const std::string& outputs, Existing existing) {
    switch (existing) {
        case Existing::Nothing: break;
        case Existing::OldOutput: writeFile(outputs + "/out", OLD); break;
        case Existing::SymbolicLink:
            writeFile(outputs + "/target", OLD);
            fs::create_symlink("target", outputs + "/out");
            break;
        case Existing::HardLink:
            writeFile(outputs + "/out", OLD);
            fs::create_hard_link(outputs + "/out", outputs + "/other");
            break;
    }
}

// Checks every name in the outputs folder after a failed run: as before,
// except that a hard-linked output, written in place, is empty.
void expectAsBefore(const std::string& outputs, Existing existing, const std::string& label) {
    switch (existing) {
        case Existing::Nothing:
            EXPECT_EQ(sortedNames(outputs), std::vector<std::string>{}) << label;
            break;
        case Existing::OldOutput:
            EXPECT_EQ(sortedNames(outputs), std::vector<std::string>{"out"}) << label;
            EXPECT_EQ(readFile(outputs + "/out"), OLD) << label;
            break;
        case Existing::SymbolicLink:
            EXPECT_EQ(sortedNames(outputs), (std::vector<std::string>{"out", "target"})) << label;
            EXPECT_TRUE(fs::is_symlink(outputs + "/out")) << label;
            EXPECT_EQ(readFile(outputs + "/target"), OLD) << label;
            break;
        case Existing::HardLink:
            EXPECT_EQ(sortedNames(outputs), (std::vector<std::string>{"other", "out"})) << label;
            EXPECT_EQ(readFile(outputs + "/out"), Bytes{}) << label;
            EXPECT_EQ(readFile(outputs + "/other"), Bytes{}) << label;
            break;
    }
}

enum class Cause { FileSizeLimit, FullDisk, ShrinkingInput, Interrupt, Terminate, HangUp };

const char* nameOf(Cause cause) {
    switch (cause) {
        case Cause::FileSizeLimit: return "file-size limit";
        case Cause::FullDisk: return "full disk";
        case Cause::ShrinkingInput: return "shrinking input";
        case Cause::Interrupt: return "SIGINT";
        case Cause::Terminate: return "SIGTERM";
        case Cause::HangUp: return "SIGHUP";
    }
    return "";
}

int signalOf(Cause cause) {
    switch (cause) {
        case Cause::Interrupt: return SIGINT;
        case Cause::Terminate: return SIGTERM;
        case Cause::HangUp: return SIGHUP;
        default: return 0;
    }
}

TEST(VorlexInterruption, AFailedOrInterruptedRunLeavesEveryNameAsItWas) {
    bool diskSkipped = false;
    for (const Cause cause : {Cause::FileSizeLimit, Cause::FullDisk, Cause::ShrinkingInput, Cause::Interrupt,
                              Cause::Terminate, Cause::HangUp}) {
        for (const Existing existing :
             {Existing::Nothing, Existing::OldOutput, Existing::SymbolicLink, Existing::HardLink}) {
            for (const char* form : {"", "-bare"}) {
                // The form only changes the header and the last patch, which
                // a run stopped midway never reaches: one form is enough there.
                const bool midway = cause != Cause::FileSizeLimit && cause != Cause::FullDisk;
                if (midway && *form != '\0') continue;
                const std::string label = std::string(nameOf(cause)) + ", existing " +
                                          std::to_string(static_cast<int>(existing)) + " " + form;
                TempFolder folder;
                writeFile(folder / "in", bigInput());
                const std::string outputs = folder / "o";
                fs::create_directory(outputs);
                std::optional<SmallTmpfs> disk;
                if (cause == Cause::FullDisk) {
                    disk.emplace(outputs, "512k");
                    if (!disk->mounted()) {
                        diskSkipped = true;
                        continue;
                    }
                }
                prepare(outputs, existing);
                std::vector<std::string> args = {"in", "o/out"};
                if (*form != '\0') args.push_back(form);

                if (cause == Cause::FileSizeLimit || cause == Cause::FullDisk) {
                    RunOptions options;
                    options.workingDirectory = folder.path().string();
                    if (cause == Cause::FileSizeLimit) options.fileSizeLimit = 150000;
                    const auto result = testing_support::runProgram(VORLEX_PATH, args, options);
                    EXPECT_EQ(result.exitStatus, FAILED) << label;
                    EXPECT_EQ(result.out, "") << label;
                    EXPECT_NE(result.err.find("vorlex: o/out: write failed: "), std::string::npos)
                        << label << ": " << result.err;
                    // An output written in place says what was left of it.
                    EXPECT_EQ(result.err.find("emptied") != std::string::npos, existing == Existing::HardLink)
                        << label << ": " << result.err;
                } else {
                    StartOptions options;
                    options.workingDirectory = folder.path().string();
                    StartedProgram run(VORLEX_PATH, args, options);
                    ASSERT_TRUE(run.waitUntilRead(folder / "in", MID_RUN)) << label;
                    if (cause == Cause::ShrinkingInput) {
                        ASSERT_EQ(truncate((folder / "in").c_str(), 0), 0);
                    } else {
                        run.send(signalOf(cause));
                    }
                    const auto ending = run.wait();
                    if (cause == Cause::ShrinkingInput) {
                        EXPECT_EQ(ending.exitStatus, FAILED) << label;
                    } else {
                        EXPECT_EQ(ending.signal, signalOf(cause)) << label << " exit " << ending.exitStatus;
                    }
                }
                expectAsBefore(outputs, existing, label);
            }
        }
    }
    if (diskSkipped) std::printf("note: no tmpfs could be mounted here; the full-disk rows were skipped\n");
}

TEST(VorlexInterruption, SigkillLeavesTheOldFileOrTheCompleteNewOne) {
    TempFolder folder;
    writeFile(folder / "in", mediumInput());
    RunOptions inFolder;
    inFolder.workingDirectory = folder.path().string();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(testing_support::runProgram(VORLEX_PATH, {"in", "reference"}, inFolder).exitStatus, COMPLETED);
    const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const Bytes reference = readFile(folder / "reference");

    std::mt19937 random(1234);
    std::uniform_int_distribution<long long> moment(0, runTime.count() * 5 / 4);
    int killedWhileRunning = 0;
    int oldOutputs = 0;
    int newOutputs = 0;
    int noOutputs = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const bool hadOld = attempt % 2 == 0;
        std::filesystem::remove(folder / "out");
        if (hadOld) writeFile(folder / "out", OLD);
        StartOptions options;
        options.workingDirectory = folder.path().string();
        StartedProgram run(VORLEX_PATH, {"in", "out"}, options);
        usleep(static_cast<useconds_t>(moment(random)));
        run.send(SIGKILL);
        const auto ending = run.wait();
        if (ending.signal == SIGKILL) ++killedWhileRunning;

        const std::string label = "attempt " + std::to_string(attempt);
        if (fs::exists(folder / "out")) {
            const Bytes now = readFile(folder / "out");
            EXPECT_TRUE(now == reference || (hadOld && now == OLD)) << label << ": " << now.size() << " bytes";
            ++(now == reference ? newOutputs : oldOutputs);
        } else {
            ++noOutputs;
        }
        // Only a named temporary file may be left, and only by a kill in the
        // instant between naming the finished file and renaming it.
        for (const std::string& name : sortedNames(folder.path())) {
            if (name == "in" || name == "out" || name == "reference") continue;
            EXPECT_EQ(name.rfind(".tmp-", 0), 0u) << label << ": " << name;
            fs::remove(folder / name);
        }
    }
    std::printf("16 runs: %d killed while running; afterwards %d old outputs, %d new ones, %d without output\n",
                killedWhileRunning, oldOutputs, newOutputs, noOutputs);
    EXPECT_GT(killedWhileRunning, 0) << "every run ended before its kill; the moments were too late";
}

TEST(VorlexInterruption, AnIgnoredHangUpDoesNotStopTheRun) {
    TempFolder folder;
    writeFile(folder / "in", mediumInput());
    RunOptions inFolder;
    inFolder.workingDirectory = folder.path().string();
    ASSERT_EQ(testing_support::runProgram(VORLEX_PATH, {"in", "reference"}, inFolder).exitStatus, COMPLETED);

    StartOptions options;
    options.workingDirectory = folder.path().string();
    options.ignoredSignals = {SIGHUP};
    StartedProgram run(VORLEX_PATH, {"in", "out"}, options);
    ASSERT_TRUE(run.waitUntilRead(folder / "in", MID_RUN));
    run.send(SIGHUP);
    const auto ending = run.wait();
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.exitStatus, COMPLETED);
    EXPECT_EQ(readFile(folder / "out"), readFile(folder / "reference"));
}

TEST(VorlexInterruption, InputsThatDeliverMoreThanTheirSizeAreRefused) {
    TempFolder folder;
    writeFile(folder / "out", OLD);
    RunOptions inFolder;
    inFolder.workingDirectory = folder.path().string();
    for (const std::string input : {"/proc/cpuinfo", "/proc/self/status", "/dev/zero", "/dev/urandom"}) {
        if (access(input.c_str(), R_OK) != 0) continue;
        for (const std::string output : {"out", "fresh"}) {
            const auto result = testing_support::runProgram(VORLEX_PATH, {input, output}, inFolder);
            EXPECT_EQ(result.exitStatus, FAILED) << input;
            EXPECT_EQ(result.out, "") << input;
            EXPECT_EQ(result.err.rfind("vorlex: " + input + ": ", 0), 0u) << result.err;
            EXPECT_EQ(sortedNames(folder.path()), std::vector<std::string>{"out"}) << input;
            EXPECT_EQ(readFile(folder / "out"), OLD) << input;
        }
    }
}

TEST(VorlexInterruption, OutputsAsAnUnprivilegedUserSeesThem) {
    if (!testing_support::canRunUnprivileged(VORLEX_PATH)) {
        GTEST_SKIP() << "running as root, and the program cannot be run as an unprivileged user here";
    }
    TempFolder folder;
    fs::permissions(folder.path(), fs::perms(0777));
    writeFile(folder / "in", vorlex::test::randomBytes(300000, 256, 22));
    RunOptions inFolder;
    inFolder.workingDirectory = folder.path().string();
    ASSERT_EQ(testing_support::runProgram(VORLEX_PATH, {"in", "reference"}, inFolder).exitStatus, COMPLETED);
    const Bytes reference = readFile(folder / "reference");

    // A file the user may not write: the open decides, as for plain writing.
    writeFile(folder / "readonly", OLD);
    fs::permissions(folder / "readonly", fs::perms(0444));
    auto result = testing_support::runProgramUnprivileged(VORLEX_PATH, {"in", "readonly"}, inFolder);
    EXPECT_EQ(result.exitStatus, FAILED);
    EXPECT_EQ(result.out, "Can not create file: readonly");
    EXPECT_EQ(result.err, "vorlex: readonly: Permission denied\n");
    EXPECT_EQ(readFile(folder / "readonly"), OLD);

    // A writable file in a folder that takes no new file is written in
    // place: it works, and a failure empties it and says so.
    fs::create_directory(folder / "locked");
    writeFile(folder / "locked/open", OLD);
    fs::permissions(folder / "locked/open", fs::perms(0666));
    fs::permissions(folder / "locked", fs::perms(0555));
    RunOptions limited = inFolder;
    limited.fileSizeLimit = 100000;
    result = testing_support::runProgramUnprivileged(VORLEX_PATH, {"in", "locked/open"}, limited);
    EXPECT_EQ(result.exitStatus, FAILED);
    EXPECT_NE(result.err.find("vorlex: locked/open: emptied"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(folder / "locked/open"), Bytes{});
    EXPECT_EQ(sortedNames(folder / "locked"), std::vector<std::string>{"open"});

    result = testing_support::runProgramUnprivileged(VORLEX_PATH, {"in", "locked/open"}, inFolder);
    EXPECT_EQ(result.exitStatus, COMPLETED) << result.err;
    EXPECT_EQ(readFile(folder / "locked/open"), reference);
    EXPECT_EQ(sortedNames(folder / "locked"), std::vector<std::string>{"open"});

    // Another user's writable file in a sticky folder (such as /tmp) may be
    // written but not replaced: it is written in place.
    fs::create_directory(folder / "sticky");
    fs::permissions(folder / "sticky", fs::perms(01777));
    writeFile(folder / "sticky/shared", OLD);
    fs::permissions(folder / "sticky/shared", fs::perms(0666));
    result = testing_support::runProgramUnprivileged(VORLEX_PATH, {"in", "sticky/shared"}, inFolder);
    EXPECT_EQ(result.exitStatus, COMPLETED) << result.err;
    EXPECT_EQ(readFile(folder / "sticky/shared"), reference);
    EXPECT_EQ(sortedNames(folder / "sticky"), std::vector<std::string>{"shared"});

    // A new output in that folder cannot be created.
    result = testing_support::runProgramUnprivileged(VORLEX_PATH, {"in", "locked/new"}, inFolder);
    EXPECT_EQ(result.exitStatus, FAILED);
    EXPECT_EQ(result.out, "Can not create file: locked/new");
    EXPECT_EQ(result.err, "vorlex: locked/new: Permission denied\n");
    fs::permissions(folder / "locked", fs::perms(0755));
}

}  // namespace
