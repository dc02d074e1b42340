// Shared by the library's tests: running the programs and handling files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/run_program.h"
#include "common/temp_folder.h"

namespace library_test {

using Bytes = std::vector<std::uint8_t>;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempFolder;
using testing_support::writeFile;

// The lines of a program's output, without their line endings.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

inline std::string asText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace library_test
