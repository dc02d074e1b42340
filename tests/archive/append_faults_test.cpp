// Faults in the middle of an append: every read, write, lock and link of a
// run made to fail in turn through the I/O seam, file-size limits at several
// cut points, a really full device, folders that cannot be written and
// folders that do not exist. Whatever fails, the run reports it in one line
// with status 1 and both archive files stay byte for byte as they were, with
// no file left behind that the run created.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "append.h"
#include "common/small_tmpfs.h"
#include "datappend_runner.h"

namespace {

using archive_test::Bytes;
using archive_test::InFolder;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

// Makes the failAt-th counted call fail. In FailOnce mode every read, write,
// lock, link and sync counts, and only that one call fails (EIO). In DiskFull mode
// only writes count: from the failAt-th on the device is full, so the write
// that hits it stores half of its bytes and then nothing more, and every
// later write that would grow a file fails with ENOSPC, while writes over
// existing bytes still succeed, as on a real full device.
class FaultyIo : public datappend::ArchiveIo {
public:
    enum class Mode { FailOnce, DiskFull };
    FaultyIo(int failAt, Mode mode) : failAt_(failAt), mode_(mode) {}

    // The counted call was reached; and some call really failed (on a full
    // device a write over existing bytes still succeeds).
    bool fired() const { return fired_; }
    bool failed() const { return failed_; }

    ssize_t readAt(int fd, void* bytes, std::size_t count, off_t offset) override {
        if (mode_ == Mode::FailOnce && hit()) return failWith(EIO);
        return ArchiveIo::readAt(fd, bytes, count, offset);
    }
    ssize_t readNext(int fd, void* bytes, std::size_t count) override {
        if (mode_ == Mode::FailOnce && hit()) return failWith(EIO);
        return ArchiveIo::readNext(fd, bytes, count);
    }
    int tryLockFile(int fd, bool exclusive) override {
        if (mode_ == Mode::FailOnce && hit()) return failWith(ENOLCK);
        return ArchiveIo::tryLockFile(fd, exclusive);
    }
    int linkFile(const char* existingPath, const char* newPath) override {
        if (mode_ == Mode::FailOnce && hit()) return failWith(EIO);
        return ArchiveIo::linkFile(existingPath, newPath);
    }
    int syncFile(int fd) override {
        if (mode_ == Mode::FailOnce && hit()) return failWith(EIO);
        return ArchiveIo::syncFile(fd);
    }
    int syncFolder(int fd) override {
        if (mode_ == Mode::FailOnce && hit()) return failWith(EIO);
        return ArchiveIo::syncFolder(fd);
    }
    ssize_t writeAt(int fd, const void* bytes, std::size_t count, off_t offset) override {
        if (mode_ == Mode::FailOnce) {
            if (hit()) return failWith(EIO);
            return ArchiveIo::writeAt(fd, bytes, count, offset);
        }
        struct stat status {};
        const bool grows = fstat(fd, &status) != 0 || offset + static_cast<off_t>(count) > status.st_size;
        if (!fired_ && hit() && grows && count > 1) {
            // The write that fills the device stores what still fits.
            return ArchiveIo::writeAt(fd, bytes, count / 2, offset);
        }
        if (fired_ && grows) return failWith(ENOSPC);
        return ArchiveIo::writeAt(fd, bytes, count, offset);
    }

private:
    bool hit() {
        if (++calls_ != failAt_) return false;
        fired_ = true;
        return true;
    }
    int failWith(int error) {
        failed_ = true;
        errno = error;
        return -1;
    }

    const int failAt_;
    const Mode mode_;
    int calls_ = 0;
    bool fired_ = false;
    bool failed_ = false;
};

// Builds an archive with the built program: one entry per size.
void appendFiles(const TempFolder& folder, const std::vector<std::size_t>& sizes) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "OLD" + std::to_string(i);
        writeFile(folder / name, archive_test::patternBytes(sizes[i], 100 + static_cast<std::uint32_t>(i)));
        ASSERT_EQ(archive_test::runDatappend(folder, {"ARCHIVE.DAT", name}).exitStatus, 0);
    }
}

struct Scenario {
    const char* name;
    std::function<void(const TempFolder&)> prepare;
    const char* added;
};

