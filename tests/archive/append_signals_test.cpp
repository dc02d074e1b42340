// Signals sent to the real program: SIGKILL at random moments of appends of
// a large file, SIGINT, SIGTERM and SIGHUP in the middle of the copy, a
// SIGINT that the caller ignored, and a standard output that nobody reads.
// The large files live in /dev/shm when there is one, so the runs take
// seconds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "datappend_runner.h"
#include "journal.h"

namespace {

using archive_test::Bytes;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

constexpr std::size_t kLargeSize = 64u << 20;

// A folder in memory when the system has one, else in the temporary folder.
class FastFolder {
public:
    FastFolder() {
        static int counter = 0;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        path_ = base / ("packtools-signals-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~FastFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct SpawnOptions {
    bool ignoreInterrupt = false;  // SIGINT ignored, as a shell does for a background job
    bool closedOutput = false;     // standard output a pipe whose reader is gone
};

// Starts datappend in the folder; standard error goes to errPath.
pid_t spawn(const std::filesystem::path& folder, const std::vector<std::string>& args, const std::string& errPath,
            SpawnOptions options = {}) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, STDERR_FILENO);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        if (options.closedOutput) {
            close(out[0]);
            dup2(out[1], STDOUT_FILENO);
        } else {
            dup2(devNull, STDOUT_FILENO);
        }
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, options.ignoreInterrupt ? SIG_IGN : SIG_DFL);
        std::vector<char*> argv{const_cast<char*>(DATAPPEND_PATH)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(DATAPPEND_PATH, argv.data());
        _exit(127);
    }
    close(out[0]);
    close(out[1]);
    return child;
}

int waitFor(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

std::uintmax_t sizeOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// Whole files at once; the stream iterators of the shared helper are slow
// for files this large.
Bytes readLarge(const std::string& path) {
    Bytes bytes(static_cast<std::size_t>(sizeOf(path)));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    return bytes;
}

// The names and bytes of every file in the folder.
std::map<std::string, Bytes> snapshot(const std::filesystem::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        files[item.path().filename().string()] = readLarge(item.path().string());
    }
    return files;
}

// The large file to add, made once.
const std::string& largeFile() {
    static const FastFolder holder;
    static const std::string path = holder / "LARGE";
    if (!std::filesystem::exists(path)) writeFile(path, archive_test::patternBytes(kLargeSize, 3));
    return path;
}

// Two appends of small files, then the large file to add.
void prepare(const FastFolder& folder) {
    writeFile(folder / "A", archive_test::patternBytes(1000, 1));
    writeFile(folder / "B", archive_test::patternBytes(77, 2));
    for (const char* name : {"A", "B"}) {
        testing_support::RunOptions options;
        options.workingDirectory = folder.path().string();
        ASSERT_EQ(testing_support::runProgram(DATAPPEND_PATH, {"ARCHIVE.DAT", name}, options).exitStatus, 0);
    }
    std::filesystem::copy_file(largeFile(), folder / "LARGE");
}

TEST(AppendSignals, StopSignalsMidCopyLeaveBothFilesAsTheyWere) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const FastFolder folder;
        prepare(folder);
        const auto before = snapshot(folder.path());
        const std::uintmax_t oldLength = sizeOf(folder / "ARCHIVE.DAT");
        const std::string errPath = (folder.path().parent_path() / (folder.path().filename().string() + ".err"));
        bool midCopy = false;
        for (int attempt = 0; attempt < 5 && !midCopy; ++attempt) {
            const pid_t child = spawn(folder.path(), {"ARCHIVE.DAT", "LARGE"}, errPath);
            // Stop the run once the copy has begun, send the signal, and let
            // it go on: the signal then certainly lands during the copy.
            while (sizeOf(folder / "ARCHIVE.DAT") <= oldLength + 4096 && waitpid(child, nullptr, WNOHANG) == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            kill(child, SIGSTOP);
            midCopy = sizeOf(folder / "ARCHIVE.DAT") < oldLength + 96 + kLargeSize;
            kill(child, signal);
            kill(child, SIGCONT);
            const int status = waitFor(child);
            const Bytes errBytes = readFile(errPath);
            const std::string err(errBytes.begin(), errBytes.end());
            if (!midCopy) continue;  // the copy was over already: try again
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status << " " << err;
            EXPECT_NE(err.find("interrupted by SIG"), std::string::npos) << err;
            EXPECT_NE(err.find("the archive was left as it was"), std::string::npos) << err;
            EXPECT_EQ(snapshot(folder.path()), before);
        }
        EXPECT_TRUE(midCopy) << "no run could be stopped in the middle of its copy";
        std::filesystem::remove(errPath);
    }
}

