// Appending through the public API against datappend: a batch (and each
// single append) must leave both archive files, and say, exactly what the
// same sequence of datappend runs leaves and prints. Abort, refusals and an
// interruption at every safe point leave the archive as it was.
#include <gtest/gtest.h>
#include <packtools/packtools.h>
#ifndef _WIN32
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/file_lock.h"
#include "library/library_support.h"
#include "test_inputs.h"

namespace library_test {
namespace {

namespace fs = std::filesystem;

// Runs the calls inside `folder`, as datappend runs there: the paths and so
// the entry names are the same relative ones.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// Every regular file of a folder and its bytes.
std::map<std::string, Bytes> filesOf(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.is_regular_file()) files[item.path().filename().string()] = readFile(item.path());
    }
    return files;
}

// One item: a file by path, or bytes under a name (for datappend, written to
// a file of that name first).
struct Item {
    std::string path;
    bool buffer = false;
    Bytes bytes;
};

Item file(std::string path) { return {std::move(path), false, {}}; }
Item bytesNamed(std::string name, Bytes bytes) { return {std::move(name), true, std::move(bytes)}; }

// What a caller of the library would print: datappend's stdout and stderr.
struct Said {
    std::string out, err;
};

void noticeInto(void* user, pt_notice_kind kind, size_t, const char* path, const char* text) {
    auto* said = static_cast<Said*>(user);
    if (kind == PT_NOTICE_UNOPENED) said->out += std::string("empty file ") + path + ".\n";
    said->err += std::string("datappend: ") + text + "\n";
}

struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;  // files and the archive before
    const char* data;
    std::vector<Item> items;
};

void appendOld(const fs::path& folder, const std::string& data, const std::vector<std::size_t>& sizes,
               const std::string& prefix) {
    testing_support::RunOptions inFolder;
    inFolder.workingDirectory = folder.string();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = prefix + std::to_string(i) + ".BIN";
        writeFile(folder / name, vorlex::test::randomBytes(sizes[i], 256, static_cast<std::uint32_t>(i + 1)));
        ASSERT_EQ(runProgram(DATAPPEND_PATH, {data, name}, inFolder).exitStatus, 0);
    }
}

const Bytes kText = vorlex::test::textLike(3000, 5);

std::vector<Case> cases() {
    const auto files = [](const fs::path& f) {
        writeFile(f / "A.BIN", vorlex::test::randomBytes(100, 256, 7));
        writeFile(f / "EMPTY.BIN", {});
        writeFile(f / "LONGNAME12345.BIN", Bytes(33, 'x'));
        writeFile(f / "LONGNAME1234.TXT", Bytes(7, 'y'));
        writeFile(f / "dir\\A.BIN", Bytes(5, 'z'));
        fs::create_directory(f / "FOLDER");
    };
    return {
        {"onto a new archive", files, "NEW.DAT",
         {file("A.BIN"), bytesNamed("TEXT.VLX", kText), file("EMPTY.BIN"), bytesNamed("NOTHING", {})}},
        {"onto an existing archive",
         [&](const fs::path& f) {
             files(f);
             appendOld(f, "OLD.DAT", {10, 0, 5000}, "OLD");
         },
         "OLD.DAT", {file("A.BIN"), bytesNamed("TEXT.VLX", kText)}},
        {"with a shared directory file",
         [&](const fs::path& f) {
             files(f);
             appendOld(f, "R.1.DAT", {10, 20}, "ONE");
             appendOld(f, "R.2.DAT", {30}, "TWO");
         },
         "R.1.DAT", {file("A.BIN"), bytesNamed("TEXT.VLX", kText), file("ONE0.BIN")}},
        {"with names that collide",
         [&](const fs::path& f) {
             files(f);
             appendOld(f, "OLD.DAT", {10}, "A");  // A0.BIN
         },
         "OLD.DAT",
         {file("A0.BIN"), file("LONGNAME12345.BIN"), file("LONGNAME1234.TXT"), file("A.BIN"), file("dir\\A.BIN"),
          bytesNamed("LONGNAME1234.DAT", kText)}},
        {"with files that cannot be opened",
         [&](const fs::path& f) {
             files(f);
             appendOld(f, "OLD.DAT", {10}, "OLD");
         },
         "OLD.DAT", {file("A.BIN"), file("MISSING.BIN"), file("FOLDER"), bytesNamed("B", kText), file("NOPE")}},
        {"onto a recreated directory file (its count is below the data file's)",
         [&](const fs::path& f) {
             files(f);
             appendOld(f, "OLD.DAT", {10, 20, 30}, "OLD");
             fs::remove(f / "OLD.dir");
         },
         "OLD.DAT", {file("A.BIN"), file("MISSING.BIN"), file("EMPTY.BIN")}},
        // A table whose slot 1 another program freed again: datappend runs
        // fill it and then skip the used slot 2, never overwrite it.
        {"with a free slot before a used one",
         [&](const fs::path& f) {
             files(f);
             appendOld(f, "OLD.DAT", {10, 20, 30, 40}, "OLD");
             Bytes data = readFile(f / "OLD.DAT");
             std::fill_n(data.begin() + 20, 4, 0);
             writeFile(f / "OLD.DAT", data);
         },
         "OLD.DAT",
         {file("A.BIN"), file("MISSING.BIN"), bytesNamed("TEXT.VLX", kText), file("EMPTY.BIN"),
          bytesNamed("NOTHING", {})}},
        {"the data file itself when it does not exist yet", files, "SELF.DAT",
         {file("SELF.DAT"), file("A.BIN")}},
    };
}

