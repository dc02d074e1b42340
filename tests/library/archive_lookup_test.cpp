// Looking entries up by name, and opening: the exact lookup against the
// prefix one and against a plain walk of the directory, the open's lock
// timeout with another process holding a lock, and the statuses of an
// archive that is missing or cannot be read.
#include <gtest/gtest.h>
#include <packtools/packtools.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/file_lock.h"
#include "library/library_support.h"

namespace library_test {
namespace {

namespace fs = std::filesystem;
using Handle = std::unique_ptr<pt_archive, decltype(&pt_archive_close)>;

// Appends buffers named `names` (one byte each, its position) in one batch.
void pack(const std::string& dataPath, const std::vector<std::string>& names) {
    pt_batch* batch = nullptr;
    pt_error error;
    ASSERT_EQ(pt_batch_begin(dataPath.c_str(), nullptr, &batch, &error), PT_OK) << error.message;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(i);
        ASSERT_EQ(pt_batch_add_buffer(batch, names[i].c_str(), &byte, 1, &error), PT_OK) << error.message;
    }
    ASSERT_EQ(pt_batch_commit(batch, &error), PT_OK) << error.message;
}

Handle openPath(const std::string& path) {
    pt_archive* handle = nullptr;
    pt_error error;
    EXPECT_EQ(pt_archive_open(path.c_str(), &handle, &error), PT_OK) << error.message;
    return Handle(handle, pt_archive_close);
}

Handle openBytes(const Bytes& data, const Bytes& directory) {
    pt_archive* handle = nullptr;
    EXPECT_EQ(pt_archive_open_memory(data.data(), data.size(), directory.data(), directory.size(), "A.DAT", &handle,
                                     nullptr),
              PT_OK);
    return Handle(handle, pt_archive_close);
}

constexpr std::size_t NONE = 999;

TEST(LibraryLookup, ExactNamesOfElevenTwelveAndThirteenBytesAgainstThePrefixLookup) {
    TempFolder folder;
    const std::string data = folder / "A.DAT";
    // Stored as: "ELEVEN.BYTE", "TWELVE.BYTES", "THIRTEEN.BYT" (cut), the
    // engine's case "texture_gras" (a different asset), "DUP.BIN" twice.
    pack(data, {"ELEVEN.BYTE", "TWELVE.BYTES", "THIRTEEN.BYTE", "texture_gras", "DUP.BIN", "DUP.BIN"});
    const struct {
        const char* name;
        pt_status exact;
        std::size_t exactIndex;
        pt_status prefix;
        std::size_t prefixIndex;
    } cases[] = {
        {"ELEVEN.BYTE", PT_OK, 0, PT_OK, 0},                         // 11 bytes
        {"ELEVEN.BYTE ", PT_OK, 0, PT_OK, 0},                        // 12: the field's own fill
        {"TWELVE.BYTES", PT_OK, 1, PT_OK, 1},                        // 12 bytes
        {"TWELVE.BYTE", PT_ERROR_NOT_FOUND, NONE, PT_ERROR_NOT_FOUND, NONE},  // 11, a stored name's start
        {"TWELVE.BYTESX", PT_ERROR_ARGUMENT, NONE, PT_OK, 1},        // 13 bytes
        {"THIRTEEN.BYT", PT_OK, 2, PT_OK, 2},                        // the 12 bytes that were stored
        {"THIRTEEN.BYTE", PT_ERROR_ARGUMENT, NONE, PT_OK, 2},        // 13: the name as it was added
        {"texture_grass_99.png", PT_ERROR_ARGUMENT, NONE, PT_OK, 3}, // never another asset's bytes
        {"texture_gras", PT_OK, 3, PT_OK, 3},
        {"DUP.BIN", PT_OK, 4, PT_OK, 4},                             // the first of two
        {"MISSING.BIN", PT_ERROR_NOT_FOUND, NONE, PT_ERROR_NOT_FOUND, NONE},
        {"elevEN.BYTE", PT_ERROR_NOT_FOUND, NONE, PT_ERROR_NOT_FOUND, NONE},
        {"", PT_ERROR_NOT_FOUND, NONE, PT_ERROR_NOT_FOUND, NONE},
    };
    const Handle fromFiles = openPath(data);
    const Bytes dataBytes = readFile(data);  // the memory reader copies nothing: they outlive it
    const Bytes directoryBytes = readFile(folder / "A.dir");
    const Handle fromMemory = openBytes(dataBytes, directoryBytes);
    for (pt_archive* handle : {fromFiles.get(), fromMemory.get()}) {
        ASSERT_NE(handle, nullptr);
        for (const auto& c : cases) {
            std::size_t index = NONE;
            EXPECT_EQ(pt_archive_find(handle, c.name, &index), c.exact) << c.name;
            EXPECT_EQ(index, c.exactIndex) << c.name;
            index = NONE;
            EXPECT_EQ(pt_archive_find_prefix(handle, c.name, &index), c.prefix) << c.name;
            EXPECT_EQ(index, c.prefixIndex) << c.name;
        }
    }
    std::size_t index = NONE;
    EXPECT_EQ(pt_archive_find(nullptr, "DUP.BIN", &index), PT_ERROR_ARGUMENT);
    EXPECT_EQ(pt_archive_find(fromFiles.get(), nullptr, &index), PT_ERROR_ARGUMENT);
    EXPECT_EQ(pt_archive_find_prefix(fromFiles.get(), "DUP.BIN", nullptr), PT_ERROR_ARGUMENT);
}

// The index against a walk of every entry, on a directory large enough that
// the index grows several times, with runs of duplicates and names that
// differ only in their last bytes; looked up from several threads at once.
TEST(LibraryLookup, TheIndexFindsWhatAWalkOfTheDirectoryFinds) {
    TempFolder folder;
    const std::string data = folder / "A.DAT";
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "tex_%07d", i % 4000);  // 11 bytes; the last 1000 repeat
        names.push_back(i % 97 == 0 ? std::string("SAME.BIN") : name);
    }
    pack(data, names);
    const Handle handle = openPath(data);
    ASSERT_TRUE(handle);
    std::vector<pt_entry> entries(pt_archive_entry_count(handle.get()));
    std::size_t copied = 0;
    ASSERT_EQ(pt_archive_entries(handle.get(), 0, entries.size(), entries.data(), nullptr, &copied, nullptr), PT_OK);
    ASSERT_EQ(copied, names.size());
    std::map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        first.emplace(std::string(reinterpret_cast<const char*>(entries[i].name), PT_ENTRY_NAME_SIZE), i);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = static_cast<std::size_t>(t); i < entries.size(); i += 4) {
                const std::string field(reinterpret_cast<const char*>(entries[i].name), PT_ENTRY_NAME_SIZE);
                std::size_t index = NONE;
                EXPECT_EQ(pt_archive_find(handle.get(), field.c_str(), &index), PT_OK) << field;
                EXPECT_EQ(index, first.at(field)) << field;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::size_t index = NONE;
    EXPECT_EQ(pt_archive_find(handle.get(), "tex_0004000", &index), PT_ERROR_NOT_FOUND);
}

