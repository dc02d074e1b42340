// What a batch refuses or waits for before it writes anything: a data file
// that would be created beside a directory file of someone else's entries,
// a slot table without room for the run, and locks that another program
// holds (a reader such as a game or an editor, or another append).
#include <gtest/gtest.h>
#include <packtools/packtools.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/file_lock.h"
#include "library/library_support.h"

namespace library_test {
namespace {

namespace fs = std::filesystem;

std::map<std::string, Bytes> filesOf(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) files[fs::relative(item.path(), folder).string()] = readFile(item.path());
    }
    return files;
}

// An archive of `count` small entries made with datappend.
void makeArchive(const fs::path& folder, const std::string& data, int count) {
    testing_support::RunOptions inFolder;
    inFolder.workingDirectory = folder.string();
    for (int i = 0; i < count; ++i) {
        std::string name = "F";
        name += std::to_string(i);
        name += ".BIN";
        writeFile(folder / name, Bytes(static_cast<std::size_t>(10 + i), static_cast<std::uint8_t>(i)));
        ASSERT_EQ(runProgram(DATAPPEND_PATH, {data, name}, inFolder).exitStatus, 0);
        fs::remove(folder / name);
    }
}

struct Notices {
    std::vector<pt_notice_kind> kinds;
    std::vector<std::string> texts;
};

void collect(void* user, pt_notice_kind kind, size_t, const char*, const char* text) {
    auto* notices = static_cast<Notices*>(user);
    notices->kinds.push_back(kind);
    notices->texts.emplace_back(text);
}

// One buffer through a batch begun with these settings.
pt_status appendOne(const std::string& data, const pt_batch_settings* settings, pt_error& error,
                    Notices* notices = nullptr, pt_interrupt_callback interrupted = nullptr) {
    pt_append_options options{};
    options.notice = notices != nullptr ? collect : nullptr;
    options.notice_user = notices;
    options.interrupted = interrupted;
    pt_batch* batch = nullptr;
    const pt_status begun = pt_batch_begin_with(data.c_str(), &options, settings, &batch, &error);
    if (begun != PT_OK) return begun;
    const Bytes bytes(40, 'n');
    EXPECT_EQ(pt_batch_add_buffer(batch, "NEW.BIN", bytes.data(), bytes.size(), &error), PT_OK);
    return pt_batch_commit(batch, &error);
}

pt_batch_settings settingsWith(long timeoutMs, unsigned flags = 0) {
    pt_batch_settings settings{};
    settings.size = sizeof settings;
    settings.lock_timeout_ms = timeoutMs;
    settings.flags = flags;
    return settings;
}