// The same items through datappend runs in one folder.
Said byDatappend(const fs::path& folder, const Case& c) {
    testing_support::RunOptions inFolder;
    inFolder.workingDirectory = folder.string();
    Said said;
    for (const Item& item : c.items) {
        if (item.buffer) writeFile(folder / item.path, item.bytes);
        const auto run = runProgram(DATAPPEND_PATH, {c.data, item.path}, inFolder);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        said.out += run.out;
        said.err += run.err;
    }
    // The files written for the buffers are not the library's to leave.
    for (const Item& item : c.items) {
        if (item.buffer) fs::remove(folder / item.path);
    }
    return said;
}

// Adds the case's items to the open batch.
void addItems(pt_batch* batch, const Case& c) {
    pt_error error;
    for (const Item& item : c.items) {
        EXPECT_EQ(item.buffer ? pt_batch_add_buffer(batch, item.path.c_str(), item.bytes.data(), item.bytes.size(),
                                                    &error)
                              : pt_batch_add_file(batch, item.path.c_str(), &error),
                  PT_OK);
    }
}

Said byBatch(const fs::path& folder, const Case& c) {
    const InFolder inside(folder);
    Said said;
    pt_append_options options{};
    options.notice = noticeInto;
    options.notice_user = &said;
    pt_batch* batch = nullptr;
    pt_error error;
    EXPECT_EQ(pt_batch_begin(c.data, &options, &batch, &error), PT_OK) << error.message;
    addItems(batch, c);
    EXPECT_EQ(pt_batch_commit(batch, &error), PT_OK) << error.message;
    return said;
}

Said bySingleAppends(const fs::path& folder, const Case& c) {
    const InFolder inside(folder);
    Said said;
    pt_append_options options{};
    options.notice = noticeInto;
    options.notice_user = &said;
    for (const Item& item : c.items) {
        pt_error error;
        EXPECT_EQ(item.buffer ? pt_append_buffer(c.data, item.path.c_str(), item.bytes.data(), item.bytes.size(),
                                                 &options, &error)
                              : pt_append_file(c.data, item.path.c_str(), &options, &error),
                  PT_OK)
            << error.message;
    }
    return said;
}