#ifdef _WIN32
// On Windows a lock held through a handle of this process's own: LockFileEx
// locks belong to the handle, so the library's handle is kept out exactly as
// by another process's.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) : lock_(path, testing_support::FileLock::Kind::EXCLUSIVE) {}
    void letGo() { lock_.release(); }

private:
    testing_support::FileLock lock_;
};
#else
// Another process that holds a lock on a file until told to let go, as an
// append (exclusive) would.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int ready[2];
        int release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDWR);
            char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            static_cast<void>(::write(ready[1], &byte, 1));
            static_cast<void>(::read(release[0], &byte, 1));  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y');
        ::close(ready[0]);
    }
    ~LockHolder() { letGo(); }
    void letGo() {
        if (release_ < 0) return;
        ::close(release_);
        release_ = -1;
        int status = 0;
        ::waitpid(child_, &status, 0);
    }

private:
    pid_t child_ = -1;
    int release_ = -1;
};
#endif

pt_status openWithin(const std::string& path, long timeoutMs, pt_error& error, std::vector<std::string>* told = nullptr) {
    pt_open_settings settings{};
    settings.size = sizeof settings;
    settings.lock_timeout_ms = timeoutMs;
    if (told != nullptr) {
        settings.failure = [](void* user, const char* text) { static_cast<std::vector<std::string>*>(user)->push_back(text); };
        settings.failure_user = told;
    }
    pt_archive* handle = reinterpret_cast<pt_archive*>(1);
    const pt_status status = pt_archive_open_with(path.c_str(), &settings, &handle, &error);
    EXPECT_EQ(handle == nullptr, status != PT_OK);
    pt_archive_close(handle);
    return status;
}

