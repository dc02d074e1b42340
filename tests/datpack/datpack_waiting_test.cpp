// Waiting for an archive that another program holds: a reader (an engine,
// an editor, datinfo, a Python Archive) keeps a shared lock on the data file
// for as long as it has the archive open, and an append needs the exclusive
// one. datpack waits as long as --wait allows (by default without a limit),
// says after a second that it waits, fails with the archive untouched when
// the time runs out, and ends by the signal that stops it while it waits.
// datappend says that it waits too, on standard error only.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>

#include "datpack/datpack_support.h"
#include "datpack/background_runs.h"

namespace datpack_test {
namespace {

// An archive that holds one entry, a file to add, and what adding it gives.
struct HeldArchive {
    TempFolder folder;
    ArchiveBytes before;
    ArchiveBytes after;

    HeldArchive() {
        writeFile(folder / "first.bin", sampleBytes(700, 1));
        writeFile(folder / "new.bin", sampleBytes(3000, 2));
        before = referenceRuns(folder / "start", {}, {folder / "first.bin"}, false, false);
        after = referenceRuns(folder / "reference", before, {folder / "new.bin"}, false, false);
        writeFile(folder / "A.DAT", *before.data);
        writeFile(folder / "A.dir", *before.directory);
    }
    std::string data() const { return folder / "A.DAT"; }
    std::vector<std::string> args(std::vector<std::string> options) const {
        options.push_back(data());
        options.push_back(folder / "new.bin");
        return options;
    }
    bool journalPresent() const { return std::filesystem::exists(folder / "A.dir.journal"); }
};

// --wait 0 and --wait 2 give up with status 1, the reason, the usual last
// line and the archive as it was; only the second one waits (and says so).
TEST(DatpackWaiting, WaitGivesUpWithTheArchiveAsItWas) {
    for (const char* seconds : {"0", "2"}) {
        SCOPED_TRACE(std::string("--wait ") + seconds);
        const HeldArchive archive;
        ReaderHoldingTheArchive reader(archive.data());
        ASSERT_TRUE(reader.holding());
        const auto start = Clock::now();
        const auto result = runProgram(DATPACK, archive.args({"--wait", seconds}));
        const auto waited = Clock::now() - start;
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("A.DAT"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("nothing was added; the archive is as it was"), std::string::npos) << result.err;
        EXPECT_TRUE(archiveAt(archive.data()) == archive.before);
        EXPECT_FALSE(archive.journalPresent());
        if (std::string(seconds) == "0") {
            EXPECT_EQ(countOf(result.err, WAITING), 0u) << result.err;
            EXPECT_LT(waited, std::chrono::seconds(20));
        } else {
            EXPECT_EQ(countOf(result.err, WAITING), 1u) << result.err;
            EXPECT_GE(waited, std::chrono::milliseconds(1500));
        }
    }
}

// Without --wait the run waits as long as it takes: it says so once while it
// waits and completes once the reader lets go. datappend does the same, its
// standard output and status as ever.
TEST(DatpackWaiting, ByDefaultTheRunSaysItWaitsAndCompletesOnceTheReaderLetsGo) {
    for (const bool datappend : {false, true}) {
        SCOPED_TRACE(datappend ? "datappend" : "datpack");
        const HeldArchive archive;
        ReaderHoldingTheArchive reader(archive.data());
        ASSERT_TRUE(reader.holding());
        // datappend names the entry after the path as given: it runs in the
        // folder, as the reference runs did.
        const std::unique_ptr<StartedProgram> run = datappend
            ? startInFolder(archive.folder, DATAPPEND, {"A.DAT", "new.bin"})
            : startInFolder(archive.folder, DATPACK, archive.args({}));
        ASSERT_TRUE(waitForText(*run, archive.folder / "err", WAITING)) << textOf(archive.folder / "err");
        EXPECT_FALSE(run->hasEnded());
        EXPECT_TRUE(archiveAt(archive.data()) == archive.before);
        reader.release();
        const testing_support::Ending ending = run->wait();
        EXPECT_EQ(ending.exitStatus, 0);
        const std::string err = textOf(archive.folder / "err");
        EXPECT_EQ(countOf(err, WAITING), 1u) << err;
        EXPECT_EQ(err.rfind(datappend ? "datappend: " : "datpack: ", 0), 0u) << err;
        EXPECT_EQ(textOf(archive.folder / "out"), "");
        EXPECT_TRUE(archiveAt(archive.data()) == archive.after);
    }
}

// Ctrl-C while the run waits ends it by SIGINT, with nothing changed.
TEST(DatpackWaiting, SigintWhileWaitingEndsTheRunBySigint) {
    const HeldArchive archive;
    ReaderHoldingTheArchive reader(archive.data());
    ASSERT_TRUE(reader.holding());
    const std::unique_ptr<StartedProgram> run = startInFolder(archive.folder, DATPACK, archive.args({}));
    ASSERT_TRUE(waitForText(*run, archive.folder / "err", WAITING)) << textOf(archive.folder / "err");
    run->send(SIGINT);
    const testing_support::Ending ending = run->wait();
    EXPECT_EQ(ending.signal, SIGINT) << textOf(archive.folder / "err");
    EXPECT_EQ(textOf(archive.folder / "err").find("Interrupted system call"), std::string::npos);
    EXPECT_TRUE(archiveAt(archive.data()) == archive.before);
    EXPECT_FALSE(archive.journalPresent());
}

}  // namespace
}  // namespace datpack_test