TEST(LibraryAppend, BatchAndSingleAppendsEqualDatappendRuns) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        TempFolder expected;
        c.prepare(expected.path());
        const Said programs = byDatappend(expected.path(), c);
        for (const bool batch : {true, false}) {
            SCOPED_TRACE(batch ? "batch" : "single appends");
            TempFolder folder;
            c.prepare(folder.path());
            const Said library = batch ? byBatch(folder.path(), c) : bySingleAppends(folder.path(), c);
            EXPECT_EQ(filesOf(folder.path()), filesOf(expected.path()));
            EXPECT_EQ(library.out, programs.out);
            EXPECT_EQ(library.err, programs.err);
        }
    }
}

// A compressing batch reads and compresses its items while it writes them;
// it must leave the very files (and say the very lines) that a batch of the
// same items compressed beforehand with pt_compress leaves. The cases add a
// file larger than what a worker compresses whole, and the forms and thread
// counts vary.
Said byCompressedBuffers(const fs::path& folder, const Case& c, pt_form form) {
    const InFolder inside(folder);
    Said said;
    pt_append_options options{};
    options.notice = noticeInto;
    options.notice_user = &said;
    pt_compressor* compressor = pt_compressor_create(1);
    pt_batch* batch = nullptr;
    pt_error error;
    EXPECT_EQ(pt_batch_begin(c.data, &options, &batch, &error), PT_OK) << error.message;
    for (const Item& item : c.items) {
        Bytes input = item.bytes;
        std::string name = item.path;
        const bool readable = item.buffer || (fs::is_regular_file(item.path) && item.path != c.data);
        if (!item.buffer && readable) {
            input = readFile(item.path);
            name = item.path.substr(item.path.rfind('\\') == std::string::npos ? 0 : item.path.rfind('\\') + 1);
        }
        if (!readable) {
            EXPECT_EQ(pt_batch_add_file(batch, item.path.c_str(), &error), PT_OK);
            continue;
        }
        Bytes stored(pt_compress_bound(input.size(), form));
        std::size_t written = 0;
        EXPECT_EQ(pt_compress(compressor, input.data(), input.size(), form, stored.data(), stored.size(), &written,
                              &error),
                  PT_OK);
        EXPECT_EQ(pt_batch_add_buffer(batch, name.c_str(), stored.data(), written, &error), PT_OK);
    }
    EXPECT_EQ(pt_batch_commit(batch, &error), PT_OK) << error.message;
    pt_compressor_free(compressor);
    return said;
}

struct Progress {
    std::uint64_t done = 0, total = 0;
    int calls = 0;
    bool ordered = true;
};

void noteProgress(void* user, std::uint64_t done, std::uint64_t total) {
    auto* progress = static_cast<Progress*>(user);
    progress->ordered = progress->ordered && done >= progress->done && done <= total;
    progress->done = done;
    progress->total = total;
    ++progress->calls;
}

Said byCompressingBatch(const fs::path& folder, const Case& c, pt_form form, unsigned threads, Progress& progress) {
    const InFolder inside(folder);
    Said said;
    pt_append_options options{};
    options.notice = noticeInto;
    options.notice_user = &said;
    pt_batch_settings settings{};
    settings.size = sizeof settings;
    settings.lock_timeout_ms = PT_WAIT_FOREVER;
    settings.flags = PT_BATCH_COMPRESS;
    settings.form = form;
    settings.threads = threads;
    settings.progress = noteProgress;
    settings.progress_user = &progress;
    pt_batch* batch = nullptr;
    pt_error error;
    EXPECT_EQ(pt_batch_begin_with(c.data, &options, &settings, &batch, &error), PT_OK) << error.message;
    addItems(batch, c);
    EXPECT_EQ(pt_batch_commit(batch, &error), PT_OK) << error.message;
    return said;
}

