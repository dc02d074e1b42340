// The codec through the public API against the programs: pt_compress equals
// vorlex byte for byte, pt_decompress equals unvorlex on every input,
// damaged ones included, down to the offset and the message.
#include <gtest/gtest.h>
#include <packtools/packtools.h>

#include <memory>

#include "library/library_support.h"
#include "test_inputs.h"

namespace library_test {
namespace {

using Compressor = std::unique_ptr<pt_compressor, decltype(&pt_compressor_free)>;
using Decompressor = std::unique_ptr<pt_decompressor, decltype(&pt_decompressor_free)>;

// A test input: its name labels failures through SCOPED_TRACE, and its bytes are fed both to the
// programs and to the library.
struct Input {
    std::string name;
    Bytes bytes;
};

// Generated inputs at the block boundaries, and a real one: a built program.
std::vector<Input> inputs() {
    // The unvorlex program file serves as real-world data, cut to at most 300000 bytes so that
    // each round stays small.
    Bytes program = readFile(UNVORLEX_PATH);
    program.resize(std::min<std::size_t>(program.size(), 300000));
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"a block of zeros", Bytes(58240, 0)},
        {"a block of literals", vorlex::test::uniqueTrigramBytes(58240, 1)},
        {"a block and a byte", vorlex::test::randomBytes(58241, 4, 2)},
        {"text", vorlex::test::textLike(150000, 3)},
        {"mixed segments", vorlex::test::mixedSegments(200000, 4)},
        {"a program", program},
    };
}

// For every input, vorlex writes the expected container and bare outputs once, and each compressor
// context must reproduce them byte for byte.
TEST(LibraryCompress, EqualsVorlexInBothFormsWithOneContextPerThreadCount) {
    TempFolder folder;
    const Compressor single(pt_compressor_create(1), pt_compressor_free);
    const Compressor threaded(pt_compressor_create(3), pt_compressor_free);
    ASSERT_TRUE(single && threaded);
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.name);
        writeFile(folder / "in.bin", input.bytes);
        ASSERT_EQ(runProgram(VORLEX_PATH, {folder / "in.bin", folder / "out.vlx"}).exitStatus, 1);
        ASSERT_EQ(runProgram(VORLEX_PATH, {folder / "in.bin", folder / "out.bare", "-bare"}).exitStatus, 1);
        const Bytes container = readFile(folder / "out.vlx");
        const Bytes bare = readFile(folder / "out.bare");
        // A one-thread and a three-thread context must give identical bytes, so the thread count
        // never changes the output.
        for (pt_compressor* compressor : {single.get(), threaded.get()}) {
            EXPECT_EQ(compress(compressor, input.bytes, PT_FORM_CONTAINER), container);
            EXPECT_EQ(compress(compressor, input.bytes, PT_FORM_BARE), bare);
        }
        // A buffer of exactly the output's size will do; one byte less not.
        for (const auto& [form, expected] : {std::pair{PT_FORM_CONTAINER, container}, std::pair{PT_FORM_BARE, bare}}) {
            Bytes out(expected.size());
            size_t written = 0;
            EXPECT_EQ(pt_compress(single.get(), input.bytes.data(), input.bytes.size(), form, out.data(), out.size(),
                                  &written, nullptr), PT_OK);
            EXPECT_EQ(out, expected);
            // The same call with a buffer one byte short must fail.
            EXPECT_EQ(pt_compress(single.get(), input.bytes.data(), input.bytes.size(), form, out.data(),
                                  out.size() - 1, &written, nullptr), PT_ERROR_OUTPUT_TOO_SMALL);
            // A failed compress leaves written at 0 rather than a partial count.
            EXPECT_EQ(written, 0u);
        }
    }
}

// unvorlex -t's verdict on one file, as the library would put it.
struct Verdict {
    bool ok = false;
    std::string text;  // "ok, FORM, N bytes", "offset N: REASON" or "REASON"
};

// Asks pt_decompress_info first, then decodes for real and checks that both calls agree on status,
// message and offset. It returns the line that unvorlex -t would print after the file name,
// filling decoded with the output.
std::string libraryVerdict(pt_decompressor* decompressor, const Bytes& file, pt_form_choice choice, Bytes& decoded) {
    pt_form form = PT_FORM_CONTAINER;
    uint64_t size = 0;
    pt_error error;
    const pt_status info = pt_decompress_info(decompressor, file.data(), file.size(), choice, &form, &size, &error);
    // A file that fails gets room for every block it could hold, so that
    // the decode meets the data error rather than a full buffer.
    const std::size_t capacity = info == PT_OK ? size : 4 * 58240 + file.size() * 4;
    // The vector holds one byte beyond the capacity handed to pt_decompress, and every byte starts
    // as 0xEE.
    decoded.assign(capacity + 1, 0xEE);
    size_t written = 0;
    pt_error decodeError;
    const pt_status status = pt_decompress(decompressor, file.data(), file.size(), choice, decoded.data(), capacity,
                                           &written, nullptr, &decodeError);
    // The decode's status must equal the info call's, so info alone predicts whether a file
    // decodes.
    EXPECT_EQ(status, info);
    if (status != PT_OK) {
        EXPECT_EQ(status, PT_ERROR_DATA);
        EXPECT_EQ(std::string(decodeError.message), error.message);
        EXPECT_EQ(decodeError.offset, error.offset);
        // With an offset the text reads as, for example, "offset 12: REASON"; without one it is
        // the bare message, as in unvorlex's output.
        return error.has_offset ? "offset " + std::to_string(error.offset) + ": " + error.message : error.message;
    }
    EXPECT_EQ(written, size);
    decoded.resize(written);
    // An empty output is skipped, since size - 1 would wrap around to the largest size_t and no
    // longer be too small.
    if (size > 0) {
        EXPECT_EQ(pt_decompress(decompressor, file.data(), file.size(), choice, decoded.data(), size - 1, &written,
                                nullptr, nullptr), PT_ERROR_OUTPUT_TOO_SMALL);
    }
    return std::string("ok, ") + (form == PT_FORM_CONTAINER ? "container" : "bare chain") + ", " +
           std::to_string(size) + " bytes";
}

