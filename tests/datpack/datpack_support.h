// Shared by datpack's end-to-end tests: source files, the archive's two
// files as bytes, and the reference: the same files added by vorlex and
// datappend runs in one folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/run_program.h"
#include "common/temp_folder.h"

namespace datpack_test {

using Bytes = std::vector<std::uint8_t>;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempFolder;
using testing_support::writeFile;

inline const std::string DATPACK = DATPACK_PATH;
inline const std::string VORLEX = VORLEX_PATH;
inline const std::string DATAPPEND = DATAPPEND_PATH;

// Bytes that compress somewhat: text-like runs with a counter, `size` long.
inline Bytes sampleBytes(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = (state >> 24) % 4 == 0 ? static_cast<std::uint8_t>(state >> 16) : "lorem ipsum "[i % 12];
    }
    return bytes;
}

// An archive's two files; a missing file is nullopt.
struct ArchiveBytes {
    std::optional<Bytes> data;
    std::optional<Bytes> directory;
    bool operator==(const ArchiveBytes&) const = default;
};

inline std::optional<Bytes> bytesIfPresent(const std::string& path) {
    if (!std::filesystem::exists(path)) return std::nullopt;
    return readFile(path);
}

// `dataPath` names X.DAT; its directory file is X.dir beside it.
inline ArchiveBytes archiveAt(const std::string& dataPath) {
    std::string directory = dataPath.substr(0, dataPath.size() - 4) + ".dir";
    return {bytesIfPresent(dataPath), bytesIfPresent(directory)};
}

inline std::string baseName(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// What `vorlex Fi Ni [-bare]` (with compression) and `datappend A.DAT Ni`
// leave in `folder`, for each file in order; the archive there starts as a
// copy of `start` (when it has files). Returns the archive's bytes.
inline ArchiveBytes referenceRuns(const std::string& folder, const ArchiveBytes& start,
                                  const std::vector<std::string>& files, bool compress, bool bare) {
    std::filesystem::create_directories(folder);
    const std::string data = folder + "/A.DAT";
    if (start.data) writeFile(data, *start.data);
    if (start.directory) writeFile(folder + "/A.dir", *start.directory);
    testing_support::RunOptions inFolder;
    inFolder.workingDirectory = folder;
    for (const std::string& file : files) {
        const std::string name = baseName(file);
        std::filesystem::remove(folder + "/" + name);
        if (compress) {
            std::vector<std::string> args = {file, name};
            if (bare) args.push_back("-bare");
            const auto vorlex = runProgram(VORLEX, args, inFolder);
            EXPECT_EQ(vorlex.exitStatus, 1) << vorlex.out << vorlex.err;  // vorlex: 1 is success
        } else {
            std::filesystem::copy_file(file, folder + "/" + name);
        }
        const auto appended = runProgram(DATAPPEND, {"A.DAT", name}, inFolder);
        EXPECT_EQ(appended.exitStatus, 0) << appended.err;
    }
    return archiveAt(data);
}

}  // namespace datpack_test
