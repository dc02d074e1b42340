// Shared by datpack's end-to-end tests that run a program while another
// process holds the archive: a reader holding its lock, programs started in
// the background with their output in files, and waiting for what they say.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/started_program.h"
#include "datpack/datpack_support.h"

namespace datpack_test {

using testing_support::StartedProgram;
using Clock = std::chrono::steady_clock;

// A second process that holds a shared lock on a file, as the library's
// readers do on Linux (flock), until release() or the end of the test.
class ReaderHoldingTheArchive {
public:
    explicit ReaderHoldingTheArchive(const std::string& dataPath) {
        int ready[2];
        int release[2];
        // Close-on-exec, so that no program the test starts keeps the pipes
        // (and with them the reader) alive.
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            const int file = open(dataPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (file < 0 || flock(file, LOCK_SH) != 0) _exit(1);
            const char byte = 'L';
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            char ignored = 0;
            while (read(release[0], &ignored, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        releaseEnd_ = release[1];
        char byte = 0;
        holding_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~ReaderHoldingTheArchive() { release(); }
    ReaderHoldingTheArchive(const ReaderHoldingTheArchive&) = delete;
    ReaderHoldingTheArchive& operator=(const ReaderHoldingTheArchive&) = delete;

    bool holding() const { return holding_; }

    // Closes the archive: the reader process ends, and its lock with it.
    void release() {
        if (releaseEnd_ >= 0) close(releaseEnd_);
        releaseEnd_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
        holding_ = false;
    }

private:
    pid_t pid_ = -1;
    int releaseEnd_ = -1;
    bool holding_ = false;
};

inline std::string textOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts `program` in `folder` with its standard output and error going to
// the files "out" and "err" there, so that a test can read what it says
// while it runs.
inline std::unique_ptr<StartedProgram> startInFolder(const TempFolder& folder, const std::string& program,
                                              const std::vector<std::string>& args) {
    std::vector<std::string> shellArgs = {"-c", "cd \"$1\" && shift && exec \"$@\" >out 2>err", "sh",
                                          folder.path().string(), program};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return std::make_unique<StartedProgram>("/bin/sh", shellArgs);
}

// Waits until the file at path holds `text`; false when the program ended
// first or a minute went by.
inline bool waitForText(const StartedProgram& run, const std::string& path, const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        if (textOf(path).find(text) != std::string::npos) return true;
        if (run.hasEnded()) return textOf(path).find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

inline std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The waiting line says that the archive is in use and that the run waits.
inline constexpr const char* WAITING = "in use by another program; waiting";

}  // namespace datpack_test
