// datinfo extract -f against a second process that keeps switching the
// entries' names in the output folder between missing and a symbolic link
// that leads outside. Whatever the interleaving, nothing outside the folder
// is created or changed: the name is never followed, and a link that
// appears while an entry is written is replaced by the rename, not written
// through. The runs are a fixed number; a run that loses the race shows
// as a file outside.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "datinfo_runner.h"

namespace {

using namespace datinfo_test;
namespace fs = std::filesystem;

// Writes ARCHIVE.DAT and ARCHIVE.dir holding `files` (name, bytes) in
// order, as datappend would leave them: a faster way to many entries than
// one datappend run apiece.
void writeArchive(const TempFolder& folder, const std::vector<std::pair<std::string, Bytes>>& files) {
    constexpr std::size_t DATA_START = 80006;
    Bytes data(DATA_START, 0);
    const char dataMagic[] = "LB DAT\x1a";
    std::copy_n(dataMagic, 8, data.begin());
    Bytes directory(16, 0);
    const char directoryMagic[] = "LB DIR\x1a";
    std::copy_n(directoryMagic, 8, directory.begin());
    for (std::size_t k = 0; k < files.size(); ++k) {
        const auto& [name, bytes] = files[k];
        data.resize(data.size() + 96 - data.size() % 16, 0);
        const auto offset = static_cast<std::uint32_t>(data.size());
        data.insert(data.end(), bytes.begin(), bytes.end());
        archive_test::storeU32(data, 16 + 4 * k, offset);
        Bytes entry(36, 0);
        std::fill_n(entry.begin(), 12, ' ');
        std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 12), entry.begin());
        archive_test::storeU32(entry, 16, static_cast<std::uint32_t>(bytes.size()));
        archive_test::storeU32(entry, 32, offset);
        directory.insert(directory.end(), entry.begin(), entry.end());
    }
    archive_test::storeU32(data, 8, static_cast<std::uint32_t>(files.size()) & 0xFFFF);
    archive_test::storeU32(directory, 8, static_cast<std::uint32_t>(files.size()));
    writeFile(folder / "ARCHIVE.DAT", data);
    writeFile(folder / "ARCHIVE.dir", directory);
}

// A second process that, until it is stopped, puts a symbolic link under
// each of `names` in `folder` and removes them again, round after round. Half
// of the links lead to a file outside that exists, half to one that does
// not.
class LinkFlipper {
public:
    LinkFlipper(const std::string& folder, const std::vector<std::string>& names, const std::string& outside) {
        // Everything the child needs is made before the fork: it only makes
        // system calls.
        std::vector<std::string> targets;
        for (std::size_t i = 0; i < names.size(); ++i) {
            targets.push_back(outside + "/" + (i % 2 == 0 ? std::string("victim") : names[i]));
        }
        const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        EXPECT_GE(folderFd, 0);
        pid_ = fork();
        if (pid_ == 0) {
            // A sweep that puts every link, then one that removes every
            // name: each name is a link about half of the time.
            for (;;) {
                for (std::size_t i = 0; i < names.size(); ++i) {
                    (void)symlinkat(targets[i].c_str(), folderFd, names[i].c_str());
                }
                for (std::size_t i = 0; i < names.size(); ++i) (void)unlinkat(folderFd, names[i].c_str(), 0);
            }
        }
        ::close(folderFd);
    }
    ~LinkFlipper() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
};

TEST(DatinfoExtractRace, ALinkSwappedInNeverLeadsOutOfTheFolder) {
    const TempFolder folder;
    constexpr std::size_t ENTRIES = 2000;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ENTRIES; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "E%04zu.BIN", i);
        names.emplace_back(name);
        files.emplace_back(name, pattern(1 + i % 300, static_cast<std::uint32_t>(i)));
    }
    writeArchive(folder, files);
    fs::create_directory(folder.path() / "OUT");
    const Bytes victim = {'k', 'e', 'e', 'p'};
    // A folder outside for each kind of run, with one file to keep.
    const auto outside = [&](const std::string& name) {
        fs::create_directory(folder.path() / name);
        writeFile(folder / (name + "/victim"), victim);
        return (folder.path() / name).string();
    };
    const auto outsideUntouched = [&](const std::string& name) {
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& item : fs::directory_iterator(folder.path() / name)) ++entries;
        EXPECT_EQ(entries, 1u) << "files were created in " << name;
        EXPECT_EQ(readFile(folder / (name + "/victim")), victim) << "a file in " << name << " was replaced";
    };
    const auto onlyArchiveBytes = [&](const fs::path& in) {
        for (std::size_t i = 0; i < ENTRIES; ++i) {
            const fs::path path = in / names[i];
            if (fs::is_regular_file(fs::symlink_status(path))) {
                EXPECT_EQ(readFile(path.string()), files[i].second);
            }
        }
    };

    {
        // extract --all -f: three runs over the whole archive.
        const LinkFlipper flipper((folder.path() / "OUT").string(), names, outside("outside-all"));
        for (int run = 0; run < 3; ++run) {
            const RunResult result = datinfo(folder, {"extract", "--all", "-f", "ARCHIVE.DAT", "OUT"});
            EXPECT_EQ(result.signal, 0) << result.err;
        }
    }
    outsideUntouched("outside-all");
    onlyArchiveBytes(folder.path() / "OUT");

    {
        // extract -f ARCHIVE NAME, into the current folder under the stored
        // name: a run apiece, against one name that keeps flipping.
        const fs::path work = folder.path() / "work";
        fs::create_directory(work);
        fs::copy_file(folder.path() / "ARCHIVE.DAT", work / "ARCHIVE.DAT");
        fs::copy_file(folder.path() / "ARCHIVE.dir", work / "ARCHIVE.dir");
        const std::vector<std::string> flipped = {names[0], names[1]};
        const LinkFlipper flipper(work.string(), flipped, outside("outside-one"));
        testing_support::RunOptions options;
        options.workingDirectory = work.string();
        for (int run = 0; run < 150; ++run) {
            const RunResult result = testing_support::runProgram(
                DATINFO_PATH, {"extract", "-f", "ARCHIVE.DAT", flipped[run % 2]}, options);
            EXPECT_EQ(result.signal, 0) << result.err;
        }
    }
    outsideUntouched("outside-one");
    onlyArchiveBytes(folder.path() / "work");
}

}  // namespace
