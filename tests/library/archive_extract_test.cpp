// Copying entries out through the public API: piecewise reads against the
// whole read on both readers, pt_archive_extract_entry against the bytes it
// must write, its refusals, and an interrupt check that says stop at each
// of its calls in turn.
#include <gtest/gtest.h>
#include <packtools/packtools.h>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/fifo.h"
#include "library/library_support.h"
#include "test_inputs.h"

namespace library_test {
namespace {

namespace fs = std::filesystem;
using Handle = std::unique_ptr<pt_archive, decltype(&pt_archive_close)>;

// GAME.DAT with a raw entry of several megabytes (several pieces), a vorlex
// container of several blocks and an empty entry.
struct Game {
    TempFolder folder;
    // The raw entry is 2,500,000 bytes. Read in 1 MiB pieces it comes back as 1,048,576, 1,048,576
    // and 402,848 bytes, then a read that returns 0.
    Bytes raw = vorlex::test::randomBytes(2500000, 256, 3);
    Bytes text = vorlex::test::textLike(300000, 4);
    Bytes container;

    Game() {
        pt_compressor* compressor = pt_compressor_create(1);
        container.resize(pt_compress_bound(text.size(), PT_FORM_CONTAINER));
        size_t written = 0;
        EXPECT_EQ(pt_compress(compressor, text.data(), text.size(), PT_FORM_CONTAINER, container.data(),
                              container.size(), &written, nullptr),
                  PT_OK);
        // The buffer was sized to the compression bound, so it is cut to `written`. That way
        // TEXT.VLX stores only the compressed bytes, and the tests compare extractions against
        // exactly those bytes.
        container.resize(written);
        pt_compressor_free(compressor);
        // The append order fixes the indices the tests use: 0 is RAW.BIN, 1 is TEXT.VLX and 2 is
        // EMPTY, so index 3 is past the end.
        EXPECT_EQ(pt_append_buffer(data().c_str(), "RAW.BIN", raw.data(), raw.size(), nullptr, nullptr), PT_OK);
        EXPECT_EQ(pt_append_buffer(data().c_str(), "TEXT.VLX", container.data(), container.size(), nullptr, nullptr),
                  PT_OK);
        EXPECT_EQ(pt_append_buffer(data().c_str(), "EMPTY", nullptr, 0, nullptr, nullptr), PT_OK);
    }
    std::string data() const { return folder / "GAME.DAT"; }
    Handle open() const {
        pt_archive* handle = nullptr;
        EXPECT_EQ(pt_archive_open(data().c_str(), &handle, nullptr), PT_OK);
        return Handle(handle, pt_archive_close);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        // The listing is sorted because directory_iterator's order is unspecified. Two calls can
        // then be compared to show that no extra file, such as a leftover temporary, appeared.
        for (const auto& entry : fs::directory_iterator(folder.path())) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST(LibraryExtract, PiecesMakeTheWholeOnBothReaders) {
    const Game game;
    // These buffers are declared before `handles`, so they are destroyed after the memory reader
    // that is given their bytes.
    const Bytes data = readFile(game.data());
    const Bytes directory = readFile(game.folder / "GAME.dir");
    pt_archive* memory = nullptr;
    ASSERT_EQ(pt_archive_open_memory(data.data(), data.size(), directory.data(), directory.size(), nullptr, &memory,
                                     nullptr),
              PT_OK);
    const Handle handles[] = {game.open(), Handle(memory, pt_archive_close)};
    for (const Handle& handle : handles) {
        // 4093 does not divide the entry. It gives 610 full pieces (2,496,730 bytes) and a last
        // piece of 3,270, which checks that a short final read is joined correctly.
        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4093}}) {
            Bytes whole;
            Bytes buffer(piece);
            size_t got = 0;
            do {
                // The offset is the number of bytes gathered so far, so each call continues where
                // the last one ended. The loop stops on the first read that returns 0, which must
                // come only at the end.
                ASSERT_EQ(
                    pt_archive_read_entry_part(handle.get(), 0, whole.size(), buffer.data(), piece, &got, nullptr),
                    PT_OK);
                whole.insert(whole.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
            } while (got > 0);
            EXPECT_EQ(whole, game.raw);
        }
        // `got` starts at 1, so the check below shows that the call writes 0 for the empty entry
        // even with a null buffer.
        size_t got = 1;
        EXPECT_EQ(pt_archive_read_entry_part(handle.get(), 2, 0, nullptr, 0, &got, nullptr), PT_OK);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(pt_archive_read_entry_part(handle.get(), 3, 0, nullptr, 0, &got, nullptr), PT_ERROR_ARGUMENT);
    }
}

// Stops at its `stopAt`th question (never when 0) and counts them.
struct Interrupter {
    int stopAt = 0;
    int asked = 0;
    static int check(void* user) {
        auto& self = *static_cast<Interrupter*>(user);
        // The callback returns nonzero only on the `stopAt`th call. When stopAt is 0 it never
        // fires, because `asked` is already at least 1 when compared.
        return ++self.asked == self.stopAt ? 2 : 0;
    }
};

TEST(LibraryExtract, WritesStoredOrDecodedBytesAndStopsWhenAsked) {
    const Game game;
    const Handle archive = game.open();
    const std::string out = game.folder / "out.bin";
    struct Case {
        std::size_t index;
        unsigned flags;
        const Bytes* expected;
    };
    const Case cases[] = {
        {0, 0, &game.raw},
        {1, 0, &game.container},
        {1, PT_EXTRACT_DECODE, &game.text},
        {2, PT_EXTRACT_DECODE, nullptr},  // not a vorlex file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + (c.flags != 0 ? " decoded" : " stored"));
        // The output is seeded with "old" so the test can tell whether an interrupted or refused
        // extraction left the earlier file untouched.
        writeFile(out, {'o', 'l', 'd'});
        const std::vector<std::string> before = game.names();
        // Stopped at each question in turn, the old output stays and no
        // temporary file is left; then once to the end.
        Interrupter interrupter;
        pt_file_options options{};
        options.interrupted = Interrupter::check;
        options.interrupted_user = &interrupter;
        // Each pass stops one question later than the last. The loop ends once a run finishes
        // before reaching its stopAt, which means every point where the call asks has been tried.
        for (int stopAt = 1;; ++stopAt) {
            // Resetting `asked` on each pass makes stopAt count questions within that one
            // extraction only.
            interrupter = {stopAt, 0};
            pt_error error;
            const pt_status status = pt_archive_extract_entry(archive.get(), c.index, out.c_str(),
                                                              c.flags | PT_EXTRACT_REPLACE, &options, &error);
            // EMPTY decoded is refused as not compressed on the first pass, before any
            // interruption matters. The old output must survive that refusal too.
            if (c.expected == nullptr) {
                EXPECT_EQ(status, PT_ERROR_NOT_COMPRESSED) << error.message;
                EXPECT_EQ(readFile(out), (Bytes{'o', 'l', 'd'}));
                break;
            }
            // Fewer questions than stopAt means the interrupter never fired, so this pass ran to
            // the end.
            if (interrupter.asked < stopAt) {
                ASSERT_EQ(status, PT_OK) << error.message;
                EXPECT_EQ(readFile(out), *c.expected);
                // Success first at stopAt 3 or later means passes 1 and 2 were interrupted, so at
                // least two questions were asked.
                EXPECT_GT(stopAt, 2);  // asked between pieces and before the end
                break;
            }
            // Here the interrupter did fire. The call must report the interruption, keep "old" and
            // leave the folder's listing as it was.
            ASSERT_EQ(status, PT_ERROR_INTERRUPTED) << stopAt;
            EXPECT_EQ(readFile(out), (Bytes{'o', 'l', 'd'}));
            EXPECT_EQ(game.names(), before);
        }
        EXPECT_EQ(game.names(), before);
    }
}

TEST(LibraryExtract, RefusesExistingFilesTheArchiveAndPipes) {
    const Game game;
    std::vector<std::string> told;
    pt_archive* handle = nullptr;
    // The captureless lambda converts to the plain function pointer the call takes. It gathers
    // every failure message into `told`, which is then compared with `error.message`.
    ASSERT_EQ(pt_archive_open_whole_message(
                  game.data().c_str(), &handle,
                  [](void* user, const char* text) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
                  &told, nullptr),
              PT_OK);
    const Handle archive(handle, pt_archive_close);
    const std::string old = game.folder / "old.bin";
    writeFile(old, {'o', 'l', 'd'});
    // The expected refusal for this link under a different name shows that the archive's own
    // directory file is recognised by more than its path text.
    fs::create_hard_link(game.folder / "GAME.dir", game.folder.path() / "dir.link");
    const std::string fifo = game.folder / "pipe";
    if (testing_support::SYSTEM_HAS_FIFOS) {
        ASSERT_TRUE(testing_support::makeFifo(fifo));
    }
    struct Case {
        std::string output;
        unsigned flags;
        pt_status status;
        std::string message;
    };
    std::vector<Case> cases = {
        {old, 0, PT_ERROR_EXISTS, old + ": already exists"},
        {game.data(), PT_EXTRACT_REPLACE, PT_ERROR_REFUSED, game.data() + " is a file of the archive itself"},
        {game.folder / "dir.link", PT_EXTRACT_REPLACE, PT_ERROR_REFUSED,
         (game.folder / "dir.link") + " is a file of the archive itself"},
        {fifo, PT_EXTRACT_REPLACE, PT_ERROR_IO, fifo + ": not a regular file"},
    };
    // Where FIFOs are missing, the pipe case is dropped, so it has to stay last in the list.
    if (!testing_support::SYSTEM_HAS_FIFOS) cases.pop_back();
    for (const Case& c : cases) {
        told.clear();
        pt_error error;
        EXPECT_EQ(pt_archive_extract_entry(archive.get(), 0, c.output.c_str(), c.flags, nullptr, &error), c.status);
        EXPECT_EQ(told, std::vector<std::string>{c.message});
        // `error.message` holds at most PT_ERROR_MESSAGE_SIZE - 1 characters of the full text that
        // `told` receives.
        EXPECT_EQ(error.message, c.message.substr(0, PT_ERROR_MESSAGE_SIZE - 1));
    }
    // A refused extraction without PT_EXTRACT_REPLACE must leave the existing file as it was.
    EXPECT_EQ(readFile(old), (Bytes{'o', 'l', 'd'}));
}

}  // namespace
}  // namespace library_test

