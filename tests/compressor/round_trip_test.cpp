// Round trips through the library's strict decoder, with the check that the
// streams hold only the encoder's own token forms: generated blocks through
// encodeBlock, and whole inputs through compressFile in both output forms,
// including the exact bytes of the known container and bare-chain files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "encoder_output.h"
#include "block_encoder.h"
#include "common/temp_folder.h"
#include "block_pipeline.h"
#include "compress_file.h"
#include "container_format.h"
#include "little_endian.h"
#include "test_inputs.h"
#include "worked_examples.h"

namespace vorlex::test {
namespace {

using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

// Equality of two long byte strings, reported by the first offset that differs.
testing::AssertionResult sameBytes(const Bytes& actual, const Bytes& expected) {
    // A mismatch walks the shared prefix to report where the two strings part. If one is a prefix
    // of the other, the offset is the shorter length: "ab" against "abc" reports offset 2.
    if (actual == expected) return testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected; first difference at offset " << i;
}

// Encodes the block into a BLOCK_BUFFER_SIZE buffer and trims it to the returned length. It checks
// the length against maxStreamLength, then decodes with the strict decoder and compares the result
// byte for byte with the block.
void expectBlockRoundTrip(const Bytes& block, const std::string& what) {
    SCOPED_TRACE(what + ", " + std::to_string(block.size()) + " bytes");
    Bytes stream(BLOCK_BUFFER_SIZE);
    const std::uint32_t length = encodeBlock(stream.data(), BLOCK_BUFFER_SIZE, block.data(),
                                             static_cast<std::uint32_t>(block.size()));
    // A zero length counts as failure, so even the empty block must encode to at least one byte.
    ASSERT_NE(length, 0u);
    // Trimming first means the decoder sees exactly the encoded stream, not the unused tail of the
    // buffer.
    stream.resize(length);
    // The maxStreamLength bound is checked only for non-empty blocks.
    if (!block.empty()) {
        EXPECT_LE(length, maxStreamLength(static_cast<std::uint32_t>(block.size())));
    }
    Bytes decoded;
    std::string error;
    ASSERT_TRUE(decodeEncoderStream(stream, decoded, error)) << error;
    EXPECT_TRUE(sameBytes(decoded, block));
}

TEST(BlockRoundTrip, RandomBytes) {
    // The sizes cover the smallest blocks and a cluster around 8192. Each size doubles as its own
    // seed, so every size gets its own fixed bytes.
    for (const std::size_t size : {0, 1, 2, 3, 4, 5, 17, 300, 8190, 8191, 8192, 8200}) {
        expectBlockRoundTrip(randomBytes(size, 256, static_cast<std::uint32_t>(size)), "random");
    }
}

TEST(BlockRoundTrip, TinyAlphabets) {
    // Alphabets of one to four symbols give long repetitive inputs. The seeds alphabet * 7 + 1
    // give 8, 15, 22 and 29.
    for (const std::uint32_t alphabet : {1u, 2u, 3u, 4u}) {
        for (const std::size_t size : {1000, 20000}) {
            expectBlockRoundTrip(randomBytes(size, alphabet, alphabet * 7 + 1),
                                 "alphabet of " + std::to_string(alphabet));
        }
    }
}

TEST(BlockRoundTrip, RunsOfEveryLengthAroundTheLimits) {
    const Bytes head = textBytes("xyz");
    // The run lengths come in clusters of neighbours, so each boundary is tried from both sides.
    for (const std::size_t run : {1, 2, 3, 4, 5, 12, 13, 14, 15, 16, 28, 29, 30, 31, 268, 269, 270,
                                  4108, 4109, 4110, 4111, 8218, 8219, 8220}) {
        // Each run is tried in four places: alone, between "xyz" and "bz", at the end of the
        // block, and followed by a second run.
        const Bytes same = repeated(run, 'a');
        const std::string length = std::to_string(run);
        expectBlockRoundTrip(same, "run of " + length + " alone");
        expectBlockRoundTrip(concat({head, same, textBytes("bz")}), "run of " + length + " inside");
        expectBlockRoundTrip(concat({head, same}), "run of " + length + " ending the block");
        // The run's byte also ends the bytes before it, and a second run follows.
        expectBlockRoundTrip(concat({textBytes("xya"), same, repeated(run, 'b')}),
                             "runs of " + length + " back to back");
    }
}

TEST(BlockRoundTrip, PhrasesTextAndMixedSegments) {
    // Sizes 58239 and 58240 reach one byte short of a full block and exactly a full block
    // (BLOCK_SIZE).
    for (const std::size_t size : {1000, 9000, 30000, 58239, 58240}) {
        const auto seed = static_cast<std::uint32_t>(size);
        expectBlockRoundTrip(repeatedPhrases(size, seed), "repeated phrases");
        expectBlockRoundTrip(textLike(size, seed), "text");
    }
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        // Seeds 8, 16 and 24 use a full 58240-byte block; the other seeds use 12000 bytes.
        expectBlockRoundTrip(mixedSegments(seed % 8 == 0 ? 58240 : 12000, seed),
                             "mixed segments, seed " + std::to_string(seed));
    }
}

// Whole runs of compressFile on a file in a fresh temporary folder.
class FileRoundTrip : public testing::Test {
protected:
    // Compresses `input` and returns the output file's bytes.
    Bytes compress(const Bytes& input, OutputForm form) {
        const std::string inputPath = folder_ / "input.bin";
        // The two forms write to different names, so one call to expectRoundTrip leaves both
        // outputs side by side.
        const std::string outputPath = folder_ / (form == OutputForm::Bare ? "bare.out" : "container.out");
        writeFile(inputPath, input);
        // A false return from compressFile is what this fixture takes as success.
        EXPECT_FALSE(compressFile(inputPath.c_str(), outputPath.c_str(), form, defaultThreadCount()));
        return readFile(outputPath);
    }