TEST(LibraryLookup, TheOpenGivesUpWhenAnotherProcessHoldsALockPastTheLimit) {
    TempFolder folder;
    const std::string data = folder / "A.DAT";
    const std::string directory = folder / "A.dir";
    pack(data, {"ONE.BIN"});
    pt_error error;
    const std::string busy = ": in use by another program, which held it longer than the run may wait";
    for (const std::string& held : {data, directory}) {
        SCOPED_TRACE(held);
        const std::string what = held == data ? "data file " : "directory file ";
        LockHolder holder(held);
        std::vector<std::string> told;
        EXPECT_EQ(openWithin(data, 0, error, &told), PT_ERROR_BUSY);
        EXPECT_EQ(std::string(error.message), "cannot read the " + what + held + busy);
        EXPECT_EQ(told, std::vector<std::string>{error.message});
        EXPECT_EQ(openWithin(data, 200, error), PT_ERROR_BUSY);
        EXPECT_EQ(std::string(error.message), "cannot read the " + what + held + busy);
        // Without a limit (the default, and any negative one) the open waits
        // until the holder lets go.
        std::thread letGo([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            holder.letGo();
        });
        EXPECT_EQ(openWithin(data, PT_WAIT_FOREVER, error), PT_OK) << error.message;
        letGo.join();
    }
    // A struct of an unknown, smaller size is refused; NULL asks for the defaults.
    pt_open_settings small{};
    small.size = sizeof(size_t);
    pt_archive* handle = nullptr;
    EXPECT_EQ(pt_archive_open_with(data.c_str(), &small, &handle, &error), PT_ERROR_ARGUMENT);
    EXPECT_EQ(pt_archive_open_with(data.c_str(), nullptr, &handle, &error), PT_OK);
    pt_archive_close(handle);
}

TEST(LibraryLookup, AMissingArchiveAndAnUnreadableOneHaveStatusesOfTheirOwn) {
    TempFolder folder;
    pack(folder / "A.DAT", {"ONE.BIN"});
    pack(folder / "B.DAT", {"ONE.BIN"});
    fs::remove(folder / "B.dir");
    fs::create_directory(folder / "C.DAT");
    pack(folder / "D.DAT", {"ONE.BIN"});
    fs::remove(folder / "D.dir");
    fs::create_directory(folder / "D.dir");
    const struct {
        const char* data;
        pt_status status;
    } cases[] = {
        {"NONE.DAT", PT_ERROR_MISSING},       // no data file
        {"NODIR/A.DAT", PT_ERROR_MISSING},    // nor its folder
        {"B.DAT", PT_ERROR_MISSING},          // no directory file
        {"C.DAT", PT_ERROR_IO},               // a folder as the data file
        {"D.DAT", PT_ERROR_IO},               // a folder as the directory file
        {"A.DAT", PT_OK},
    };
    for (const auto& c : cases) {
        const std::string path = folder / c.data;
        pt_archive* handle = nullptr;
        pt_error error;
        EXPECT_EQ(pt_archive_open(path.c_str(), &handle, &error), c.status) << c.data << ": " << error.message;
        pt_archive_close(handle);
        if (c.status == PT_OK) continue;
        // The message is still the one datinfo prints.
        const std::string said = runProgram(DATINFO_PATH, {"list", path}).err;
        EXPECT_NE(said.find(error.message), std::string::npos) << said << " / " << error.message;
    }
    EXPECT_STREQ(pt_status_message(PT_ERROR_MISSING), "no such file");
}

}  // namespace
}  // namespace library_test