const Scenario kScenarios[] = {
    {"new archive, file of three copy chunks",
     [](const TempFolder& f) { writeFile(f / "ADD.BIN", archive_test::patternBytes(600000, 1)); },
     "ADD.BIN"},
    {"archive of three entries",
     [](const TempFolder& f) {
         appendFiles(f, {5, 0, 70000});
         writeFile(f / "ADD.BIN", archive_test::patternBytes(300000, 2));
     },
     "ADD.BIN"},
    {"data file only",
     [](const TempFolder& f) {
         appendFiles(f, {5, 3});
         std::filesystem::remove(f / "ARCHIVE.dir");
         writeFile(f / "ADD.BIN", archive_test::patternBytes(1000, 3));
     },
     "ADD.BIN"},
    {"directory file only",
     [](const TempFolder& f) {
         appendFiles(f, {5, 3});
         std::filesystem::remove(f / "ARCHIVE.DAT");
         writeFile(f / "ADD.BIN", archive_test::patternBytes(1000, 4));
     },
     "ADD.BIN"},
    {"file to add missing", [](const TempFolder& f) { appendFiles(f, {5, 3}); }, "MISSING.BIN"},
    {"empty file to add", [](const TempFolder& f) { writeFile(f / "ADD.BIN", {}); }, "ADD.BIN"},
};

// Fails each call of a run in turn, from the first until a run goes through
// untouched, and returns how many faults were injected.
int sweep(FaultyIo::Mode mode) {
    int injected = 0;
    for (const Scenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        for (int failAt = 1;; ++failAt) {
            SCOPED_TRACE("fault at call " + std::to_string(failAt));
            const TempFolder folder;
            scenario.prepare(folder);
            const auto before = archive_test::snapshot(folder.path());
            FaultyIo io(failAt, mode);
            datappend::AppendResult result;
            {
                const InFolder inside(folder.path());
                result = datappend::appendToArchive("ARCHIVE.DAT", scenario.added, io);
            }
            if (!io.failed()) {
                EXPECT_EQ(result.exitStatus, 0) << result.standardError;
                if (io.fired()) continue;
                EXPECT_GT(failAt, 2);
                break;
            }
            ++injected;
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_EQ(result.standardOutput, "");
            EXPECT_EQ(result.standardError.rfind("datappend: ", 0), 0u) << result.standardError;
            EXPECT_EQ(result.standardError.find('\n'), result.standardError.size() - 1) << result.standardError;
            EXPECT_EQ(archive_test::snapshot(folder.path()), before) << result.standardError;
            if (failAt > 200) {
                ADD_FAILURE() << "the run never finished without the fault";
                break;
            }
        }
    }
    return injected;
}

TEST(AppendFaults, EveryFailingCallLeavesTheArchiveAsItWas) {
    const int injected = sweep(FaultyIo::Mode::FailOnce);
    EXPECT_GT(injected, 0);
    std::printf("faults injected (every call in turn): %d\n", injected);
}

TEST(AppendFaults, ADeviceFullFromAnyWriteOnLeavesTheArchiveAsItWas) {
    const int injected = sweep(FaultyIo::Mode::DiskFull);
    EXPECT_GT(injected, 0);
    std::printf("faults injected (full device from each write on): %d\n", injected);
}

TEST(AppendFaults, AStopRequestEndsTheCopyWithinOnePiece) {
    // A signal noted while the copy runs stops it at the next piece (256
    // KiB), not after the whole file, and the run is undone.
    class StoppingIo : public datappend::ArchiveIo {
    public:
        ssize_t readNext(int fd, void* bytes, std::size_t count) override {
            ++reads;
            return ArchiveIo::readNext(fd, bytes, count);
        }
        int pendingInterrupt() override { return reads >= 2 ? SIGINT : 0; }
        int reads = 0;
    };
    const TempFolder folder;
    appendFiles(folder, {5});
    writeFile(folder / "ADD.BIN", archive_test::patternBytes(10 * 256 * 1024, 13));
    const auto before = archive_test::snapshot(folder.path());
    StoppingIo io;
    datappend::AppendResult result;
    {
        const InFolder inside(folder.path());
        result = datappend::appendToArchive("ARCHIVE.DAT", "ADD.BIN", io);
    }
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, "datappend: ARCHIVE.DAT: interrupted by SIGINT; the archive was left as it was\n");
    EXPECT_EQ(io.reads, 2);
    EXPECT_EQ(archive_test::snapshot(folder.path()), before);
}

