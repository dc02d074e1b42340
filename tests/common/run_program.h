// Runs a built program as a child process for end-to-end tests and captures
// what a user would see: standard output, standard error and the exit status.
#pragma once

#ifdef _WIN32
#include "run_program_win32.h"
#else

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "child_exec.h"

namespace testing_support {

struct RunOptions {
    std::string workingDirectory;              // empty: the test's own
    std::optional<rlim_t> fileSizeLimit;       // RLIMIT_FSIZE for the child
    bool ignoreFileSizeSignal = false;         // SIGXFSZ ignored in the child
    std::chrono::seconds timeout{60};          // the child is killed after this
    std::vector<std::string> environment;      // "NAME=VALUE" set in the child
    bool binaryOutput = false;                 // standard output is data (Windows keeps its CR LF then)
};

struct RunResult {
    int exitStatus = -1;        // 0..255, or -1 when the child did not exit normally
    int signal = 0;             // the signal that ended it, if any
    bool timedOut = false;
    std::string out;
    std::string err;
};

inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options = {}) {
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
            _exit(127);
        }
        if (options.ignoreFileSizeSignal) signal(SIGXFSZ, SIG_IGN);
        for (const std::string& setting : options.environment) putenv(const_cast<char*>(setting.c_str()));
        execInChild(program, args, options.fileSizeLimit);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(child, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// Runs the program as the unprivileged user 65534 when the tests run as
// root (through setpriv), so that permissions apply as they do to a user;
// as any other user, runs it directly. Callers should first check
// canRunUnprivileged(): the user must be able to reach the program.
inline RunResult runProgramUnprivileged(const std::string& program, const std::vector<std::string>& args,
                                        const RunOptions& options = {}) {
    if (geteuid() != 0) return runProgram(program, args, options);
    std::vector<std::string> wrapped = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return runProgram("/usr/bin/setpriv", wrapped, options);
}

inline bool canRunUnprivileged(const std::string& program) {
    if (geteuid() != 0) return true;
    if (access("/usr/bin/setpriv", X_OK) != 0) return false;
    RunOptions options;
    options.workingDirectory = "/";
    const RunResult probe = runProgramUnprivileged(program, {}, options);
    return probe.exitStatus >= 0 && probe.exitStatus != 127 && probe.exitStatus != 126 &&
           probe.err.find("setpriv") == std::string::npos;
}

}  // namespace testing_support

#endif  // _WIN32