// A data file missing beside a directory file that holds entries: a copied
// directory file, or one whose data file a clean step removed. The batch
// refuses and creates nothing; datappend's own rule still creates the file.
TEST(BatchGuards, ADirectoryFileWithoutItsDataFileIsRefused) {
    TempFolder folder;
    makeArchive(folder.path(), "A.DAT", 3);
    fs::create_directory(folder.path() / "o");
    fs::copy_file(folder.path() / "A.dir", folder.path() / "o/A.dir");
    const auto before = filesOf(folder.path());
    const std::string data = (folder.path() / "o/A.DAT").string();
    pt_error error;
    EXPECT_EQ(appendOne(data, nullptr, error), PT_ERROR_REFUSED);
    EXPECT_EQ(std::string(error.message).find((folder.path() / "o/A.dir").string() + ": holds 3 entries whose data file"),
              0u)
        << error.message;
    EXPECT_NE(std::string(error.message).find("restore the data file, or remove"), std::string::npos);
    const Bytes bytes(4, 'b');
    EXPECT_EQ(pt_append_buffer(data.c_str(), "B.BIN", bytes.data(), bytes.size(), nullptr, &error), PT_ERROR_REFUSED);
    // Sharing on purpose needs another data file to share with.
    const pt_batch_settings share = settingsWith(PT_WAIT_FOREVER, PT_BATCH_SHARE_DIRECTORY);
    EXPECT_EQ(appendOne(data, &share, error), PT_ERROR_REFUSED);
    EXPECT_EQ(filesOf(folder.path()), before);

    // An empty directory file holds nothing to point astray.
    TempFolder fresh;
    writeFile(fresh.path() / "E.dir", {'L', 'B', ' ', 'D', 'I', 'R', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(appendOne((fresh.path() / "E.DAT").string(), nullptr, error), PT_OK) << error.message;
}

// GAME.DAT.tmp derives GAME.dir, GAME.DAT's directory file: a build that
// writes under a temporary name must not add its entries there.
TEST(BatchGuards, ANewDataFileThatWouldShareAnotherOnesDirectoryFileIsRefusedUnlessAllowed) {
    TempFolder folder;
    makeArchive(folder.path(), "GAME.DAT", 2);
    const auto before = filesOf(folder.path());
    const std::string temporary = (folder.path() / "GAME.DAT.tmp").string();
    pt_error error;
    EXPECT_EQ(appendOne(temporary, nullptr, error), PT_ERROR_REFUSED);
    const std::string message = error.message;
    EXPECT_NE(message.find("is the directory file of " + (folder.path() / "GAME.DAT").string()), std::string::npos)
        << message;
    EXPECT_NE(message.find("a new data file " + temporary), std::string::npos) << message;
    EXPECT_EQ(filesOf(folder.path()), before);

    const pt_batch_settings share = settingsWith(PT_WAIT_FOREVER, PT_BATCH_SHARE_DIRECTORY);
    EXPECT_EQ(appendOne(temporary, &share, error), PT_OK) << error.message;
    EXPECT_EQ(readFile(folder.path() / "GAME.dir").size(), 16u + 3 * 36);
    // Once it exists, it is one of the two data files of a shared directory
    // file, as datappend would have made it: no option is needed any more.
    EXPECT_EQ(appendOne(temporary, nullptr, error), PT_OK) << error.message;
}

// A buffer of 4 GiB or more is refused by its size alone (nothing is read),
// with a message that says what is too large.
TEST(BatchGuards, AFourGibibyteBufferIsRefusedWithItsSize) {
    TempFolder folder;
    const std::string data = (folder.path() / "B.DAT").string();
    pt_batch* batch = nullptr;
    pt_error error;
    ASSERT_EQ(pt_batch_begin(data.c_str(), nullptr, &batch, &error), PT_OK);
    const std::uint8_t byte = 0;
    const size_t huge = size_t{1} << 32;
    EXPECT_EQ(pt_batch_add_buffer(batch, "HUGE.BIN", &byte, huge, &error), PT_ERROR_TOO_LARGE);
    EXPECT_EQ(std::string(error.message),
              "HUGE.BIN: 4294967296 bytes are too many for the archive (a stored file holds less than 4 GiB)");
    pt_batch_abort(batch);
    EXPECT_TRUE(filesOf(folder.path()).empty());
}

TEST(BatchGuards, SettingsOfAnUnknownSizeOrFlagAreRefused) {
    TempFolder folder;
    pt_batch_settings settings = settingsWith(0);
    settings.size = sizeof(size_t);
    pt_error error;
    const std::string data = (folder.path() / "S.DAT").string();
    EXPECT_EQ(appendOne(data, &settings, error), PT_ERROR_ARGUMENT);
    settings = settingsWith(0, 0x80u);
    EXPECT_EQ(appendOne(data, &settings, error), PT_ERROR_ARGUMENT);
    EXPECT_TRUE(filesOf(folder.path()).empty());
}

// A data file whose table has 7 free slots left: a run of 10 is refused
// with the numbers, a run of 7 fits.
TEST(BatchGuards, TheSlotLimitMessageSaysWhatIsFreeAndWhatIsNeeded) {
    TempFolder folder;
    Bytes data(80006, 0);
    const char magic[] = "LB DAT\x1A";
    std::copy(magic, magic + 8, data.begin());
    for (std::size_t slot = 0; slot < 19990; ++slot) {
        data[16 + 4 * slot] = 0xE0;  // 80096, the first data area
        data[16 + 4 * slot + 1] = 0x38;
        data[16 + 4 * slot + 2] = 0x01;
    }
    data.resize(80096 + 16, 'd');
    writeFile(folder.path() / "FULL.DAT", data);
    const auto before = filesOf(folder.path());
    const std::string path = (folder.path() / "FULL.DAT").string();
    pt_append_options none{};
    pt_batch* batch = nullptr;
    pt_error error;
    ASSERT_EQ(pt_batch_begin(path.c_str(), &none, &batch, &error), PT_OK) << error.message;
    for (int i = 0; i < 10; ++i) {
        const Bytes bytes(3, static_cast<std::uint8_t>(i));
        std::string name = "N";
        name += std::to_string(i);
        ASSERT_EQ(pt_batch_add_buffer(batch, name.c_str(), bytes.data(), bytes.size(), &error), PT_OK);
    }
    EXPECT_EQ(pt_batch_commit(batch, &error), PT_ERROR_REFUSED);
    EXPECT_EQ(std::string(error.message),
              path + ": the data file has 7 free slots of 19997, and the run needs 10, one for each file it stores");
    EXPECT_EQ(filesOf(folder.path()).size(), 1u);  // the directory file it created is gone again
    EXPECT_EQ(filesOf(folder.path()), before);
}

std::atomic<bool> stopAsked{false};
int askedToStop(void*) { return stopAsked ? SIGINT : 0; }

TEST(BatchGuards, ALockHeldByAReaderIsWaitedForWithinTheLimitAndSaidAfterASecond) {
    TempFolder folder;
    makeArchive(folder.path(), "A.DAT", 1);
    const std::string data = (folder.path() / "A.DAT").string();
    const auto before = filesOf(folder.path());
    testing_support::FileLock reader((folder.path() / "A.DAT").string(), testing_support::FileLock::Kind::SHARED);
    pt_error error;

    // Not at all, then for 1.3 s: refused as busy, with the waiting line
    // once a second has passed, and nothing changed.
    Notices quick;
    pt_batch_settings settings = settingsWith(0);
    EXPECT_EQ(appendOne(data, &settings, error, &quick), PT_ERROR_BUSY);
    EXPECT_NE(std::string(error.message).find(data + ": the archive is in use by another program"), std::string::npos)
        << error.message;
    EXPECT_TRUE(quick.kinds.empty());
    Notices waited;
    settings = settingsWith(1300);
    EXPECT_EQ(appendOne(data, &settings, error, &waited), PT_ERROR_BUSY);
    ASSERT_EQ(waited.kinds.size(), 1u);
    EXPECT_EQ(waited.kinds[0], PT_NOTICE_WAITING);
    EXPECT_EQ(waited.texts[0], data + ": the archive is in use by another program; waiting for it to finish");
    EXPECT_EQ(filesOf(folder.path()), before);

    // A stop asked for during the wait is an interruption, not an I/O error.
    stopAsked = false;
    std::thread asker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stopAsked = true;
    });
    EXPECT_EQ(appendOne(data, nullptr, error, nullptr, askedToStop), PT_ERROR_INTERRUPTED);
    asker.join();
    EXPECT_EQ(filesOf(folder.path()), before);

    // Without a limit the batch waits, says so once, and goes on when the
    // reader lets go.
    std::thread letGo([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        reader.release();
    });
    Notices patient;
    EXPECT_EQ(appendOne(data, nullptr, error, &patient), PT_OK) << error.message;
    letGo.join();
    EXPECT_EQ(patient.kinds, std::vector<pt_notice_kind>{PT_NOTICE_WAITING});
    EXPECT_EQ(readFile(folder.path() / "A.dir").size(), 16u + 2 * 36);
}

}  // namespace
}  // namespace library_test
