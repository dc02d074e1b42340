// Shared by the library's tests: running the programs, handling files, and
// the inputs several tests make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <packtools/packtools.h>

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

// Damaged copies of a container and a bare chain: cut at and around every
// boundary of the layout, bytes changed there, a byte added.
inline std::vector<Bytes> damagedFiles(const Bytes& good) {
    std::vector<Bytes> files{good};
    const std::size_t n = good.size();
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{11},
                                  std::size_t{12}, std::size_t{13}, n / 2, n - 8, n - 7, n - 1}) {
        if (cut < n) files.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{8}, std::size_t{12},
                                 std::size_t{13}, std::size_t{14}, std::size_t{15}, std::size_t{20}, n / 3, n / 2,
                                 n - 8, n - 7, n - 3, n - 1}) {
        if (at >= n) continue;
        for (const std::uint8_t change : {std::uint8_t{0x01}, std::uint8_t{0xFF}}) {
            Bytes damaged = good;
            damaged[at] ^= change;
            files.push_back(damaged);
        }
    }
    Bytes longer = good;
    longer.push_back(0);
    files.push_back(longer);
    return files;
}

// The bytes pt_compress gives for `input` in `form`.
inline Bytes compress(pt_compressor* compressor, const Bytes& input, pt_form form) {
    Bytes out(pt_compress_bound(input.size(), form));
    size_t written = 0;
    pt_error error;
    EXPECT_EQ(pt_compress(compressor, input.data(), input.size(), form, out.data(), out.size(), &written, &error), PT_OK)
        << error.message;
    out.resize(written);
    return out;
}

inline std::string asText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace library_test
