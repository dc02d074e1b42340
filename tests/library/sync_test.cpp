// pt_sync against a fresh pack: after any change of the file list (edit,
// delete, add, reorder, rename) a sync leaves both archive files byte for
// byte what a batch of the same items onto a missing archive leaves, in
// every stored form; a sync that changes nothing writes nothing.
#include <gtest/gtest.h>
#include <packtools/packtools.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "file_status.h"
#include "library/library_support.h"
#include "test_inputs.h"

namespace library_test {
namespace {

namespace fs = std::filesystem;

// One stored form the tests run through: a label for traces, the flags the sync gets, and the
// pt_form that both the sync and freshPack's compression are asked for. freshPack compresses only
// when flags is non-zero, so with flags 0 the form field has no effect on the fresh pack.
struct Form {
    const char* name;
    unsigned flags;
    pt_form form;
};

// kForms[0] keeps the files' bytes as they are and kForms[1] is the compressed container. The
// tests below pick these two by index, so their order matters.
const Form kForms[] = {{"as is", 0, PT_FORM_CONTAINER},
                       {"container", PT_SYNC_COMPRESS, PT_FORM_CONTAINER},
                       {"bare", PT_SYNC_COMPRESS, PT_FORM_BARE}};

// Starts from a zeroed struct so any field not set here keeps its zero value. size tells the
// library how large the struct it was given is, and the lock wait has no time limit, so a sync
// blocks rather than fails on a held lock.
pt_sync_settings settingsFor(const Form& form) {
    pt_sync_settings settings{};
    settings.size = sizeof settings;
    settings.lock_timeout_ms = PT_WAIT_FOREVER;
    settings.flags = form.flags;
    settings.form = form.form;
    settings.threads = 2;
    return settings;
}

// Holds the error text of the last failed commit in syncFiles, so tests can print or search it
// after the pt_error has gone. It is written only on failure, so after a success it still holds
// the text of an earlier failure.
std::string& lastMessage() {
    static std::string message;
    return message;
}

// Runs one whole sync: begin on the data path, add each file under its bare file name, then
// commit. A failed begin or add is recorded by EXPECT but does not stop the call, so the status
// returned is always the commit's. If a report is passed, the commit fills it.
pt_status syncFiles(const fs::path& data, const std::vector<fs::path>& files, const Form& form,
                    pt_sync_report* report = nullptr) {
    pt_sync* sync = nullptr;
    pt_error error;
    const pt_sync_settings settings = settingsFor(form);
    EXPECT_EQ(pt_sync_begin(data.string().c_str(), nullptr, &settings, &sync, &error), PT_OK);
    for (const fs::path& file : files) {
        EXPECT_EQ(pt_sync_add_file(sync, file.string().c_str(), file.filename().string().c_str(), &error), PT_OK);
    }
    const pt_status status = pt_sync_commit(sync, report, &error);
    if (status != PT_OK) std::string(error.message).swap(lastMessage());
    return status;
}

// The archive a pack of the files into a missing archive makes: a batch of
// their stored bytes (compressed as the form asks). No file at all makes an
// empty archive, a data file and a directory file as datappend creates them.
void freshPack(const fs::path& data, const std::vector<fs::path>& files, const Form& form) {
    // With no files the pair is written by hand. The data file is zeros with its magic in the
    // first 8 bytes, which are the 7 characters plus the terminating zero. The directory file is
    // 16 bytes built the same way.
    if (files.empty()) {
        Bytes empty(80006, 0);
        const char magic[] = "LB DAT\x1A";
        std::copy(magic, magic + 8, empty.begin());
        writeFile(data, empty);
        // assign both resizes the buffer to 16 bytes and zeroes every byte before the directory
        // magic is copied in.
        empty.assign(16, 0);
        const char directoryMagic[] = "LB DIR\x1A";
        std::copy(directoryMagic, directoryMagic + 8, empty.begin());
        // replace_extension turns FRESH.DAT into FRESH.dir, the file the tests compare with
        // GAME.dir.
        writeFile(fs::path(data).replace_extension(".dir"), empty);
        return;
    }
    pt_batch* batch = nullptr;
    pt_error error;
    // An ASSERT in a void helper returns from the helper only. The calling test then goes on, and
    // its byte comparisons report the difference.
    ASSERT_EQ(pt_batch_begin(data.string().c_str(), nullptr, &batch, &error), PT_OK) << error.message;
    pt_compressor* compressor = pt_compressor_create(1);
    for (const fs::path& file : files) {
        Bytes bytes = readFile(file);
        if (form.flags != 0) {
            // The buffer gets the bound pt_compress_bound gives for this form. It is then cut down
            // to the count pt_compress reports as written, so the batch stores exactly the
            // compressed bytes.
            Bytes packed(pt_compress_bound(bytes.size(), form.form));
            size_t written = 0;
            ASSERT_EQ(pt_compress(compressor, bytes.data(), bytes.size(), form.form, packed.data(), packed.size(),
                                  &written, &error),
                      PT_OK);
            packed.resize(written);
            bytes = std::move(packed);
        }
        // Items are named by their file name alone, as syncFiles names them, so the two directory
        // files can match byte for byte.
        ASSERT_EQ(pt_batch_add_buffer(batch, file.filename().string().c_str(), bytes.data(), bytes.size(), &error), PT_OK);
    }
    pt_compressor_free(compressor);
    ASSERT_EQ(pt_batch_commit(batch, &error), PT_OK) << error.message;
}

// The file's identity (device and inode, or volume and file index).
packtools::platform::FileIdentity identityOf(const fs::path& path) {
    // The tests compare identities taken before and after a sync to tell a kept archive file from
    // one replaced by a new file that has the same name.
    packtools::platform::FileStatus status;
    packtools::platform::pathStatus(path.string().c_str(), status);
    return status.identity;
}

// A named change that the first test makes between its two syncs: to the files on disk, to the
// list, or to both.
struct Change {
    const char* name;
    // Changes the source folder and the list, after the first sync.
    std::function<void(const fs::path& sources, std::vector<fs::path>& list)> apply;
};

// Each lambda relies on the list order writeSources makes: a.png, b.txt, c.dat, empty. So "a
// deletion" drops b.txt, "an addition" puts new.bin before c.dat, and "a rename" replaces the
// entry at index 2, which is c.dat.
std::vector<Change> changes() {
    return {
        {"an edit", [](const fs::path& s, std::vector<fs::path>&) {
             // Rewrites b.txt with other content and a different size, 9000 bytes in place of
             // 150000.
             writeFile(s / "b.txt", vorlex::test::textLike(9000, 77));
         }},
        {"a deletion", [](const fs::path&, std::vector<fs::path>& list) { list.erase(list.begin() + 1); }},
        {"an addition",
         [](const fs::path& s, std::vector<fs::path>& list) {
             writeFile(s / "new.bin", vorlex::test::randomBytes(70000, 256, 5));
             list.insert(list.begin() + 2, s / "new.bin");
         }},
        {"a new order", [](const fs::path&, std::vector<fs::path>& list) { std::swap(list.front(), list.back()); }},
        {"a rename",
         [](const fs::path& s, std::vector<fs::path>& list) {
             fs::rename(s / "c.dat", s / "renamed.dat");
             list[2] = s / "renamed.dat";
         }},
        {"an edit that keeps the size",
         [](const fs::path& s, std::vector<fs::path>&) {
             Bytes bytes = readFile(s / "a.png");
             // Flips every bit of byte 20000 of the 40000-byte file. Only the content changes,
             // while the size stays the same.
             bytes[bytes.size() / 2] ^= 0xFF;
             writeFile(s / "a.png", bytes);
         }},
        {"everything gone", [](const fs::path&, std::vector<fs::path>& list) { list.clear(); }},
    };
}

// Makes four sources of different kinds: random bytes, text-like bytes, one repeated byte, and an
// empty file. It also fills the list in the order the changes index into.
void writeSources(const fs::path& s, std::vector<fs::path>& list) {
    fs::create_directory(s);
    writeFile(s / "a.png", vorlex::test::randomBytes(40000, 256, 1));
    writeFile(s / "b.txt", vorlex::test::textLike(150000, 2));
    writeFile(s / "c.dat", Bytes(70000, 'c'));
    writeFile(s / "empty", {});
    list = {s / "a.png", s / "b.txt", s / "c.dat", s / "empty"};
}

// 3 forms times 7 changes gives 21 cases. Each case gets its own TempFolder, so no case sees
// another's archive.
TEST(Sync, AfterEveryKindOfChangeTheArchiveIsAFreshPackOfTheFiles) {
    for (const Form& form : kForms) {
        for (const Change& change : changes()) {
            SCOPED_TRACE(std::string(form.name) + ", after " + change.name);
            TempFolder folder;
            std::vector<fs::path> list;
            writeSources(folder / "src", list);
            ASSERT_EQ(syncFiles(folder / "GAME.DAT", list, form), PT_OK);  // creates it
            change.apply(folder / "src", list);
            pt_sync_report report{};
            ASSERT_EQ(syncFiles(folder / "GAME.DAT", list, form, &report), PT_OK) << lastMessage();
            // Every change alters the result, so the archive must not be reported as already up to
            // date. items counts the list as it stands after the change.
            EXPECT_EQ(report.up_to_date, 0);
            EXPECT_EQ(report.items, list.size());
            freshPack(folder / "FRESH.DAT", list, form);
            EXPECT_EQ(readFile(folder / "GAME.DAT"), readFile(folder / "FRESH.DAT"));
            EXPECT_EQ(readFile(folder / "GAME.dir"), readFile(folder / "FRESH.dir"));
            // Nothing is left beside the archive but the archive.
            std::vector<std::string> names;
            // Lists the folder so that any temporary or leftover file from the sync or the batch
            // shows up as an extra name.
            for (const auto& item : fs::directory_iterator(folder.path())) names.push_back(item.path().filename().string());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"FRESH.DAT", "FRESH.dir", "GAME.DAT", "GAME.dir", "src"}));
        }
    }
}

