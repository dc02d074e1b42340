// The last steps of starting a built program in a forked child, shared by
// runProgram and StartedProgram: the file-size limit, then the program
// itself. The caller has set up the child's descriptors, folder and signals.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Never returns: when the program cannot be run, the child exits with 127,
// as a shell does.
[[noreturn]] inline void execInChild(const std::string& program, const std::vector<std::string>& args,
                                     const std::optional<rlim_t>& fileSizeLimit) {
    if (fileSizeLimit) {
        const rlimit limit{*fileSizeLimit, *fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

}  // namespace testing_support
