// Many runs of the built program on one archive at the same moment, as a
// parallel build starts them, including runs that all find no archive yet.
// Afterwards every invariant of the archive holds and every file is stored
// exactly once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "datappend_runner.h"

namespace {

using archive_test::Bytes;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

// Forks one child per (data file, file to add), holds them all at a closed
// gate, then lets them start datappend together; returns the exit statuses.
std::vector<int> appendAllAtOnce(const TempFolder& folder,
                                 const std::vector<std::pair<std::string, std::string>>& runs) {
    int gate[2];
    EXPECT_EQ(pipe(gate), 0);
    const std::string dir = folder.path().string();
    std::vector<pid_t> children;
    for (const auto& [dataPath, name] : runs) {
        const char* argv[] = {DATAPPEND_PATH, dataPath.c_str(), name.c_str(), nullptr};
        const pid_t child = fork();
        if (child == 0) {
            close(gate[1]);
            char byte;
            while (read(gate[0], &byte, 1) > 0) {
            }
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDOUT_FILENO);
            if (chdir(dir.c_str()) != 0) _exit(126);
            execv(DATAPPEND_PATH, const_cast<char**>(argv));
            _exit(127);
        }
        children.push_back(child);
    }
    close(gate[0]);
    close(gate[1]);  // all children start now
    std::vector<int> statuses;
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    return statuses;
}

std::vector<int> appendAllAtOnce(const TempFolder& folder, const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> runs;
    for (const std::string& name : names) runs.emplace_back("ARCHIVE.DAT", name);
    return appendAllAtOnce(folder, runs);
}

// Checks the invariants and that each named file is stored once, unchanged.
void expectArchiveHolds(const TempFolder& folder, const std::vector<std::string>& names) {
    const Bytes data = readFile(folder / "ARCHIVE.DAT");
    archive_test::ArchiveContents contents;
    ASSERT_EQ(archive_test::checkArchive(data, readFile(folder / "ARCHIVE.dir"), contents), "");
    ASSERT_EQ(contents.entries.size(), names.size());
    std::set<std::string> seen;
    for (const auto& entry : contents.entries) {
        const std::string name = entry.name.substr(0, entry.name.find(' '));
        EXPECT_TRUE(seen.insert(name).second) << name << " stored twice";
        const Bytes expected = readFile(folder / name);
        ASSERT_EQ(entry.size, expected.size()) << name;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data.begin() + entry.dataOffset)) << name;
    }
}

constexpr int kRunsAtOnce = 16;

std::vector<std::string> makeFiles(const TempFolder& folder, int first, int count) {
    std::vector<std::string> names;
    for (int i = first; i < first + count; ++i) {
        std::string name = "F";
        name += std::to_string(i);
        names.push_back(name);
        writeFile(folder / names.back(),
                  archive_test::patternBytes(static_cast<std::size_t>((i * 7919) % 20000), static_cast<std::uint32_t>(i)));
    }
    return names;
}

TEST(AppendConcurrency, RunsThatAllFindNoArchive) {
    int total = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const TempFolder folder;
        const std::vector<std::string> names = makeFiles(folder, 0, kRunsAtOnce);
        for (const int status : appendAllAtOnce(folder, names)) EXPECT_EQ(status, 0);
        expectArchiveHolds(folder, names);
        total += kRunsAtOnce;
    }
    std::printf("concurrent appends on new archives: %d\n", total);
}

TEST(AppendConcurrency, WavesOnOneArchive) {
    const TempFolder folder;
    std::vector<std::string> all;
    for (int wave = 0; wave < 10; ++wave) {
        const std::vector<std::string> names = makeFiles(folder, wave * kRunsAtOnce, kRunsAtOnce);
        for (const int status : appendAllAtOnce(folder, names)) EXPECT_EQ(status, 0);
        all.insert(all.end(), names.begin(), names.end());
    }
    expectArchiveHolds(folder, all);
    std::printf("concurrent appends on one archive: %zu\n", all.size());
}

TEST(AppendConcurrency, ArchivesThatShareADirectoryFileTakeTurns) {
    // release.1.DAT and release.2.DAT both use release.dir. Runs on both at
    // once must lose no entry: the directory file holds one entry per run
    // with the count to match, and each data file's slots list exactly the
    // data areas of its own entries, in the directory's order.
    const struct {
        const char* name;
        int existingEach;  // appends to each archive beforehand, one at a time
    } cases[] = {{"both archives new", 0}, {"both archives existing", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        std::vector<std::pair<std::string, std::string>> earlier;
        std::vector<std::pair<std::string, std::string>> runs;
        const std::vector<std::string> names = makeFiles(folder, 0, 2 * (c.existingEach + kRunsAtOnce));
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string dataPath = i % 2 == 0 ? "release.1.DAT" : "release.2.DAT";
            (i < static_cast<std::size_t>(2 * c.existingEach) ? earlier : runs).emplace_back(dataPath, names[i]);
        }
        for (const auto& run : earlier) {
            ASSERT_EQ(archive_test::runDatappend(folder, {run.first, run.second}).exitStatus, 0);
        }
        for (const int status : appendAllAtOnce(folder, runs)) EXPECT_EQ(status, 0);

        const Bytes directory = readFile(folder / "release.dir");
        ASSERT_EQ(directory.size(), 16 + 36 * names.size());
        EXPECT_EQ(archive_test::loadU32(directory, 8), names.size());
        std::set<std::string> seen;
        std::map<std::string, std::vector<std::uint32_t>> offsetsOf;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::size_t at = 16 + 36 * i;
            std::string name(directory.begin() + static_cast<std::ptrdiff_t>(at),
                             directory.begin() + static_cast<std::ptrdiff_t>(at + 12));
            name = name.substr(0, name.find(' '));
            EXPECT_TRUE(seen.insert(name).second) << name << " stored twice";
            const std::size_t index = static_cast<std::size_t>(std::stoi(name.substr(1)));
            offsetsOf[index % 2 == 0 ? "release.1.DAT" : "release.2.DAT"].push_back(
                archive_test::loadU32(directory, at + 32));
            const Bytes expected = readFile(folder / name);
            const Bytes data = readFile(folder / (index % 2 == 0 ? "release.1.DAT" : "release.2.DAT"));
            const std::uint32_t offset = archive_test::loadU32(directory, at + 32);
            ASSERT_EQ(archive_test::loadU32(directory, at + 16), expected.size()) << name;
            ASSERT_LE(offset + expected.size(), data.size()) << name;
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data.begin() + offset)) << name;
        }
        for (const auto& [dataPath, offsets] : offsetsOf) {
            const Bytes data = readFile(folder / dataPath);
            for (std::size_t k = 0; k < offsets.size(); ++k) {
                EXPECT_EQ(archive_test::loadU32(data, 16 + 4 * k), offsets[k]) << dataPath << " slot " << k;
            }
            EXPECT_EQ(archive_test::loadU32(data, 16 + 4 * offsets.size()), 0u) << dataPath;
        }
        EXPECT_FALSE(std::filesystem::exists(folder / "release.dir.journal"));
    }
}

}  // namespace
