// The codec's file calls through the public API: pt_compress_file and
// pt_decompress_file give the bytes of the buffer calls and of the programs,
// a stop asked at any of the interrupt check's calls leaves the output name
// as it was, and the status tells which file failed.
#include <gtest/gtest.h>
#include <packtools/packtools.h>
#include <csignal>
#include <filesystem>
#include <memory>

#include "common/fifo.h"
#include "common/folder_listing.h"
#include "library/library_support.h"
#include "test_inputs.h"

namespace library_test {
namespace {

using Compressor = std::unique_ptr<pt_compressor, decltype(&pt_compressor_free)>;
using Decompressor = std::unique_ptr<pt_decompressor, decltype(&pt_decompressor_free)>;
using testing_support::sortedNames;
namespace fs = std::filesystem;

// Inputs are sized from this value, so they end just past a multiple of it. For example, 5 * 58240
// + 77 = 291277 bytes of text.
constexpr std::size_t BLOCK = 58240;

// What the progress callback was told: every report, in order.
struct Progress {
    // One (done, total) pair per callback call, kept in the order the library made them.
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    // Static, so it can be stored as a plain C function pointer in pt_file_options. The user
    // pointer must be the Progress that was set as progress_user.
    static void note(void* user, uint64_t done, uint64_t total) {
        static_cast<Progress*>(user)->reports.emplace_back(done, total);
    }
    // Rising to the total, which never changes.
    void expectRisingTo(uint64_t total) const {
        // Starting at 0 lets the first report carry any count. After that, each count must be at
        // least the one before, and each reported total must equal the expected one.
        uint64_t last = 0;
        for (const auto& [done, told] : reports) {
            EXPECT_EQ(told, total);
            EXPECT_GE(done, last);
            last = done;
        }
        // The empty input has a total of 0 and need not report at all. Otherwise, the last report
        // must reach the total. For an input of 58241 bytes, it must be (58241, 58241).
        if (total > 0) {
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back().first, total);
        }
    }
};

// Each input is written to the same in.bin, then compressed in both forms. The vorlex program's
// output is the reference that the buffer call and the file call must both reproduce byte for
// byte.
TEST(LibraryFiles, FileCallsEqualTheBufferCallsAndThePrograms) {
    TempFolder folder;
    // The two compressors differ only in the argument to pt_compressor_create, 1 and 3. The test
    // requires their files to be identical.
    const Compressor single(pt_compressor_create(1), pt_compressor_free);
    const Compressor threaded(pt_compressor_create(3), pt_compressor_free);
    const Decompressor decompressor(pt_decompressor_create(), pt_decompressor_free);
    // A unique_ptr tests false when its create call returned null, so a failed create stops the
    // test here.
    ASSERT_TRUE(single && threaded && decompressor);
    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"empty", {}},
        {"a block and a byte", vorlex::test::randomBytes(BLOCK + 1, 4, 2)},
        {"text of several blocks", vorlex::test::textLike(5 * BLOCK + 77, 3)},
        {"mixed segments", vorlex::test::mixedSegments(200000, 4)},
    };
    // The three paths are reused for every input and form, and each pass overwrites them.
    const std::string in = folder / "in.bin";
    const std::string out = folder / "out";
    const std::string decoded = folder / "decoded";
    for (const auto& [name, input] : inputs) {
        writeFile(in, input);
        for (const pt_form form : {PT_FORM_CONTAINER, PT_FORM_BARE}) {
            SCOPED_TRACE(name + (form == PT_FORM_BARE ? ", bare" : ", container"));
            std::vector<std::string> args{in, folder / "by-vorlex"};
            if (form == PT_FORM_BARE) args.push_back("-bare");
            ASSERT_EQ(runProgram(VORLEX_PATH, args).exitStatus, 1);
            const Bytes expected = readFile(folder / "by-vorlex");
            EXPECT_EQ(compress(single.get(), input, form), expected);
            // Each compressor gets a fresh Progress, so its reports are not mixed with the
            // other's.
            for (pt_compressor* compressor : {single.get(), threaded.get()}) {
                Progress progress;
                // Value-initialisation zeroes every field not set below, including the interrupt
                // check.
                pt_file_options options{};
                options.progress = Progress::note;
                options.progress_user = &progress;
                pt_error error;
                ASSERT_EQ(pt_compress_file(compressor, in.c_str(), out.c_str(), form, &options, &error), PT_OK)
                    << error.message;
                EXPECT_EQ(readFile(out), expected);
                // Compression progress is counted in input bytes.
                progress.expectRisingTo(input.size());
            }

            // Decoded into a file, and only checked: the input's bytes, the
            // form and the size, as unvorlex decodes them.
            const pt_form_choice choice = form == PT_FORM_BARE ? PT_READ_BARE : PT_DETECT;
            Progress progress;
            pt_file_options options{};
            options.progress = Progress::note;
            options.progress_user = &progress;
            // Both values are preset so the test can see the call wrote them. Starting read at
            // bare catches a container decode that leaves it alone. Starting size at 1 catches an
            // empty input whose size 0 was never stored.
            pt_form read = PT_FORM_BARE;
            uint64_t size = 1;
            ASSERT_EQ(pt_decompress_file(decompressor.get(), out.c_str(), decoded.c_str(), choice, &read, &size,
                                         &options, nullptr), PT_OK);
            EXPECT_EQ(readFile(decoded), input);
            EXPECT_EQ(read, form);
            EXPECT_EQ(size, input.size());
            // Decompression progress is counted in compressed bytes, so its total is the size of
            // the file being read.
            progress.expectRisingTo(expected.size());
            ASSERT_EQ(runProgram(UNVORLEX_PATH, {out, folder / "by-unvorlex"}).exitStatus, 0);
            EXPECT_EQ(readFile(folder / "by-unvorlex"), input);
            // Size is reset to 1 so this call's own result is what gets checked.
            size = 1;
            // With a null output name, the call only checks the data and reports its size. Null
            // options and a null error are accepted here.
            ASSERT_EQ(pt_decompress_file(decompressor.get(), out.c_str(), nullptr, choice, &read, &size, nullptr,
                                         nullptr), PT_OK);
            EXPECT_EQ(size, input.size());
        }
    }

    // A damaged file fails as the buffer call fails, at the same offset with
    // the same message, and the old output stays.
    writeFile(in, vorlex::test::textLike(3 * BLOCK, 5));
    ASSERT_EQ(pt_compress_file(single.get(), in.c_str(), out.c_str(), PT_FORM_CONTAINER, nullptr, nullptr), PT_OK);
    Bytes damaged = readFile(out);
    // Flipping every bit of the middle byte damages a record inside the three blocks of text.
    damaged[damaged.size() / 2] ^= 0xFF;
    writeFile(out, damaged);
    // The decoded file holds "old" beforehand, so the test can see that a failed decode left it as
    // it was.
    writeFile(decoded, Bytes{'o', 'l', 'd'});
    // The room is one block larger than the decoded text, so the buffer call fails on the data
    // rather than for lack of space.
    Bytes room(4 * BLOCK);
    size_t written = 0;
    pt_error fromBuffer;
    pt_error fromFile;
    EXPECT_EQ(pt_decompress(decompressor.get(), damaged.data(), damaged.size(), PT_DETECT, room.data(), room.size(),
                            &written, nullptr, &fromBuffer), PT_ERROR_DATA);
    EXPECT_EQ(pt_decompress_file(decompressor.get(), out.c_str(), decoded.c_str(), PT_DETECT, nullptr, nullptr, nullptr,
                                 &fromFile), PT_ERROR_DATA);
    EXPECT_EQ(fromFile.has_offset, 1);
    EXPECT_EQ(fromFile.offset, fromBuffer.offset);
    EXPECT_STREQ(fromFile.message, fromBuffer.message);
    EXPECT_EQ(readFile(decoded), (Bytes{'o', 'l', 'd'}));
    // Only the names made earlier in this test are present, so the failed decode left no temporary
    // file behind.
    EXPECT_EQ(sortedNames(folder.path()), (std::vector<std::string>{"by-unvorlex", "by-vorlex", "decoded", "in.bin",
                                                                     "out"}));
}