TEST(LibraryAppend, ACompressingBatchEqualsABatchOfCompressedBuffers) {
    std::vector<Case> all = cases();
    all.push_back({"with files larger than a worker compresses whole",
                   [](const fs::path& f) {
                       writeFile(f / "BIG.TXT", vorlex::test::textLike(3 << 20, 8));
                       writeFile(f / "RANDOM.BIN", vorlex::test::randomBytes(2500000, 256, 9));
                       writeFile(f / "SMALL.TXT", vorlex::test::textLike(40000, 10));
                       appendOld(f, "OLD.DAT", {10, 20}, "OLD");
                   },
                   "OLD.DAT",
                   {file("SMALL.TXT"), file("BIG.TXT"), bytesNamed("TEXT.VLX", kText), file("RANDOM.BIN"),
                    file("MISSING.BIN"), file("SMALL.TXT")}});
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        for (const pt_form form : {PT_FORM_CONTAINER, PT_FORM_BARE}) {
            TempFolder expected;
            c.prepare(expected.path());
            const Said reference = byCompressedBuffers(expected.path(), c, form);
            for (const unsigned threads : {1u, 2u, 3u}) {
                SCOPED_TRACE(std::string(form == PT_FORM_BARE ? "bare, " : "container, ") + std::to_string(threads) +
                             " threads");
                TempFolder folder;
                c.prepare(folder.path());
                Progress progress;
                const Said streamed = byCompressingBatch(folder.path(), c, form, threads, progress);
                EXPECT_EQ(filesOf(folder.path()), filesOf(expected.path()));
                EXPECT_EQ(streamed.out, reference.out);
                EXPECT_EQ(streamed.err, reference.err);
                EXPECT_TRUE(progress.ordered);
                EXPECT_EQ(progress.done, progress.total);
            }
        }
    }
}

// A program built against an older header passes a shorter settings struct:
// the fields it has are read, the later ones keep their defaults (the
// first version's padding reaches `form`, which only counts with the
// compress flag that version never sets), and a long message reaches the
// failure callback whole.
TEST(LibraryAppend, SettingsOfAnOlderSizeAreReadAndFailuresAreToldWhole) {
    TempFolder folder;
    const InFolder inside(folder.path());
    struct FirstVersion {
        size_t size;
        long lock_timeout_ms;
        unsigned flags;
    };
    pt_batch_settings settings{};
    settings.size = sizeof(FirstVersion);
    settings.lock_timeout_ms = 0;
    settings.flags = PT_BATCH_SHARE_DIRECTORY;
    settings.threads = 99;  // beyond the first version: not read
    pt_batch* batch = nullptr;
    pt_error error;
    ASSERT_EQ(pt_batch_begin_with("OLD.DAT", nullptr, &settings, &batch, &error), PT_OK) << error.message;
    const Bytes bytes(100, 'x');
    ASSERT_EQ(pt_batch_add_buffer(batch, "A", bytes.data(), bytes.size(), &error), PT_OK);
    ASSERT_EQ(pt_batch_commit(batch, &error), PT_OK) << error.message;
    settings.size = offsetof(FirstVersion, flags) + sizeof(unsigned);  // without the padding
    settings.flags = PT_BATCH_COMPRESS;  // a flag of a later version, in a struct without its fields
    EXPECT_EQ(pt_batch_begin_with("OLD.DAT", nullptr, &settings, &batch, &error), PT_ERROR_ARGUMENT);

    const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
    fs::create_directories(deep);
    writeFile(fs::path(deep) / "A.DAT", Bytes(10, 'n'));
    std::string whole;
    settings = {};
    settings.size = sizeof settings;
    settings.failure = [](void* user, const char* text) { *static_cast<std::string*>(user) = text; };
    settings.failure_user = &whole;
    EXPECT_EQ(pt_batch_begin_with((deep + "/A.DAT").c_str(), nullptr, &settings, &batch, &error), PT_OK);
    EXPECT_EQ(pt_batch_add_buffer(batch, "A", bytes.data(), bytes.size(), &error), PT_OK);
    EXPECT_EQ(pt_batch_commit(batch, &error), PT_ERROR_REFUSED);
    EXPECT_LT(std::string(error.message).size(), whole.size());
    EXPECT_EQ(whole, deep + "/A.DAT: not an archive data file (it does not start with the data file's marker)");
}