TEST(AppendFaults, RestoreFailingTooIsReported) {
    // The write of the data fails and so does cutting the data file back:
    // the one line says both, and the status is 1.
    class BrokenIo : public datappend::ArchiveIo {
    public:
        ssize_t writeAt(int fd, const void* bytes, std::size_t count, off_t offset) override {
            if (count == 5) {
                errno = EIO;
                return -1;
            }
            return ArchiveIo::writeAt(fd, bytes, count, offset);
        }
        int truncateFile(int, off_t) override {
            errno = EROFS;
            return -1;
        }
    };
    const TempFolder folder;
    appendFiles(folder, {3});
    writeFile(folder / "FIVE", archive_test::patternBytes(5, 9));
    BrokenIo io;
    const InFolder inside(folder.path());
    const auto result = datappend::appendToArchive("ARCHIVE.DAT", "FIVE", io);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError,
              "datappend: ARCHIVE.DAT: write failed: Input/output error; restoring the archive failed too: "
              "Read-only file system (the next run rolls it back from ARCHIVE.dir.journal)\n");
}

// Calls that the fault table does not count, made to fail on one kind of
// file: the examination of the journal just created, and the removal of
// the temporary name under which a new archive file was written. Neither
// may leave a file behind: an empty journal would show up as a leftover,
// and a second name of the data file could be written through later.
TEST(AppendFaults, AFailedExaminationOrRemovalLeavesNoFileBehind) {
    class PickyIo : public datappend::ArchiveIo {
    public:
        explicit PickyIo(std::string failing) : failing_(std::move(failing)) {}
        int openFile(const char* path, datappend::OpenFlags flags, unsigned permissions) override {
            const int fd = ArchiveIo::openFile(path, flags, permissions);
            if (fd >= 0 && failing_ == ".journal" && std::string(path).ends_with(".journal")) journalFd_ = fd;
            return fd;
        }
        int fileStatus(int fd, datappend::FileStatus* status) override {
            if (fd == journalFd_) {
                journalFd_ = -1;
                errno = EIO;
                return -1;
            }
            return ArchiveIo::fileStatus(fd, status);
        }
        int removeFile(const char* path) override {
            if (failing_ == ".datappend-" && std::string(path).find(".datappend-") != std::string::npos) {
                errno = EIO;
                return -1;
            }
            return ArchiveIo::removeFile(path);
        }

    private:
        std::string failing_;
        int journalFd_ = -1;
    };
    for (const bool existing : {false, true}) {
        for (const char* failing : {".journal", ".datappend-"}) {
            SCOPED_TRACE(std::string(failing) + (existing ? " on an existing archive" : " on a new archive"));
            const TempFolder folder;
            if (existing) appendFiles(folder, {3, 9});
            writeFile(folder / "ADD.BIN", archive_test::patternBytes(50, 4));
            const auto before = archive_test::snapshot(folder.path());
            PickyIo io(failing);
            datappend::AppendResult result;
            {
                const InFolder inside(folder.path());
                result = datappend::appendToArchive("ARCHIVE.DAT", "ADD.BIN", io);
            }
            // An existing archive needs no temporary name: that run succeeds.
            if (existing && std::string(failing) == ".datappend-") {
                EXPECT_EQ(result.exitStatus, 0) << result.standardError;
                continue;
            }
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_NE(result.standardError.find("Input/output error"), std::string::npos) << result.standardError;
            if (std::string(failing) == ".journal") {
                EXPECT_EQ(archive_test::snapshot(folder.path()), before);
                continue;
            }
            // The temporary name that cannot go stays, as a file of its own:
            // the archive file it was to become is not left as its second name.
            EXPECT_FALSE(std::filesystem::exists(folder / "ARCHIVE.DAT"));
            EXPECT_FALSE(std::filesystem::exists(folder / "ARCHIVE.dir"));
            for (const auto& item : std::filesystem::directory_iterator(folder.path())) {
                EXPECT_EQ(std::filesystem::hard_link_count(item.path()), 1u) << item.path();
            }
        }
    }
}