namespace library_test {
namespace {

// pt_archive_extract_entry_into: a differential against the path form (the
// same bytes, stored and decoded), names that are not one file name of the
// folder refused with nothing created, PT_EXTRACT_NO_SYNC only for the
// folder form, and the folder's own errors.
TEST(LibraryExtract, IntoAFolderWritesWhatThePathFormWrites) {
    const Game game;
    const Handle archive = game.open();
    fs::create_directory(game.folder.path() / "out");
    pt_output_folder* opened = nullptr;
    pt_error error;
    ASSERT_EQ(pt_output_folder_open((game.folder / "out").c_str(), &opened, &error), PT_OK) << error.message;
    const std::unique_ptr<pt_output_folder, decltype(&pt_output_folder_close)> folder(opened, pt_output_folder_close);

    // The entry is extracted once stored and once decoded, each time through both the path form
    // and the folder form, so the two outputs can be compared byte for byte.
    for (const unsigned flags : {0u, unsigned{PT_EXTRACT_DECODE}}) {
        ASSERT_EQ(pt_archive_extract_entry(archive.get(), 1, (game.folder / "by-path").c_str(),
                                           flags | PT_EXTRACT_REPLACE, nullptr, nullptr),
                  PT_OK);
        // PT_EXTRACT_NO_SYNC is accepted only in the folder form. Syncing is then done once for
        // the whole folder, below.
        ASSERT_EQ(pt_archive_extract_entry_into(archive.get(), 1, folder.get(), "T.VLX",
                                                flags | PT_EXTRACT_REPLACE | PT_EXTRACT_NO_SYNC, nullptr, &error),
                  PT_OK)
            << error.message;
        EXPECT_EQ(readFile(game.folder / "out/T.VLX"), readFile(game.folder / "by-path"));
        EXPECT_EQ(readFile(game.folder / "out/T.VLX"), flags != 0 ? game.text : game.container);
    }
    EXPECT_EQ(pt_output_folder_sync(folder.get(), &error), PT_OK) << error.message;

    // Any name that is not a single file name inside the folder gets PT_ERROR_IO. The listing
    // check further down shows these refusals created nothing.
    for (const char* name : {"", ".", "..", "sub/x", "../x", "a\\b"}) {
        EXPECT_EQ(pt_archive_extract_entry_into(archive.get(), 0, folder.get(), name, 0, nullptr, &error), PT_ERROR_IO)
            << name;
    }
    EXPECT_EQ(pt_archive_extract_entry_into(archive.get(), 0, nullptr, "x", 0, nullptr, nullptr), PT_ERROR_ARGUMENT);
    // The path form rejects PT_EXTRACT_NO_SYNC as an argument error.
    EXPECT_EQ(pt_archive_extract_entry(archive.get(), 0, (game.folder / "x").c_str(), PT_EXTRACT_NO_SYNC, nullptr,
                                       nullptr),
              PT_ERROR_ARGUMENT);
    std::vector<std::string> inOut;
    for (const auto& entry : fs::directory_iterator(game.folder.path() / "out")) {
        inOut.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(inOut, std::vector<std::string>{"T.VLX"});

    pt_output_folder* none = nullptr;
    // A failed open leaves the out pointer null. A regular file given as the folder fails with the
    // system's "Not a directory" text after the path.
    EXPECT_EQ(pt_output_folder_open((game.folder / "missing").c_str(), &none, &error), PT_ERROR_IO);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(pt_output_folder_open(game.data().c_str(), &none, &error), PT_ERROR_IO);
    EXPECT_EQ(std::string(error.message), game.data() + ": Not a directory");
}

}  // namespace
}  // namespace library_test