TEST(Sync, AnArchiveThatIsTheResultAlreadyIsNotWritten) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        TempFolder folder;
        std::vector<fs::path> list;
        writeSources(folder / "src", list);
        ASSERT_EQ(syncFiles(folder / "GAME.DAT", list, form), PT_OK);
        const Bytes data = readFile(folder / "GAME.DAT");
        const Bytes directory = readFile(folder / "GAME.dir");
        // The identities are taken before the second sync, so an untouched file can be told from
        // one that was replaced by a new file with the same bytes.
        const auto dataIdentity = identityOf(folder / "GAME.DAT");
        const auto directoryIdentity = identityOf(folder / "GAME.dir");
        pt_sync_report report{};
        ASSERT_EQ(syncFiles(folder / "GAME.DAT", list, form, &report), PT_OK);
        // A second sync with nothing changed must report the archive as up to date and reuse all
        // four items.
        EXPECT_EQ(report.up_to_date, 1);
        EXPECT_EQ(report.reused, list.size());
        EXPECT_EQ(identityOf(folder / "GAME.DAT"), dataIdentity);
        EXPECT_EQ(identityOf(folder / "GAME.dir"), directoryIdentity);
        EXPECT_EQ(readFile(folder / "GAME.DAT"), data);
        EXPECT_EQ(readFile(folder / "GAME.dir"), directory);
        // One edit: the other items are copied, not stored again.
        writeFile(folder / "src/b.txt", vorlex::test::textLike(1000, 3));
        ASSERT_EQ(syncFiles(folder / "GAME.DAT", list, form, &report), PT_OK);
        EXPECT_EQ(report.up_to_date, 0);
        EXPECT_EQ(report.reused, list.size() - 1);
        // Only the data file's identity is checked: it must now be a new file.
        EXPECT_NE(identityOf(folder / "GAME.DAT"), dataIdentity);
    }
}

