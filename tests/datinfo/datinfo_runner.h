// Builds archives with the real datappend in a temporary folder and runs the
// built datinfo on them, for end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_checker.h"
#include "datappend_runner.h"
#include "common/run_program.h"
#include "common/temp_folder.h"

namespace datinfo_test {

using archive_test::Bytes;
using testing_support::readFile;
using testing_support::RunResult;
using testing_support::TempFolder;
using testing_support::writeFile;

inline RunResult runIn(const TempFolder& folder, const std::string& program, const std::vector<std::string>& args) {
    testing_support::RunOptions options;
    options.workingDirectory = folder.path().string();
    return testing_support::runProgram(program, args, options);
}

inline RunResult datinfo(const TempFolder& folder, const std::vector<std::string>& args) {
    return runIn(folder, DATINFO_PATH, args);
}

// Writes `bytes` to `name` in the folder and adds that path to ARCHIVE.DAT.
inline void add(const TempFolder& folder, const std::string& name, const Bytes& bytes,
                const std::string& archive = "ARCHIVE.DAT") {
    writeFile(folder / name, bytes);
    const RunResult run = runIn(folder, DATAPPEND_PATH, {archive, name});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
}

// Adds a path that cannot be opened: datappend records an empty entry.
inline void addMissing(const TempFolder& folder, const std::string& path) {
    const RunResult run = runIn(folder, DATAPPEND_PATH, {"ARCHIVE.DAT", path});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
}

inline Bytes pattern(std::size_t size, std::uint32_t seed) { return archive_test::patternBytes(size, seed); }

// The lines of a text, without their line endings.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

}  // namespace datinfo_test