// An interrupt check that says stop (SIGINT) at its `stopAt`-th call.
struct Stopper {
    int calls = 0;
    int stopAt = 0;
    // Every call counts, including the one that says stop. A stopAt of 0 never matches, because
    // calls is at least 1 after the increment.
    static int check(void* user) {
        Stopper& stopper = *static_cast<Stopper*>(user);
        // With stopAt 3, calls one and two return 0 and call three returns SIGINT.
        return ++stopper.calls == stopper.stopAt ? SIGINT : 0;
    }
};

// What is under the output name before the call: nothing, an old file, or
// an old file with a second name (written in place, so emptied on a stop).
enum class Existing { Nothing, OldOutput, HardLink };

TEST(LibraryFiles, AStopAtAnyCheckLeavesTheOutputAsItWasAndNoTemporaryFile) {
    const Bytes old = {'o', 'l', 'd'};
    const Bytes input = vorlex::test::textLike(4 * BLOCK + 10, 6);
    const Compressor compressor(pt_compressor_create(2), pt_compressor_free);
    const Decompressor decompressor(pt_decompressor_create(), pt_decompressor_free);
    ASSERT_TRUE(compressor && decompressor);
    // This is the reference for a complete compression. A completed decode must instead give back
    // the input.
    const Bytes compressed = compress(compressor.get(), input, PT_FORM_CONTAINER);
    for (const bool decode : {false, true}) {
        for (const Existing existing : {Existing::Nothing, Existing::OldOutput, Existing::HardLink}) {
            bool finished = false;
            // Each pass stops one check later than the last. The loop ends with the first pass in
            // which the stop was never reached.
            for (int stopAt = 1; !finished; ++stopAt) {
                const std::string label = std::string(decode ? "decode" : "compress") + ", existing " +
                                          std::to_string(static_cast<int>(existing)) + ", stop at call " +
                                          std::to_string(stopAt);
                // This bounds the loop if the call keeps asking for checks without ever finishing.
                ASSERT_LT(stopAt, 100) << label << ": the call never finished";
                // A fresh folder per pass keeps a leftover from one stop out of the next pass.
                TempFolder folder;
                writeFile(folder / "in", decode ? compressed : input);
                // The output sits in its own subfolder, so namesBefore lists only the names beside
                // it, which is where a temporary file would appear.
                fs::create_directory(folder / "o");
                const std::string out = folder / "o/out";
                if (existing != Existing::Nothing) writeFile(out, old);
                // The second name shares the old file's contents. That is the case in which the
                // output is written in place.
                if (existing == Existing::HardLink) fs::create_hard_link(out, folder / "o/other");
                const std::vector<std::string> namesBefore = sortedNames(folder / "o");

                Stopper stopper{0, stopAt};
                pt_file_options options{};
                options.interrupted = Stopper::check;
                options.interrupted_user = &stopper;
                pt_error error;
                const pt_status status =
                    decode ? pt_decompress_file(decompressor.get(), (folder / "in").c_str(), out.c_str(), PT_DETECT,
                                                nullptr, nullptr, &options, &error)
                           : pt_compress_file(compressor.get(), (folder / "in").c_str(), out.c_str(),
                                              PT_FORM_CONTAINER, &options, &error);
                // Fewer calls than stopAt means no check returned SIGINT, so the call ran to the
                // end.
                if (stopper.calls < stopAt) {
                    // Every check said go on: the output is complete.
                    ASSERT_EQ(status, PT_OK) << label << ": " << error.message;
                    EXPECT_EQ(readFile(out), decode ? input : compressed) << label;
                    // The pass before this one stopped at call stopAt - 1, so finishing only once
                    // stopAt exceeds 3 shows at least three checks over the five blocks.
                    EXPECT_GT(stopAt, 3) << label << ": too few checks for a run of five blocks";
                    finished = true;
                    continue;
                }
                ASSERT_EQ(status, PT_ERROR_INTERRUPTED) << label;
                // No name was added or removed in the output's folder, including any temporary
                // file.
                EXPECT_EQ(sortedNames(folder / "o"), namesBefore) << label;
                // Once a check says stop, the library must not call the check again.
                EXPECT_EQ(stopper.calls, stopAt) << label << ": asked again after it said stop";
                // With nothing there before, the unchanged list of names is the whole check.
                if (existing == Existing::Nothing) continue;
                // The message is copied into a std::string before the reads below.
                const std::string message = error.message;
                if (existing == Existing::OldOutput) {
                    EXPECT_EQ(readFile(out), old) << label;
                    EXPECT_EQ(message, "interrupted") << label;
                } else {
                    // Written in place: emptied, under both names, and said so.
                    EXPECT_EQ(readFile(out), Bytes{}) << label;
                    EXPECT_EQ(readFile(folder / "o/other"), Bytes{}) << label;
                    EXPECT_EQ(message, "interrupted\nemptied: it was written in place because it has more than one link")
                        << label;
                }
            }
        }
    }
}