TEST(AppendSignals, KillAtRandomMomentsThenTheNextRunEndsLikeACleanOne) {
    const FastFolder cleanFolder;
    prepare(cleanFolder);
    const TempFolder scratch;
    {
        testing_support::RunOptions options;
        options.workingDirectory = cleanFolder.path().string();
        ASSERT_EQ(testing_support::runProgram(DATAPPEND_PATH, {"ARCHIVE.DAT", "LARGE"}, options).exitStatus, 0);
    }
    const Bytes cleanData = readLarge(cleanFolder / "ARCHIVE.DAT");
    const Bytes cleanDirectory = readFile(cleanFolder / "ARCHIVE.dir");
    // How long a whole run takes, to spread the kills over it.
    const FastFolder timing;
    prepare(timing);
    const auto start = std::chrono::steady_clock::now();
    waitFor(spawn(timing.path(), {"ARCHIVE.DAT", "LARGE"}, scratch / "err"));
    const auto runTime = std::chrono::steady_clock::now() - start;

    std::mt19937 random(20261213);
    int landedMidRun = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const FastFolder folder;
        prepare(folder);
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(runTime) *
                           std::uniform_int_distribution<int>(5, 95)(random) / 100;
        const pid_t child = spawn(folder.path(), {"ARCHIVE.DAT", "LARGE"}, scratch / "err");
        std::this_thread::sleep_for(delay);
        kill(child, SIGKILL);
        const int status = waitFor(child);
        const bool finished = WIFEXITED(status);
        const bool journalLeft = datappend::hasLeftoverJournal(folder / "ARCHIVE.DAT");
        if (!finished && journalLeft) ++landedMidRun;
        // Killed after its end the append is complete; otherwise the next run
        // rolls it back (or finds it never began) and appends.
        if (journalLeft || readLarge(folder / "ARCHIVE.DAT") != cleanData) {
            testing_support::RunOptions options;
            options.workingDirectory = folder.path().string();
            const auto next = testing_support::runProgram(DATAPPEND_PATH, {"ARCHIVE.DAT", "LARGE"}, options);
            EXPECT_EQ(next.exitStatus, 0) << next.err;
        }
        EXPECT_FALSE(datappend::hasLeftoverJournal(folder / "ARCHIVE.DAT"));
        EXPECT_TRUE(readLarge(folder / "ARCHIVE.DAT") == cleanData);
        EXPECT_TRUE(readFile(folder / "ARCHIVE.dir") == cleanDirectory);
    }
    std::printf("kills that left a journal: %d of 6\n", landedMidRun);
}

TEST(AppendSignals, AnIgnoredInterruptStaysIgnored) {
    // A shell starts background jobs with SIGINT ignored; a Ctrl-C meant
    // for the foreground must not stop them.
    const FastFolder folder;
    prepare(folder);
    const TempFolder scratch;
    const std::uintmax_t oldLength = sizeOf(folder / "ARCHIVE.DAT");
    const pid_t child = spawn(folder.path(), {"ARCHIVE.DAT", "LARGE"}, scratch / "err", {.ignoreInterrupt = true});
    while (sizeOf(folder / "ARCHIVE.DAT") <= oldLength && waitpid(child, nullptr, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(child, SIGINT);
    const int status = waitFor(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(sizeOf(folder / "ARCHIVE.DAT"), oldLength + 96 - oldLength % 16 + kLargeSize);
}

TEST(AppendSignals, AClosedOutputDoesNotChangeTheStatus) {
    // "empty file NAME." cannot be printed: the append is complete all the
    // same, and the status says so.
    const TempFolder folder;
    const pid_t child = spawn(folder.path(), {"ARCHIVE.DAT", "MISSING"}, folder / "err", {.closedOutput = true});
    const int status = waitFor(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(folder / "ARCHIVE.dir").size(), 52u);
}

}  // namespace
