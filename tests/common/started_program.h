// A built program started in the background, for end-to-end tests that act
// while it runs: send it a signal, change its input, or kill it at a chosen
// moment. Its standard output and error go to /dev/null; the tests look at
// the files and the way it ended.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_exec.h"

namespace testing_support {

struct StartOptions {
    std::string workingDirectory;         // empty: the test's own
    std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE for the child
    std::vector<int> ignoredSignals;      // set to SIG_IGN before exec, as nohup does
};

struct Ending {
    int exitStatus = -1;  // 0..255, or -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, if any
};

class StartedProgram {
public:
    StartedProgram(const std::string& program, const std::vector<std::string>& args,
                   const StartOptions& options = {}) {
        pid_ = fork();
        if (pid_ != 0) return;
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(127);
        for (const int signalNumber : options.ignoredSignals) signal(signalNumber, SIG_IGN);
        execInChild(program, args, options.fileSizeLimit);
    }
    ~StartedProgram() {
        if (!ended_) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    pid_t pid() const { return pid_; }
    void send(int signalNumber) const { kill(pid_, signalNumber); }

    Ending wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
        Ending ending;
        if (WIFEXITED(status)) ending.exitStatus = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
        return ending;
    }

    // Whether the program has ended, leaving it to wait() to collect.
    bool hasEnded() const {
        siginfo_t info {};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    }

    // How far the program has read the open file at path, from its file
    // position in /proc; -1 when it does not have the file open (yet or
    // any more).
    long long positionIn(const std::string& path) const {
        char wanted[PATH_MAX];
        if (realpath(path.c_str(), wanted) == nullptr) return -1;
        const std::string fdFolder = "/proc/" + std::to_string(pid_) + "/fd";
        DIR* folder = opendir(fdFolder.c_str());
        if (folder == nullptr) return -1;
        long long position = -1;
        while (const dirent* entry = readdir(folder)) {
            char target[PATH_MAX];
            const std::string link = fdFolder + "/" + entry->d_name;
            const ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
            if (got <= 0) continue;
            target[got] = '\0';
            if (std::string(target) != wanted) continue;
            std::ifstream info("/proc/" + std::to_string(pid_) + "/fdinfo/" + entry->d_name);
            std::string key;
            long long value = -1;
            if (info >> key >> value && key == "pos:") position = value;
            break;
        }
        closedir(folder);
        return position;
    }

    // Waits until the program has read at least `bytes` of the file at path.
    // Returns false when it ended or did not get there within the timeout.
    bool waitUntilRead(const std::string& path, long long bytes, int timeoutMilliseconds = 60000) const {
        for (int waited = 0; waited < timeoutMilliseconds; ++waited) {
            if (positionIn(path) >= bytes) return true;
            if (hasEnded()) return false;
            usleep(1000);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

}  // namespace testing_support
