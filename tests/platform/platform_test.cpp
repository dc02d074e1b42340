// The platform layer on its own: the same tests on every system, so that
// the Windows implementation (run under Wine by scripts/test-windows.sh)
// is held to what the POSIX one does. Where the two systems differ by
// design (their path rules), each case says what each gives.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "file_handle.h"
#include "file_status.h"
#include "host_paths.h"
#include "signal_names.h"
#include "system_errors.h"

namespace {

namespace platform = packtools::platform;
using platform::OpenFlags;

#ifdef _WIN32
// Picks which expected value each case compares with, so one table serves both systems.
constexpr bool ON_WINDOWS = true;
// Looks for an export named wine_get_version in ntdll. GetModuleHandleW does not load a module,
// and ntdll is mapped in every Windows process.
bool runningUnderWine() {
    const HMODULE system = GetModuleHandleW(L"ntdll.dll");
    return system != nullptr && GetProcAddress(system, "wine_get_version") != nullptr;
}
#else
constexpr bool ON_WINDOWS = false;
bool runningUnderWine() { return false; }
#endif

// A path as the layer takes it: UTF-8 on every system.
std::string utf8(const std::filesystem::path& path) {
    // u8string gives char8_t text. It is copied byte for byte into a std::string because the layer
    // and these tests use plain char strings.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A fresh temp folder for each test, removed with all its contents on destruction, with removal
// errors ignored. The name joins the steady clock's tick count with a process-wide counter, so two
// Folders made in the same tick still differ.
class Folder {
public:
    Folder() {
        static std::atomic<unsigned> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("packtools-platform-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                 "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Returns a UTF-8 string, not a path, joined with the system's separator. Any separator inside
    // name is kept as written, as in folder / "NOPE/F".
    std::string operator/(const std::string& name) const { return utf8(path_) + (ON_WINDOWS ? "\\" : "/") + name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A descriptor closed at the end of the scope.
struct Opened {
    // Owns the descriptor. A negative value means nothing is closed, so a failed open can be
    // wrapped, and tests that close by hand set fd to -1 first.
    explicit Opened(int descriptor) : fd(descriptor) {}
    ~Opened() {
        if (fd >= 0) platform::closeFile(fd);
    }
    int fd;
};

int create(const std::string& path, const std::string& bytes) {
    // EXCLUSIVE makes an existing file fail with the errno openFile leaves, which one test checks.
    // The caller owns the returned descriptor.
    const int fd = platform::openFile(path.c_str(), OpenFlags::READ_WRITE | OpenFlags::CREATE | OpenFlags::EXCLUSIVE);
    if (fd >= 0 && !bytes.empty()) platform::writeAt(fd, bytes.data(), bytes.size(), 0);
    return fd;
}

std::string contents(const std::string& path) {
    const Opened file(platform::openFile(path.c_str(), OpenFlags::READ_ONLY));
    // One readAt of at most 4096 bytes, which is enough for these short files. A failed open or
    // read gives an empty string.
    std::string bytes(4096, '\0');
    const ssize_t got = file.fd < 0 ? -1 : platform::readAt(file.fd, bytes.data(), bytes.size(), 0);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
}

// POSIX treats a backslash as an ordinary character, so "C:\G\D.DAT" is one name in ".". Windows
// splits at either separator and keeps the drive or the UNC share. So "a/b\c" gives "a" on POSIX
// and "a/b" on Windows.
TEST(HostPaths, FoldersNamesAndAbsolutePathsFollowTheSystemsRules) {
    struct Case {
        const char* path;
        const char* posixFolder;
        const char* windowsFolder;
    };
    const Case cases[] = {
        {"D.DAT", ".", "."},
        {"g/D.DAT", "g", "g"},
        {"/D.DAT", "/", "/"},
        {"C:\\G\\D.DAT", ".", "C:\\G"},
        {"C:\\D.DAT", ".", "C:\\"},
        {"C:D.DAT", ".", "C:"},
        {"sub\\NOPE.BIN", ".", "sub"},
        {"a/b\\c", "a", "a/b"},
        {"\\\\server\\share\\D.DAT", ".", "\\\\server\\share"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::folderOf(c.path), ON_WINDOWS ? c.windowsFolder : c.posixFolder) << c.path;
    }
    EXPECT_EQ(platform::pathInFolder("/", "x"), "/x");
    EXPECT_EQ(platform::pathInFolder("g", "x"), ON_WINDOWS ? "g\\x" : "g/x");
    // On Windows "C:" is a drive-relative folder, so no separator is put between it and the name.
    EXPECT_EQ(platform::pathInFolder("C:", "x"), ON_WINDOWS ? "C:x" : "C:/x");

    struct Plain {
        const char* path;
        bool posix;
        bool windows;
    };
    // Only an absolute path with no "." or "..", no empty part, no trailing separator, and on
    // Windows no forward slash and no colon past the drive counts as plain. A UNC path with a
    // share name counts on Windows.
    const Plain plains[] = {
        {"/a/b", true, false},          {"/a/../b", false, false},       {"/a//b", false, false},
        {"/", false, false},            {"a/b", false, false},           {"C:\\a\\b", false, true},
        {"C:\\a\\..\\b", false, false}, {"C:\\", false, false},          {"C:a", false, false},
        {"C:\\a/b", false, false},      {"C:\\a:stream", false, false},  {"\\\\srv\\share\\a", false, true},
        {"\\\\srv\\\\a", false, false}, {"C:\\a\\", false, false},
    };
    for (const Plain& c : plains) {
        EXPECT_EQ(platform::isPlainAbsolutePath(c.path), ON_WINDOWS ? c.windows : c.posix) << c.path;
    }
}

TEST(HostPaths, AResolvedPathIsPlainAbsoluteAndLeadsToTheSameFile) {
    // The journal records such a path and finds the file by it again.
    const Folder folder;
    std::filesystem::create_directories(folder.path() / "sub");
    const Opened file(create(folder / "D.DAT", "x"));
    ASSERT_GE(file.fd, 0);
    std::string resolved;
    ASSERT_EQ(platform::resolvePath(folder / (std::string("sub") + (ON_WINDOWS ? "\\..\\" : "/../") + "D.DAT"),
                                    resolved),
              0);
    EXPECT_TRUE(platform::isPlainAbsolutePath(resolved)) << resolved;
    platform::FileStatus byPath;
    platform::FileStatus byDescriptor;
    ASSERT_EQ(platform::pathStatus(resolved.c_str(), byPath), 0);
    ASSERT_EQ(platform::fileStatus(file.fd, byDescriptor), 0);
    EXPECT_EQ(byPath.identity, byDescriptor.identity);
    std::string missing;
    EXPECT_EQ(platform::resolvePath(folder / "NOPE", missing), ENOENT);
}

// readNext moves the position to 3. writeAt at 12 on the 10-byte file leaves zeros at 10 and 11,
// so the read of 4 bytes at 9 gives "9", two zeros and "a", and the file ends at 15.
TEST(FileHandle, PositionedReadsAndWritesLeaveThePositionAlone) {
    const Folder folder;
    const std::string path = folder / "F";
    const Opened file(create(path, "0123456789"));
    ASSERT_GE(file.fd, 0);
    char first[3] = {};
    ASSERT_EQ(platform::readNext(file.fd, first, 3), 3);
    EXPECT_EQ(std::string(first, 3), "012");
    ASSERT_EQ(platform::writeAt(file.fd, "abc", 3, 12), 3);  // past the end: a gap of zeros
    char some[4] = {};
    ASSERT_EQ(platform::readAt(file.fd, some, 4, 9), 4);
    EXPECT_EQ(std::string(some, 4), std::string("9\0\0a", 4));
    char next[2] = {};
    ASSERT_EQ(platform::readNext(file.fd, next, 2), 2);
    EXPECT_EQ(std::string(next, 2), "34");  // where the sequential reads were
    EXPECT_EQ(platform::readAt(file.fd, some, 4, 100), 0);  // past the end: nothing, no error
    EXPECT_EQ(platform::seekFile(file.fd, 0, SEEK_END), 15);
    ASSERT_EQ(platform::truncateFile(file.fd, 4), 0);
    ASSERT_EQ(platform::syncFile(file.fd), 0);
    platform::FileStatus status;
    ASSERT_EQ(platform::fileStatus(file.fd, status), 0);
    EXPECT_EQ(status.kind, platform::FileKind::REGULAR);
    EXPECT_EQ(status.size, 4u);
    EXPECT_EQ(contents(path), "0123");
}

TEST(FileHandle, OpeningsFailAsThePosixCallsDo) {
    const Folder folder;
    const Opened existing(create(folder / "F", "x"));
    ASSERT_GE(existing.fd, 0);
    // errno is cleared so that the EEXIST seen afterwards can only come from this call.
    errno = 0;
    EXPECT_LT(create(folder / "F", ""), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_LT(platform::openFile((folder / "NOPE").c_str(), OpenFlags::READ_ONLY), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_LT(platform::openFile((folder / "NOPE/F").c_str(), OpenFlags::READ_ONLY), 0);
    EXPECT_EQ(errno, ENOENT);
    // A folder opens for reading and says what it is; for writing it fails.
    const std::string self = utf8(folder.path());
    const Opened asFile(platform::openFile(self.c_str(), OpenFlags::READ_ONLY));
    ASSERT_GE(asFile.fd, 0);
    platform::FileStatus status;
    ASSERT_EQ(platform::fileStatus(asFile.fd, status), 0);
    EXPECT_EQ(status.kind, platform::FileKind::FOLDER);
    EXPECT_LT(platform::openFile(self.c_str(), OpenFlags::READ_WRITE), 0);
    EXPECT_EQ(errno, EISDIR);
    // The FOLDER flag gives a descriptor that syncFolder takes.
    const Opened asFolder(platform::openFile(self.c_str(), OpenFlags::READ_ONLY | OpenFlags::FOLDER));
    ASSERT_GE(asFolder.fd, 0);
    EXPECT_EQ(platform::syncFolder(asFolder.fd), 0);
}

// Takes the lock as the archive code does: a wait cut short with EINTR is
// taken up again.
int waitFor(int (*lock)(int), int fd) {
    // Retries only when the wait was interrupted. Any other failure returns at once with the lock
    // function's nonzero result.
    int result = 0;
    while ((result = lock(fd)) != 0 && errno == EINTR) {
    }
    return result;
}

TEST(FileHandle, AnExclusiveLockWaitsForTheOtherDescriptorsAndLeavesReadingFree) {
    const Folder folder;
    const std::string path = folder / "LOCKED";
    Opened holder(create(path, "data"));
    ASSERT_GE(holder.fd, 0);
    ASSERT_EQ(waitFor(platform::lockExclusive, holder.fd), 0);

    // The lock is advisory: a descriptor that takes no lock reads the bytes.
    const Opened reader(platform::openFile(path.c_str(), OpenFlags::READ_ONLY));
    char bytes[4] = {};
    ASSERT_EQ(platform::readAt(reader.fd, bytes, 4, 0), 4);

    // The waiter thread asks for a shared lock while the exclusive one is held. After 300 ms it
    // must still be waiting.
    std::atomic<bool> taken{false};
    int waiter = platform::openFile(path.c_str(), OpenFlags::READ_ONLY);
    ASSERT_GE(waiter, 0);
    std::thread other([&] {
        if (waitFor(platform::lockShared, waiter) == 0) taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(taken.load());
    // Closing the holder's descriptor releases its lock. fd is then set to -1 so that Opened does
    // not close it a second time.
    platform::closeFile(holder.fd);  // lets the lock go
    holder.fd = -1;
    other.join();
    EXPECT_TRUE(taken.load());

    // Shared locks go together.
    const Opened second(platform::openFile(path.c_str(), OpenFlags::READ_ONLY));
    // The waiter still holds its shared lock here, so this second shared lock must be granted at
    // once. waiter is a plain int and is closed by hand.
    EXPECT_EQ(waitFor(platform::lockShared, second.fd), 0);
    platform::closeFile(waiter);
}

TEST(FileStatus, TheIdentityTellsOneFileFromAnotherUnderAnyName) {
    const Folder folder;
    const Opened one(create(folder / "ONE", "1"));
    const Opened other(create(folder / "OTHER", "2"));
    // SECOND is a hard link to ONE. So the status by its name carries ONE's identity and a link
    // count of 2, while OTHER's identity differs. Linking onto the existing OTHER fails with
    // EEXIST.
    ASSERT_EQ(platform::linkPath((folder / "ONE").c_str(), (folder / "SECOND").c_str()), 0);
    platform::FileStatus a;
    platform::FileStatus b;
    platform::FileStatus c;
    ASSERT_EQ(platform::fileStatus(one.fd, a), 0);
    ASSERT_EQ(platform::pathStatus((folder / "SECOND").c_str(), b), 0);
    ASSERT_EQ(platform::fileStatus(other.fd, c), 0);
    EXPECT_EQ(a.identity, b.identity);
    EXPECT_NE(a.identity, c.identity);
    EXPECT_EQ(b.links, 2u);
    EXPECT_EQ(platform::linkPath((folder / "ONE").c_str(), (folder / "OTHER").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
}

TEST(HostPaths, ARemovedNameIsGoneAtOnceWhileTheFileIsOpen) {
    // A run that waits for the lock of an archive file that another run
    // removed must find it gone.
    if (runningUnderWine()) {
        GTEST_SKIP() << "Wine removes the name of an open file only when its last handle closes";
    }
    const Folder folder;
    const Opened one(create(folder / "ONE", "1"));
    ASSERT_EQ(platform::linkPath((folder / "ONE").c_str(), (folder / "SECOND").c_str()), 0);
    // Removing a name while ONE is open drops the link count to 1 and then to 0. The open
    // descriptor still gives a status throughout.
    ASSERT_EQ(platform::removePath((folder / "SECOND").c_str()), 0);
    platform::FileStatus status;
    ASSERT_EQ(platform::fileStatus(one.fd, status), 0);
    EXPECT_EQ(status.links, 1u);
    EXPECT_EQ(platform::pathStatus((folder / "SECOND").c_str(), status), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(platform::removePath((folder / "SECOND").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(platform::removePath((folder / "ONE").c_str()), 0);
    ASSERT_EQ(platform::fileStatus(one.fd, status), 0);
    EXPECT_EQ(status.links, 0u);
}

TEST(HostPaths, ReplacingSwapsTheFileAndMovingNeverReplaces) {
    const Folder folder;
    platform::closeFile(create(folder / "OUT", "old"));
    platform::closeFile(create(folder / "NEW", "new"));
    platform::closeFile(create(folder / "OTHER", "other"));
    // movePathNoReplace refuses an existing target with EEXIST and leaves both files as they were.
    // replacePath does overwrite the target. A move to a free name leaves no file under the old
    // name.
    EXPECT_EQ(platform::movePathNoReplace((folder / "OTHER").c_str(), (folder / "OUT").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(contents(folder / "OUT"), "old");
    EXPECT_EQ(contents(folder / "OTHER"), "other");
    ASSERT_EQ(platform::replacePath((folder / "NEW").c_str(), (folder / "OUT").c_str()), 0);
    EXPECT_EQ(contents(folder / "OUT"), "new");
    ASSERT_EQ(platform::movePathNoReplace((folder / "OTHER").c_str(), (folder / "FREE").c_str()), 0);
    EXPECT_EQ(contents(folder / "FREE"), "other");
    platform::FileStatus status;
    EXPECT_EQ(platform::pathStatus((folder / "OTHER").c_str(), status), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(HostPaths, NamesAreUtf8OnEverySystem) {
    const Folder folder;
    const std::string name = "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5.bin";  // "été 日.bin"
    const Opened file(create(folder / name, "x"));
    ASSERT_GE(file.fd, 0);
    // The system's own listing sees that very name, and the layer's too.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.push_back(utf8(entry.path().filename()));
    }
    EXPECT_EQ(names, std::vector<std::string>{name});
    names.clear();
    // The layer's listing may include "." and "..", so they are dropped before the comparison. For
    // a missing folder it returns ENOENT as its result.
    ASSERT_EQ(platform::forEachNameIn(utf8(folder.path()), [&](const char* found) {
                  if (std::string(found) != "." && std::string(found) != "..") names.push_back(found);
              }),
              0);
    EXPECT_EQ(names, std::vector<std::string>{name});
    EXPECT_TRUE(platform::pathExists((folder / name).c_str()));
    EXPECT_FALSE(platform::pathExists((folder / "NOPE").c_str()));
    EXPECT_EQ(platform::forEachNameIn(folder / "NOPE", [](const char*) {}), ENOENT);
    platform::FileStatus status;
    EXPECT_EQ(platform::pathStatus((folder / name).c_str(), status), 0);
}

TEST(SystemTexts, ErrorsAndSignalsHaveTheirNames) {
    EXPECT_EQ(platform::signalName(SIGINT), "SIGINT");
    EXPECT_EQ(platform::signalName(SIGTERM), "SIGTERM");
    // The texts are the same on every system, so the Windows build must give these POSIX wordings
    // too.
    EXPECT_EQ(platform::errorText(ENOENT), "No such file or directory");
    EXPECT_EQ(platform::errorText(ESTALE), "Stale file handle");
}

}  // namespace