// Abort, a refusal and a stop asked for at any safe point leave the archive
// byte for byte as it was, with no file left behind.
TEST(LibraryAppend, AbortRefusalAndInterruptionLeaveTheArchiveAsItWas) {
    const auto prepare = [](const fs::path& f, bool existing) {
        writeFile(f / "A.BIN", vorlex::test::randomBytes(300000, 256, 3));
        if (existing) appendOld(f, "OLD.DAT", {10, 20}, "OLD");
    };
    const auto items = [](pt_batch* batch) {
        EXPECT_EQ(pt_batch_add_file(batch, "A.BIN", nullptr), PT_OK);
        EXPECT_EQ(pt_batch_add_buffer(batch, "B.BIN", kText.data(), kText.size(), nullptr), PT_OK);
        EXPECT_EQ(pt_batch_add_file(batch, "A.BIN", nullptr), PT_OK);
    };
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing archive" : "new archive");
        const char* data = existing ? "OLD.DAT" : "NEW.DAT";
        {
            TempFolder folder;
            prepare(folder.path(), existing);
            const auto before = filesOf(folder.path());
            const InFolder inside(folder.path());
            pt_batch* batch = nullptr;
            ASSERT_EQ(pt_batch_begin(data, nullptr, &batch, nullptr), PT_OK);
            items(batch);
            pt_batch_abort(batch);
            EXPECT_EQ(filesOf(folder.path()), before) << "abort";
            // A refusal at commit: the data file itself as a file to add,
            // after items that would have stored data.
            ASSERT_EQ(pt_batch_begin(data, nullptr, &batch, nullptr), PT_OK);
            items(batch);
            ASSERT_EQ(pt_batch_add_file(batch, data, nullptr), PT_OK);
            pt_error error;
            EXPECT_EQ(pt_batch_commit(batch, &error), PT_ERROR_REFUSED);
            EXPECT_EQ(std::string(error.message), std::string(data) + ": this is the archive's own data file");
            EXPECT_EQ(filesOf(folder.path()), before) << "refusal";
            EXPECT_EQ(pt_append_file("X.dir", "A.BIN", nullptr, &error), PT_ERROR_REFUSED);
        }
        // Asked to stop at the n-th safe point, for every n.
        bool finished = false;
        for (int stopAt = 1; !finished && stopAt < 100; ++stopAt) {
            SCOPED_TRACE("stop at safe point " + std::to_string(stopAt));
            TempFolder folder;
            prepare(folder.path(), existing);
            const auto before = filesOf(folder.path());
            const InFolder inside(folder.path());
            struct Countdown {
                int left;
            } countdown{stopAt};
            pt_append_options options{};
            options.interrupted = [](void* user) {
                return --static_cast<Countdown*>(user)->left == 0 ? SIGINT : 0;
            };
            options.interrupted_user = &countdown;
            pt_batch* batch = nullptr;
            ASSERT_EQ(pt_batch_begin(data, &options, &batch, nullptr), PT_OK);
            items(batch);
            pt_error error;
            const pt_status status = pt_batch_commit(batch, &error);
            if (status == PT_OK) {
                finished = true;
                continue;
            }
            ASSERT_EQ(status, PT_ERROR_INTERRUPTED);
            EXPECT_NE(std::string(error.message).find("interrupted by SIGINT"), std::string::npos) << error.message;
            EXPECT_EQ(filesOf(folder.path()), before);
        }
        EXPECT_TRUE(finished);
    }
}

// An interrupt check may change errno (one written in another language
// usually does). A check that asks to stop while begin waits for a lock that
// another holds must end the wait with a failure, never be taken for the
// lock: else the batch would go on without it.
TEST(LibraryAppend, AStopAskedDuringTheLockWaitIsNeverTakenForTheLock) {
    TempFolder folder;
    appendOld(folder.path(), "OLD.DAT", {10}, "OLD");
    const auto before = filesOf(folder.path());
    const std::string data = (folder.path() / "OLD.DAT").string();
    testing_support::FileLock holder(data, testing_support::FileLock::Kind::EXCLUSIVE);  // as another append holds it

#ifndef _WIN32
    // The wait for a flock ends only on a signal: one every 50 ms, from a
    // handler without SA_RESTART. (On Windows the wait ends by itself in
    // short slices, and each slice asks the check.)
    struct sigaction wake {}, previous {};
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &wake, &previous), 0);
    std::atomic<bool> done{false};
    const pthread_t waiter = pthread_self();
    std::thread signaller([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!done) pthread_kill(waiter, SIGUSR1);
        }
    });