// An archive that datappend built another way holds the same bytes, but not
// where a fresh pack puts them: the sync rewrites it.
TEST(Sync, SameEntriesInAnotherLayoutAreRewritten) {
    TempFolder folder;
    std::vector<fs::path> list;
    writeSources(folder / "src", list);
    // datappend runs inside the source folder, so the bare file names it gets become the item
    // names. "../GAME.DAT" puts the archive in the temp folder.
    testing_support::RunOptions inFolder;
    inFolder.workingDirectory = folder / "src";
    ASSERT_EQ(runProgram(DATAPPEND_PATH, {"../GAME.DAT", "missing"}, inFolder).exitStatus, 0);
    for (const fs::path& file : list) {
        ASSERT_EQ(runProgram(DATAPPEND_PATH, {"../GAME.DAT", file.filename().string()}, inFolder).exitStatus, 0);
    }
    pt_sync_report report{};
    // The uncompressed form keeps the stored bytes equal to what datappend wrote, so all four
    // items can be reused while the layout still differs.
    ASSERT_EQ(syncFiles(folder / "GAME.DAT", list, kForms[0], &report), PT_OK);
    EXPECT_EQ(report.up_to_date, 0);
    EXPECT_EQ(report.reused, list.size());
    freshPack(folder / "FRESH.DAT", list, kForms[0]);
    EXPECT_EQ(readFile(folder / "GAME.DAT"), readFile(folder / "FRESH.DAT"));
    EXPECT_EQ(readFile(folder / "GAME.dir"), readFile(folder / "FRESH.dir"));
}