// Every damaged variant of a few compressed inputs goes through unvorlex -t in one run, for both
// form choices. Each output line must equal the library's verdict on that file, and the decoded
// bytes must match for each file that decodes.
TEST(LibraryDecompress, EqualsUnvorlexOnGoodAndDamagedFiles) {
    TempFolder folder;
    const Compressor compressor(pt_compressor_create(1), pt_compressor_free);
    const Decompressor decompressor(pt_decompressor_create(), pt_decompressor_free);
    ASSERT_TRUE(compressor && decompressor);
    std::vector<Bytes> files;
    // Three inputs, one of them empty, in two forms each; damagedFiles expands every compressed
    // file into a set of variants.
    for (const Bytes& input : {Bytes{0x41}, vorlex::test::textLike(70000, 7), Bytes{}}) {
        for (const pt_form form : {PT_FORM_CONTAINER, PT_FORM_BARE}) {
            for (Bytes& file : damagedFiles(compress(compressor.get(), input, form))) files.push_back(std::move(file));
        }
    }
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string name = "file";
        name += std::to_string(i);  // (not "file" + ...: a false -Wrestrict warning in GCC 12)
        paths.push_back(folder / name);
        writeFile(paths.back(), files[i]);
    }
    for (const pt_form_choice choice : {PT_DETECT, PT_READ_BARE}) {
        SCOPED_TRACE(choice == PT_DETECT ? "detect" : "-bare");
        std::vector<std::string> args{"-t"};
        if (choice == PT_READ_BARE) args.push_back("-bare");
        args.insert(args.end(), paths.begin(), paths.end());
        // unvorlex -t prints one line per file in argument order, so lines[i] pairs with paths[i]
        // and files[i].
        const std::vector<std::string> lines = linesOf(runProgram(UNVORLEX_PATH, args).out);
        ASSERT_EQ(lines.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            Bytes decoded;
            EXPECT_EQ(paths[i] + ": " + libraryVerdict(decompressor.get(), files[i], choice, decoded), lines[i]);
            // Only files reported ok have decoded bytes to compare.
            if (lines[i].find(": ok, ") == std::string::npos) continue;
            // The bytes themselves, for every file that decodes.
            std::vector<std::string> decodeArgs;
            if (choice == PT_READ_BARE) decodeArgs.push_back("-bare");
            decodeArgs.insert(decodeArgs.end(), {paths[i], folder / "decoded"});
            // Decoding the file again without -t gives the program's own output bytes.
            ASSERT_EQ(runProgram(UNVORLEX_PATH, decodeArgs).exitStatus, 0);
            EXPECT_EQ(decoded, readFile(folder / "decoded")) << paths[i];
        }
    }
}

TEST(LibraryCodec, RefusesBadArgumentsAndTooLargeInputs) {
    const Compressor compressor(pt_compressor_create(1), pt_compressor_free);
    unsigned char out[64];
    // written starts at a nonzero value, so the check below shows that a refused call sets it to
    // 0.
    size_t written = 7;
    pt_error error;
    EXPECT_EQ(pt_compress(compressor.get(), nullptr, 1, PT_FORM_CONTAINER, out, sizeof out, &written, &error),
              PT_ERROR_ARGUMENT);
    EXPECT_EQ(written, 0u);
    // The size check comes before any read, so the 64-byte buffer is never read past its end
    // despite the length given.
    EXPECT_EQ(pt_compress(compressor.get(), out, PT_MAX_INPUT_SIZE + 1, PT_FORM_BARE, out, sizeof out, &written, &error),
              PT_ERROR_TOO_LARGE);
    // An oversized input gives a bound of 0 instead of a size.
    EXPECT_EQ(pt_compress_bound(PT_MAX_INPUT_SIZE + 1, PT_FORM_CONTAINER), 0u);
    EXPECT_EQ(pt_compress_bound(0, PT_FORM_CONTAINER), 19u);
    EXPECT_EQ(pt_compress_bound(0, PT_FORM_BARE), 1u);
    EXPECT_STREQ(pt_status_message(PT_ERROR_OUTPUT_TOO_SMALL), "output buffer too small");
    EXPECT_STREQ(pt_version(), PT_VERSION_STRING);
}

}  // namespace
}  // namespace library_test