#endif

    pt_append_options options{};
    options.interrupted = [](void*) {
        errno = 0;
        return SIGINT;
    };
    pt_batch* batch = nullptr;
    pt_error error;
    const pt_status status = pt_batch_begin(data.c_str(), &options, &batch, &error);
#ifndef _WIN32
    done = true;
    signaller.join();
    sigaction(SIGUSR1, &previous, nullptr);
#endif
    holder.release();
    EXPECT_NE(status, PT_OK);
    EXPECT_EQ(batch, nullptr);
    pt_batch_abort(batch);
    EXPECT_EQ(filesOf(folder.path()), before);
}

// A failure names its paths, which may be longer than pt_error holds: the
// failure callback gets the whole line, as datappend prints it.
TEST(LibraryAppend, LongFailureMessagesReachTheCallbackWhole) {
    TempFolder folder;
    const std::string data = (folder.path() / std::string(200, 'a') / std::string(200, 'b') / "GAME.DAT").string();
    writeFile(folder.path() / "A.BIN", Bytes(5, 'z'));
    const std::string added = (folder.path() / "A.BIN").string();
    std::string whole;
    pt_error error;
    const pt_status status = pt_append_file_whole_message(
        data.c_str(), added.c_str(), nullptr,
        [](void* user, const char* text) { *static_cast<std::string*>(user) += text; }, &whole, &error);
    EXPECT_EQ(status, PT_ERROR_IO);
    EXPECT_EQ(whole, data + ": cannot open or create the data file: No such file or directory");
    EXPECT_EQ(std::string(error.message), whole.substr(0, PT_ERROR_MESSAGE_SIZE - 1));
    const auto run = runProgram(DATAPPEND_PATH, {data, added});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "datappend: " + whole + "\n");
    EXPECT_EQ(run.out, "");
}