TEST(LibraryFiles, TheStatusTellsWhichFileFailed) {
    TempFolder folder;
    const Compressor compressor(pt_compressor_create(1), pt_compressor_free);
    const Decompressor decompressor(pt_decompressor_create(), pt_decompressor_free);
    ASSERT_TRUE(compressor && decompressor);
    // A short text gives a small bare file. The "damaged input" case below reads it as bare.
    writeFile(folder / "in", vorlex::test::textLike(1000, 8));
    ASSERT_EQ(pt_compress_file(compressor.get(), (folder / "in").c_str(), (folder / "packed").c_str(), PT_FORM_BARE,
                               nullptr, nullptr), PT_OK);
    Bytes cut = readFile(folder / "packed");
    // Dropping the last byte leaves a bare chain cut short.
    cut.resize(cut.size() - 1);
    writeFile(folder / "cut", cut);
    fs::create_directory(folder / "folder");
    const std::string fifo = folder / "fifo";
    // The fifo exists only where the system has them. Without fifos, the cases that use it are
    // removed below.
    if (testing_support::SYSTEM_HAS_FIFOS) {
        ASSERT_TRUE(testing_support::makeFifo(fifo));
    }

    struct Case {
        const char* what;
        bool decode;
        std::string input;
        std::string output;
        pt_status status;
        std::string message;  // empty: not checked
    };
    // Every decode case reads with PT_READ_BARE. The expected status tells which file failed:
    // CANNOT_OPEN and IO point at the input, while CANNOT_CREATE and OUTPUT point at the output.
    std::vector<Case> cases = {
        {"missing input", false, folder / "none", folder / "out", PT_ERROR_CANNOT_OPEN, "No such file or directory"},
        {"missing input", true, folder / "none", folder / "out", PT_ERROR_CANNOT_OPEN, "No such file or directory"},
        {"input is a folder", false, folder / "folder", folder / "out", PT_ERROR_IO, "is a directory"},
        {"input is a pipe", true, fifo, folder / "out", PT_ERROR_IO, "cannot seek in this file"},
        {"output in a missing folder", false, folder / "in", folder / "none/out", PT_ERROR_CANNOT_CREATE,
         "No such file or directory"},
        {"output is a folder", true, folder / "packed", folder / "folder", PT_ERROR_CANNOT_CREATE, "Is a directory"},
        {"output is the input", false, folder / "in", folder / "in", PT_ERROR_OUTPUT,
         "is the input file itself; refusing to overwrite it"},
        {"output is a pipe", false, folder / "in", fifo, PT_ERROR_OUTPUT, "cannot seek in this file"},
        {"damaged input", true, folder / "cut", folder / "out", PT_ERROR_DATA, ""},
    };
    if (!testing_support::SYSTEM_HAS_FIFOS) {
        // Every case that names the fifo, as input or as output, is dropped.
        std::erase_if(cases, [&](const Case& c) { return c.input == fifo || c.output == fifo; });
    }
    // None of the failing calls may create or remove a name in the folder.
    const std::vector<std::string> namesBefore = sortedNames(folder.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.decode ? ", decode" : ", compress"));
        pt_error error;
        const pt_status status =
            c.decode ? pt_decompress_file(decompressor.get(), c.input.c_str(), c.output.c_str(), PT_READ_BARE,
                                          nullptr, nullptr, nullptr, &error)
                     : pt_compress_file(compressor.get(), c.input.c_str(), c.output.c_str(), PT_FORM_CONTAINER,
                                        nullptr, &error);
        EXPECT_EQ(status, c.status) << error.message;
        // The status is also stored in the error struct, matching the return value.
        EXPECT_EQ(error.status, c.status);
        // Only a data failure carries an offset.
        EXPECT_EQ(error.has_offset, c.status == PT_ERROR_DATA ? 1 : 0);
        if (!c.message.empty()) {
            EXPECT_EQ(std::string(error.message), c.message);
        }
        EXPECT_EQ(sortedNames(folder.path()), namesBefore);
    }
    // A null input name is rejected as an argument error, with no error struct supplied.
    EXPECT_EQ(pt_compress_file(compressor.get(), nullptr, "x", PT_FORM_BARE, nullptr, nullptr), PT_ERROR_ARGUMENT);
    // A null decompressor is also rejected as an argument error.
    EXPECT_EQ(pt_decompress_file(nullptr, "x", "y", PT_DETECT, nullptr, nullptr, nullptr, nullptr), PT_ERROR_ARGUMENT);
}

}  // namespace
}  // namespace library_test