    // Compresses `input` in both forms, decodes both files back and returns
    // the container.
    Bytes expectRoundTrip(const Bytes& input, const std::string& what) {
        SCOPED_TRACE(what + ", " + std::to_string(input.size()) + " bytes");
        const Bytes container = compress(input, OutputForm::Container);
        Bytes decoded;
        std::string error;
        EXPECT_TRUE(decodeEncoderContainer(container, decoded, error)) << "container: " << error;
        EXPECT_TRUE(sameBytes(decoded, input));

        const Bytes bare = compress(input, OutputForm::Bare);
        // The buffer is reused for the bare chain, so it is emptied before the second decode.
        decoded.clear();
        EXPECT_TRUE(decodeEncoderBareChain(bare, decoded, error)) << "bare chain: " << error;
        EXPECT_TRUE(sameBytes(decoded, input));
        // The container is returned so callers can inspect its 12-byte header.
        return container;
    }

private:
    TempFolder folder_;
};

TEST_F(FileRoundTrip, WritesTheKnownSmallFiles) {
    // Each case gives an input, an output form and the exact expected file. In a container the
    // first u32 is the file length less 4: 0x0F is 19 - 4 for the empty input, and 0x16 is 26 - 4
    // for "A". It is followed by the input length and the record count.
    const struct {
        const char* name;
        Bytes input;
        OutputForm form;
        Bytes file;
    } cases[] = {
        {"empty, container", {}, OutputForm::Container,
         hexBytes("0F 00 00 00 00 00 00 00 01 00 00 00 06 00 00 06 00 00 00")},
        {"empty, bare", {}, OutputForm::Bare, hexBytes("00")},
        {"A, container", {0x41}, OutputForm::Container,
         hexBytes("16 00 00 00 01 00 00 00 02 00 00 00 06 00 00 06 41 00 01 06 00 00 06 00 00 00")},
        {"A, bare", {0x41}, OutputForm::Bare, hexBytes("06 00 00 06 41 00 00")},
        // The record equals the closing block but for its continuation byte.
        {"00, container", {0x00}, OutputForm::Container,
         hexBytes("16 00 00 00 01 00 00 00 02 00 00 00 06 00 00 06 00 00 01 06 00 00 06 00 00 00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is made as hex text, so a failure prints readable bytes.
        EXPECT_EQ(hexText(compress(c.input, c.form)), hexText(c.file));
    }
}

TEST_F(FileRoundTrip, WritesTheKnownFilesOfAFullBlockOfZeros) {
    // The record's size field 0x4B (75) counts the field itself and the 73 stream bytes that
    // follow.
    const Bytes record = hexBytes(
        "4B 00 "
        "00 83 01 3F F8 FF 00 01 FF 00 83 3F 01 FF 00 F8 83 01 FF 00 01 3F F8 FF 00 01 FF 00 83 3F "
        "01 FF 00 F8 83 01 FF 00 01 3F F8 FF 00 01 FF 00 83 3F 01 FF 00 F8 83 01 FF 00 01 3F F8 FF "
        "00 01 FF 00 83 64 01 BB 00 00 00 00 00");
    const Bytes zeros = repeated(BLOCK_SIZE, 0x00);

    const Bytes container = compress(zeros, OutputForm::Container);
    // The 95 bytes are 12 header bytes, 75 record bytes, 1 continuation byte and 7 bytes of
    // closing block.
    EXPECT_EQ(container.size(), 95u);
    // The header reads: 0x5B (91) is 95 - 4, 0xE380 is 58240 input bytes, and 2 records means the
    // block plus the closing block.
    EXPECT_EQ(hexText(container),
              hexText(concat({hexBytes("5B 00 00 00 80 E3 00 00 02 00 00 00"), record, {0x01},
                              hexBytes("06 00 00 06 00 00 00")})));

    const Bytes bare = compress(zeros, OutputForm::Bare);
    // The bare form drops the header and the closing block: 75 record bytes plus a continuation
    // byte of 0, giving 76.
    EXPECT_EQ(bare.size(), 76u);
    EXPECT_EQ(hexText(bare), hexText(concat({record, {0x00}})));
}

// 58240 literals: the longest record, recordSize 65525.
TEST_F(FileRoundTrip, WritesTheLongestRecord) {
    const Bytes input = uniqueTrigramBytes(BLOCK_SIZE, 58240);
    const Bytes container = compress(input, OutputForm::Container);
    // The 65545 bytes are 12 header bytes, the 65525-byte record, 1 continuation byte and the
    // 7-byte closing block.
    ASSERT_EQ(container.size(), 65545u);
    // 0x00010005 is 65541, which is 65545 - 4, and F5 FF is the record size 65525.
    EXPECT_EQ(hexText(Bytes(container.begin(), container.begin() + 14)),
              "05 00 01 00 80 E3 00 00 02 00 00 00 F5 FF");
    // The record starts at offset 12, so its continuation byte sits at 12 + 65525. This shows that
    // recordSize counts from the record's first byte.
    EXPECT_EQ(container[14 + 65523], 0x01);
    EXPECT_EQ(hexText(Bytes(container.end() - 7, container.end())), "06 00 00 06 00 00 00");
    Bytes decoded;
    std::string error;
    EXPECT_TRUE(decodeEncoderContainer(container, decoded, error)) << error;
    EXPECT_TRUE(sameBytes(decoded, input));
}

// Block counts around the block size: the header's inputLength and
// recordCount (one per full block, one for a partial block, one for the
// closing block), and both forms decoded back.
TEST_F(FileRoundTrip, CutsInputsIntoBlocksOf58240Bytes) {
    // The record count is the number of blocks plus one: 58241 bytes needs two blocks and the
    // closing block, so 3; 3 * 58240 + 5 needs four blocks, so 5.
    const struct {
        std::size_t size;
        std::uint32_t recordCount;
    } cases[] = {
        {2, 2},      {58239, 2},  {58240, 2},  {58241, 3},
        {116479, 3}, {116480, 3}, {116481, 4}, {3 * 58240 + 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes input = repeatedPhrases(c.size, static_cast<std::uint32_t>(c.size));
        const Bytes container = expectRoundTrip(input, "repeated phrases");
        ASSERT_GE(container.size(), 12u);
        // The expected header is rebuilt from the container's own length, the input size and the
        // table's record count.
        Bytes header(12);
        storeU32(header.data(), static_cast<std::uint32_t>(container.size() - 4));
        storeU32(header.data() + 4, static_cast<std::uint32_t>(c.size));
        storeU32(header.data() + 8, c.recordCount);
        EXPECT_EQ(hexText(Bytes(container.begin(), container.begin() + 12)), hexText(header));
    }
}

TEST_F(FileRoundTrip, GeneratedInputs) {
    expectRoundTrip(textLike(60000, 1), "text");
    expectRoundTrip(mixedSegments(70000, 2), "mixed segments");
    expectRoundTrip(repeated(200000, 0x7F), "one byte repeated");
}

}  // namespace
}  // namespace vorlex::test