// The entries already in an archive, read through an open batch (under its
// locks), against the reader: the same entries and bytes; an entry whose
// bytes lie past the data file is refused, not handed out; the batch's own
// items are not among them.
TEST(LibraryAppend, BatchSeesTheEntriesTheReaderSees) {
    TempFolder folder;
    appendOld(folder.path(), "OLD.DAT", {10, 0, 5000, 70000}, "OLD");
    const std::string data = (folder.path() / "OLD.DAT").string();
    pt_archive* archive = nullptr;
    ASSERT_EQ(pt_archive_open(data.c_str(), &archive, nullptr), PT_OK);
    const size_t expectedCount = pt_archive_entry_count(archive);
    std::vector<pt_entry> expected(expectedCount);
    std::vector<Bytes> expectedBytes(expectedCount);
    for (size_t i = 0; i < expectedCount; ++i) {
        ASSERT_EQ(pt_archive_entry(archive, i, &expected[i]), PT_OK);
        expectedBytes[i].resize(expected[i].size);
        size_t written = 0;
        ASSERT_EQ(pt_archive_read_entry(archive, i, expectedBytes[i].data(), expectedBytes[i].size(), &written, nullptr),
                  PT_OK);
    }
    pt_archive_close(archive);
    ASSERT_EQ(expectedCount, 4u);

    pt_batch* batch = nullptr;
    ASSERT_EQ(pt_batch_begin(data.c_str(), nullptr, &batch, nullptr), PT_OK);
    ASSERT_EQ(pt_batch_add_buffer(batch, "NEW.BIN", "new", 3, nullptr), PT_OK);
    size_t count = 99;
    ASSERT_EQ(pt_batch_entry_count(batch, &count, nullptr), PT_OK);
    EXPECT_EQ(count, expectedCount);
    for (size_t i = 0; i < count; ++i) {
        pt_entry entry{};
        ASSERT_EQ(pt_batch_entry(batch, i, &entry, nullptr), PT_OK);
        EXPECT_EQ(Bytes(entry.name, entry.name + PT_ENTRY_NAME_SIZE),
                  Bytes(expected[i].name, expected[i].name + PT_ENTRY_NAME_SIZE));
        EXPECT_EQ(entry.size, expected[i].size);
        EXPECT_EQ(entry.data_offset, expected[i].data_offset);
        Bytes bytes(entry.size + 1);
        size_t written = 0;
        ASSERT_EQ(pt_batch_read_entry(batch, i, bytes.data(), bytes.size(), &written, nullptr), PT_OK);
        bytes.resize(written);
        EXPECT_EQ(bytes, expectedBytes[i]);
        if (entry.size > 0) {
            pt_error error{};
            EXPECT_EQ(pt_batch_read_entry(batch, i, bytes.data(), entry.size - 1, &written, &error),
                      PT_ERROR_OUTPUT_TOO_SMALL);
            EXPECT_EQ(written, 0u);
        }
    }
    pt_entry entry{};
    EXPECT_EQ(pt_batch_entry(batch, count, &entry, nullptr), PT_ERROR_ARGUMENT);
    ASSERT_EQ(pt_batch_commit(batch, nullptr), PT_OK);

    // An entry whose size reaches past the end of the data file.
    const fs::path directory = folder.path() / "OLD.dir";
    Bytes directoryBytes = readFile(directory.string());
    const std::size_t sizeField = 16 + 36 * 3 + 16;
    directoryBytes[sizeField + 3] = 0x7F;
    writeFile(directory.string(), directoryBytes);
    ASSERT_EQ(pt_batch_begin(data.c_str(), nullptr, &batch, nullptr), PT_OK);
    Bytes big(1);
    size_t written = 0;
    pt_error error{};
    EXPECT_EQ(pt_batch_read_entry(batch, 3, big.data(), big.size(), &written, &error), PT_ERROR_DATA);
    pt_batch_abort(batch);

    // A batch that created the archive sees no entry, and its abort leaves
    // nothing behind.
    const std::string fresh = (folder.path() / "NEW.DAT").string();
    ASSERT_EQ(pt_batch_begin(fresh.c_str(), nullptr, &batch, nullptr), PT_OK);
    EXPECT_EQ(pt_batch_entry_count(batch, &count, nullptr), PT_OK);
    EXPECT_EQ(count, 0u);
    pt_batch_abort(batch);
    EXPECT_FALSE(fs::exists(fresh));
}

// The directory file's path as appends derive it, with the caller's buffer
// too short, and a data path that is its own directory path.
TEST(LibraryAppend, DirectoryPathForADataPath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ARCHIVE.DAT", "ARCHIVE.dir"}, {"a.b.c", "a.dir"},   {"noext", "noext.dir"},
        {".hidden", ".hidden.dir"},     {"dir.x/arc", "dir.x/arc.dir"}, {"C:\\G\\D.DAT", "C:\\G\\D.dir"}};
    for (const auto& [data, directory] : cases) {
        char path[64];
        size_t length = 0;
        ASSERT_EQ(pt_directory_path_for(data.c_str(), path, sizeof path, &length), PT_OK) << data;
        EXPECT_EQ(std::string(path), directory);
        EXPECT_EQ(length, directory.size());
        EXPECT_EQ(pt_directory_path_for(data.c_str(), path, directory.size(), &length), PT_ERROR_OUTPUT_TOO_SMALL);
        EXPECT_EQ(length, directory.size());
    }
    size_t length = 0;
    char path[16];
    EXPECT_EQ(pt_directory_path_for("X.dir", path, sizeof path, &length), PT_ERROR_REFUSED);
}

}  // namespace
}  // namespace library_test