TEST(AppendFaults, FileSizeLimitAtSeveralCutPoints) {
    // The program itself ignores SIGXFSZ: a write past the limit fails with
    // EFBIG and the run is undone. Cut points: while the new data file is
    // written, inside the first gap, at the data's start, inside the copy,
    // one byte short of the end; and with a directory file larger than the
    // limit, where the data still goes first and is what crosses it.
    struct Cut {
        const char* name;
        bool existingArchive;
        rlim_t limit;
        std::string message;
    };
    const std::string tooLarge = "write failed: File too large; the archive was left as it was\n";
    const std::size_t addedSize = 300000;
    const Cut cuts[] = {
        {"not even the first page", false, 4096, "datappend: ARCHIVE.DAT: cannot open or create the data file: File too large\n"},
        {"inside the new data file", false, 50000,
         "datappend: ARCHIVE.DAT: cannot open or create the data file: File too large\n"},
        {"inside the first gap", false, 80050, "datappend: ARCHIVE.DAT: " + tooLarge},
        {"at the data's start", false, 80096, "datappend: ARCHIVE.DAT: " + tooLarge},
        {"inside the copy", false, 80096 + 270000, "datappend: ARCHIVE.DAT: " + tooLarge},
        {"one byte short", false, 80096 + addedSize - 1, "datappend: ARCHIVE.DAT: " + tooLarge},
        {"directory large, inside the gap", true, 80150, "datappend: ARCHIVE.DAT: " + tooLarge},
        {"inside the copy, directory large", true, 200100, "datappend: ARCHIVE.DAT: " + tooLarge},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const TempFolder folder;
        if (cut.existingArchive) {
            appendFiles(folder, {5});
            // Fill bytes after the entries: a directory file larger than the
            // data file, so its entry is what crosses the limit.
            Bytes directory = readFile(folder / "ARCHIVE.dir");
            directory.resize(200000, 0xEE);
            writeFile(folder / "ARCHIVE.dir", directory);
        }
        writeFile(folder / "ADD.BIN", archive_test::patternBytes(addedSize, 5));
        const auto before = archive_test::snapshot(folder.path());
        testing_support::RunOptions options;
        options.fileSizeLimit = cut.limit;
        const auto run = archive_test::runDatappend(folder, {"ARCHIVE.DAT", "ADD.BIN"}, options);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, cut.message);
        EXPECT_EQ(archive_test::snapshot(folder.path()), before);
    }
    // A limit just large enough lets the same append through.
    const TempFolder folder;
    writeFile(folder / "ADD.BIN", archive_test::patternBytes(addedSize, 5));
    testing_support::RunOptions options;
    options.fileSizeLimit = 80096 + addedSize;
    const auto run = archive_test::runDatappend(folder, {"ARCHIVE.DAT", "ADD.BIN"}, options);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    archive_test::ArchiveContents contents;
    EXPECT_EQ(archive_test::checkArchive(readFile(folder / "ARCHIVE.DAT"), readFile(folder / "ARCHIVE.dir"), contents),
              "");
}

