// Runs the built datappend inside a temporary folder, for end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "archive_checker.h"
#include "common/run_program.h"
#include "common/temp_folder.h"

namespace archive_test {

inline testing_support::RunResult runDatappend(const testing_support::TempFolder& folder,
                                               const std::vector<std::string>& args,
                                               testing_support::RunOptions options = {}) {
    options.workingDirectory = folder.path().string();
    return testing_support::runProgram(DATAPPEND_PATH, args, options);
}

// Deterministic contents for a file to add, different for each seed.
inline Bytes patternBytes(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

// In-process runs use relative paths, as a user would, from inside the
// test's folder.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(previous_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace archive_test
