// unvorlex stopped by a signal while its output, a pipe whose reader has
// stalled, holds the run in a blocked write: the run must still end at once
// by the same signal. The handler is installed without SA_RESTART, so the
// write ends with EINTR (or short), and the library asks the interrupt check
// before it would block again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/run_program.h"
#include "common/started_program.h"
#include "common/temp_folder.h"
#include "test_inputs.h"

namespace {

using testing_support::StartedProgram;
using testing_support::TempFolder;

// Waits up to `limit` for the run to end; false when it is still running.
bool endsWithin(const StartedProgram& run, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!run.hasEnded()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(UnvorlexInterruption, ASignalEndsARunHeldByAStalledPipe) {
    TempFolder folder;
    // Decodes to far more than the pipe and the output buffer hold.
    testing_support::writeFile(folder / "in", vorlex::test::randomBytes(2 << 20, 256, 31));
    ASSERT_EQ(testing_support::runProgram(VORLEX_PATH, {folder / "in", folder / "in.vx"}).exitStatus, 1);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        const std::string pipe = folder / ("pipe" + std::to_string(signalNumber));
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        // A reader that never reads: the writer fills the pipe and blocks.
        const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        StartedProgram run(UNVORLEX_PATH, {folder / "in.vx", pipe});
        ASSERT_FALSE(endsWithin(run, std::chrono::milliseconds(300))) << "the run did not block on the pipe";
        run.send(signalNumber);
        if (endsWithin(run, std::chrono::seconds(10))) {
            EXPECT_EQ(run.wait().signal, signalNumber);
        } else {
            ADD_FAILURE() << "the signal did not end the blocked run";  // killed on leaving the scope
        }
        close(reader);
    }
}

}  // namespace