// Runs the program with its address space limited to `limit` bytes.
[[maybe_unused]] int runWithAddressSpace(const TempFolder& folder, rlim_t limit, std::string& err) {
    const std::string errPath = folder / "../datappend-err";
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.path().c_str()) != 0) _exit(126);
        std::freopen(errPath.c_str(), "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_AS, &rl);
        execl(DATAPPEND_PATH, DATAPPEND_PATH, "ARCHIVE.DAT", "ADD.BIN", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const Bytes errBytes = readFile(errPath);
    err.assign(errBytes.begin(), errBytes.end());
    std::filesystem::remove(errPath);
    return status;
}

TEST(AppendFaults, TooLittleMemoryIsAMessageAndNoChange) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs far more address space than any limit here";
#else
    // From limits too small to start the program at all to one that is
    // enough: every run either completes or ends with status 1, a message
    // and both files as they were; none is killed halfway, and none ends
    // with "terminate called" because the exception that reports the
    // shortage could not be allocated. Below the smallest limit that starts
    // the program the system ends it before it runs (SIGSEGV, or the C
    // library's start-up message and status 127).
    int messages = 0;
    int completed = 0;
    for (rlim_t limit = 256u << 10; limit <= 24u << 20 && completed < 3; limit += 32u << 10) {
        SCOPED_TRACE("address space " + std::to_string(limit));
        const TempFolder folder;
        appendFiles(folder, {5});
        writeFile(folder / "ADD.BIN", archive_test::patternBytes(700000, 12));
        const auto before = archive_test::snapshot(folder.path());
        std::string err;
        const int status = runWithAddressSpace(folder, limit, err);
        EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << err;
        EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++completed;
            archive_test::ArchiveContents contents;
            EXPECT_EQ(archive_test::checkArchive(readFile(folder / "ARCHIVE.DAT"), readFile(folder / "ARCHIVE.dir"),
                                                 contents),
                      "");
            continue;
        }
        // Status 1 with the reason; or the program could not even start
        // (no change is possible before it runs).
        if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
            ++messages;
            EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
        }
        EXPECT_EQ(archive_test::snapshot(folder.path()), before) << status << " " << err;
    }
    EXPECT_GT(completed, 0);
    EXPECT_GT(messages, 0) << "no limit reached the program's own out-of-memory path";
    std::printf("address-space limits ending in a message: %d\n", messages);
#endif
}

