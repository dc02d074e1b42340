// Interruptions: kill -9 at any moment of a large pack leaves the archive as
// before (once the next run has rolled back what the journal says) or as
// after the whole pack, and the next run ends as a clean one would; Ctrl-C
// (a real SIGINT) ends the run by that signal with the archive whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/started_program.h"
#include "datpack/datpack_support.h"

namespace datpack_test {
namespace {

using testing_support::StartedProgram;

// A pack large enough to be caught halfway: files of 1 MiB onto an archive
// that holds one entry already.
struct LargePack {
    TempFolder folder;
    std::vector<std::string> files;
    ArchiveBytes start;
    ArchiveBytes after;

    explicit LargePack(int count) {
        std::filesystem::create_directories(folder / "src");
        for (int i = 0; i < count; ++i) {
            files.push_back(folder / ("src/part" + std::to_string(i) + ".bin"));
            writeFile(files.back(), sampleBytes(1 << 20, static_cast<unsigned>(i)));
        }
        writeFile(folder / "first.bin", sampleBytes(500, 99));
        start = referenceRuns(folder / "start", {}, {folder / "first.bin"}, false, false);
        after = referenceRuns(folder / "reference", start, files, false, false);
    }
    void resetArchive() const {
        writeFile(folder / "A.DAT", *start.data);
        writeFile(folder / "A.dir", *start.directory);
        std::filesystem::remove(folder / "A.dir.journal");
        std::filesystem::remove(folder / "A.DAT.journal");
    }
    std::vector<std::string> args(std::vector<std::string> options) const {
        options.push_back(folder / "A.DAT");
        options.insert(options.end(), files.begin(), files.end());
        return options;
    }
    bool journalPresent() const { return std::filesystem::exists(folder / "A.dir.journal"); }
};

// Waits until the run has written its journal (it is committing) or ended.
void waitForCommit(const StartedProgram& run, const LargePack& pack) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pack.journalPresent() && !run.hasEnded() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

TEST(DatpackInterruptions, KillNineAtAnyMomentThenTheNextRunEndsLikeACleanOne) {
    const LargePack pack(24);
    // Moments: as soon as the journal exists, and after fixed delays that
    // fall into the reading, the commit or after the end.
    const std::vector<int> delaysMs = {-1, 0, 5, 20, 60, 150, 400};
    for (const int delay : delaysMs) {
        SCOPED_TRACE("delay " + std::to_string(delay));
        pack.resetArchive();
        {
            StartedProgram run(DATPACK, pack.args({}));
            if (delay < 0) {
                waitForCommit(run, pack);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            }
            run.send(SIGKILL);
            run.wait();
        }
        // The next run rolls back what the killed one left, if anything, and
        // adds the files; or finds them all in already and adds nothing.
        const auto next = runProgram(DATPACK, pack.args({"--skip-identical"}));
        ASSERT_EQ(next.exitStatus, 0) << next.err;
        EXPECT_TRUE(archiveAt(pack.folder / "A.DAT") == pack.after);
        EXPECT_FALSE(pack.journalPresent());
    }
}

TEST(DatpackInterruptions, CtrlCEndsTheRunBySigintWithTheArchiveWhole) {
    const LargePack pack(24);
    for (const bool duringCommit : {false, true}) {
        SCOPED_TRACE(duringCommit ? "during the commit" : "while the files are read");
        pack.resetArchive();
        StartedProgram run(DATPACK, pack.args({"-c", "-j", "2"}));
        if (duringCommit) {
            waitForCommit(run, pack);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        run.send(SIGINT);
        const testing_support::Ending ending = run.wait();
        EXPECT_EQ(ending.signal, SIGINT);
        // Rolled back at once: no journal, and the archive as before, unless
        // the signal came after the last safe point (then it is complete).
        EXPECT_FALSE(pack.journalPresent());
        const ArchiveBytes now = archiveAt(pack.folder / "A.DAT");
        if (!duringCommit) {
            EXPECT_TRUE(now == pack.start);
        }
        // With -c the complete archive holds containers; only its being
        // whole is checked then: the next run with --skip-identical adds
        // nothing to a complete one.
        if (now != pack.start) {
            const auto next = runProgram(DATPACK, pack.args({"-c", "--skip-identical"}));
            EXPECT_EQ(next.exitStatus, 0) << next.err;
            EXPECT_TRUE(archiveAt(pack.folder / "A.DAT") == now);
        }
    }
}

}  // namespace
}  // namespace datpack_test