TEST(Sync, RefusalsLeaveTheArchiveAsItWas) {
    TempFolder folder;
    std::vector<fs::path> list;
    writeSources(folder / "src", list);
    // The archive is made in the compressed container form, and every bad sync below asks for that
    // same form.
    ASSERT_EQ(syncFiles(folder / "GAME.DAT", list, kForms[1]), PT_OK);
    const Bytes data = readFile(folder / "GAME.DAT");
    fs::create_directory(folder / "other");
    // other/a.png has the same file name as list[0], so both would be stored under the item name
    // a.png.
    writeFile(folder / "other/a.png", Bytes(3, 'x'));
    // The same name twice, a missing file, a folder.
    for (const std::vector<fs::path>& bad :
         {std::vector<fs::path>{list[0], folder / "other/a.png"}, std::vector<fs::path>{list[0], folder / "nope"},
          std::vector<fs::path>{folder / "other"}}) {
        // In each bad list the entry at fault comes last, so the message must name bad.back(): the
        // second path of the duplicate, the missing path, or the folder.
        EXPECT_NE(syncFiles(folder / "GAME.DAT", bad, kForms[1]), PT_OK);
        EXPECT_NE(lastMessage().find(bad.back().string()), std::string::npos) << lastMessage();
        EXPECT_EQ(readFile(folder / "GAME.DAT"), data);
    }
    // A directory file that another data file shares.
    fs::copy_file(folder / "GAME.DAT", folder / "GAME.2.DAT");
    pt_sync* sync = nullptr;
    pt_error error;
    // Null settings are passed here, and the ASSERT requires begin to accept them.
    ASSERT_EQ(pt_sync_begin((folder / "GAME.DAT").c_str(), nullptr, nullptr, &sync, &error), PT_OK);
    ASSERT_EQ(pt_sync_add_file(sync, list[0].string().c_str(), "a.png", &error), PT_OK);
    // The refusal must come from the commit with the specific status PT_ERROR_REFUSED, after begin
    // and add have both succeeded.
    EXPECT_EQ(pt_sync_commit(sync, nullptr, &error), PT_ERROR_REFUSED);
    EXPECT_NE(std::string(error.message).find("is shared with"), std::string::npos) << error.message;
    EXPECT_EQ(readFile(folder / "GAME.DAT"), data);
}

}  // namespace
}  // namespace library_test