// Fills the device with one file, then frees `spare` bytes of it again.
void fillDevice(const std::string& fillerPath, off_t spare) {
    std::FILE* filler = std::fopen(fillerPath.c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::vector<char> block(4096, 'F');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::fclose(filler);
    const off_t size = static_cast<off_t>(std::filesystem::file_size(fillerPath));
    ASSERT_EQ(truncate(fillerPath.c_str(), size > spare ? size - spare : 0), 0);
}

TEST(AppendFaults, RealFullDevice) {
    const TempFolder outer;
    const testing_support::SmallTmpfs device(outer.path() / "dev", "1m");
    if (!device.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    const std::string folder = (outer.path() / "dev").string();
    const auto runIn = [&](const std::string& added) {
        testing_support::RunOptions options;
        options.workingDirectory = folder;
        return testing_support::runProgram(DATAPPEND_PATH, {"ARCHIVE.DAT", added}, options);
    };

    // A new archive on a full device: the data file cannot be created.
    writeFile(folder + "/SMALL", archive_test::patternBytes(10, 6));
    fillDevice(folder + "/FILLER", 0);
    auto before = archive_test::snapshot(folder);
    auto run = runIn("SMALL");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "datappend: ARCHIVE.DAT: cannot open or create the data file: No space left on device\n");
    EXPECT_EQ(archive_test::snapshot(folder), before);

    // An archive with room for its header but not for the whole file, at
    // several amounts of space left.
    std::filesystem::remove(folder + "/FILLER");
    ASSERT_EQ(runIn("SMALL").exitStatus, 0);
    writeFile(folder + "/BIG", archive_test::patternBytes(200000, 7));
    for (const off_t spare : {0, 4096, 65536, 196608}) {
        SCOPED_TRACE("bytes left: " + std::to_string(spare));
        fillDevice(folder + "/FILLER", spare);
        before = archive_test::snapshot(folder);
        run = runIn("BIG");
        EXPECT_EQ(run.exitStatus, 1);
        // With no room at all the journal is what cannot be written.
        if (run.err.rfind("datappend: ARCHIVE.dir.journal", 0) == 0) {
            EXPECT_EQ(run.err, "datappend: ARCHIVE.dir.journal: cannot write the rollback journal: No space left on "
                               "device\n");
        } else if (run.err.rfind("datappend: ARCHIVE.DAT.journal", 0) == 0) {  // its copy beside the data file
            EXPECT_EQ(run.err, "datappend: ARCHIVE.DAT.journal: cannot write the rollback journal: No space left on "
                               "device; the archive was left as it was\n");
        } else {
            EXPECT_EQ(run.err, "datappend: ARCHIVE.DAT: write failed: No space left on device; the archive was left "
                               "as it was\n");
        }
        EXPECT_EQ(archive_test::snapshot(folder), before);
        std::filesystem::remove(folder + "/FILLER");
    }
    run = runIn("BIG");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    archive_test::ArchiveContents contents;
    EXPECT_EQ(archive_test::checkArchive(readFile(folder + "/ARCHIVE.DAT"), readFile(folder + "/ARCHIVE.dir"), contents),
              "");
}

// Runs the program as an unprivileged user when the tests run as root, who
// could otherwise write anywhere.
testing_support::RunResult runUnprivileged(const TempFolder& folder, const std::vector<std::string>& args) {
    testing_support::RunOptions options;
    options.workingDirectory = folder.path().string();
    return testing_support::runProgramUnprivileged(DATAPPEND_PATH, args, options);
}

TEST(AppendFaults, ReadOnlyFolderAndFiles) {
    if (!testing_support::canRunUnprivileged(DATAPPEND_PATH)) {
        GTEST_SKIP() << "running as root, and the program cannot be run as an unprivileged user here";
    }
    const auto giveAway = [](const std::string& path) {
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
    };
    struct Case {
        const char* name;
        std::vector<std::size_t> existing;  // entries appended beforehand
        const char* missing;                // archive file removed beforehand
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"new archive in a read-only folder", {}, nullptr, 1,
         "datappend: ARCHIVE.DAT: cannot open or create the data file: Permission denied\n"},
        {"directory file missing in a read-only folder", {5}, "ARCHIVE.dir", 1,
         "datappend: ARCHIVE.dir: cannot open or create the directory file: Permission denied\n"},
        // The rollback journal has to go next to the archive files.
        {"existing archive in a read-only folder", {5}, nullptr, 1,
         "datappend: ARCHIVE.dir.journal: cannot write the rollback journal: Permission denied\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        appendFiles(folder, c.existing);
        if (c.missing != nullptr) std::filesystem::remove(folder / c.missing);
        writeFile(folder / "ADD.BIN", archive_test::patternBytes(50, 8));
        for (const auto& item : std::filesystem::directory_iterator(folder.path())) giveAway(item.path().string());
        std::filesystem::permissions(folder.path(), std::filesystem::perms(0555));
        const auto before = archive_test::snapshot(folder.path());
        const auto run = runUnprivileged(folder, {"ARCHIVE.DAT", "ADD.BIN"});
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_EQ(run.err, c.message);
        if (c.status != 0) {
            EXPECT_EQ(archive_test::snapshot(folder.path()), before);
        }
        std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    }

    // Read-only archive files in a writable folder: neither opened nor
    // replaced.
    for (const char* readOnly : {"ARCHIVE.DAT", "ARCHIVE.dir"}) {
        SCOPED_TRACE(readOnly);
        const TempFolder folder;
        std::filesystem::permissions(folder.path(), std::filesystem::perms(0777));
        appendFiles(folder, {5});
        writeFile(folder / "ADD.BIN", archive_test::patternBytes(50, 8));
        for (const auto& item : std::filesystem::directory_iterator(folder.path())) giveAway(item.path().string());
        std::filesystem::permissions(folder / readOnly, std::filesystem::perms(0444));
        const auto before = archive_test::snapshot(folder.path());
        const auto run = runUnprivileged(folder, {"ARCHIVE.DAT", "ADD.BIN"});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, std::string("datappend: ") + readOnly + ": cannot open or create the " +
                               (readOnly[8] == 'D' ? "data" : "directory") + " file: Permission denied\n");
        EXPECT_EQ(archive_test::snapshot(folder.path()), before);
    }

    // A file to add that this user cannot read is one that cannot be opened.
    const TempFolder folder;
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0777));
    writeFile(folder / "SECRET", {1, 2, 3});
    std::filesystem::permissions(folder / "SECRET", std::filesystem::perms(0));
    const auto run = runUnprivileged(folder, {"ARCHIVE.DAT", "SECRET"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "empty file SECRET.\n");
    EXPECT_EQ(std::filesystem::file_size(folder / "ARCHIVE.DAT"), 80006u);
}

}  // namespace
