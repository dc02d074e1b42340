// The library's decoder: it must read every stream the format allows, any
// token sequence and not only the encoder's, and refuse every malformed one
// for the right reason at the right offset, or round trips through it prove
// nothing and users get output from damaged files.
#include "block_stream_decoder.h"
#include "chain_reader.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <string>

#include "little_endian.h"
#include "stream_builder.h"
#include "worked_examples.h"

namespace vorlex::test {
namespace {

using vorlex::DecodeError;

// Decodes a stream into a fresh buffer and returns what came out, so a test can compare it
// directly with the bytes it expects. A refusal is recorded as a non-fatal failure, with the
// decoder's reason, and then whatever the buffer holds is returned.
Bytes decodeOk(const Bytes& stream) {
    Bytes out;
    DecodeError error;
    EXPECT_TRUE(decodeBlockStream(stream, out, error)) << describe(error);
    return out;
}

// Each worked example pairs a stream with its block. The trace names the example, so a failure
// points at the one that broke.
TEST(BlockDecoder, ReadsTheWorkedExamples) {
    for (const WorkedExample& example : workedExamples()) {
        SCOPED_TRACE(example.name);
        EXPECT_EQ(decodeOk(example.stream), example.block);
    }
}

// The decoder adds to `out` rather than replacing it. The four bytes already there must come
// first, unchanged, in the result.
TEST(BlockDecoder, AppendsAfterWhatOutAlreadyHolds) {
    Bytes out = textBytes("kept");
    DecodeError error;
    ASSERT_TRUE(decodeBlockStream(hexBytes("00 C8 41 42 43 03 1C 00 03 00"), out, error)) << describe(error);
    EXPECT_EQ(out, textBytes("keptABCABCABC"));
}

// Every token form and every length code, with the bytes each stands for.
TEST(BlockDecoder, ReadsEveryTokenForm) {
    // The stream and the bytes it should decode to are built side by side by the three lambdas
    // below. Each token written to the builder is replayed on `expected`.
    StreamBuilder stream;
    Bytes expected;
    const auto literals = [&](const Bytes& bytes) {
        stream.literals(bytes);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    };
    // Copies one byte at a time from `distance` back, so a copy longer than its distance reads
    // bytes it has just written. For example, match(1, 14) after "…p" yields fourteen 'p'. The
    // distance must not exceed what `expected` already holds.
    const auto match = [&](std::uint32_t distance, std::uint32_t length) {
        stream.match(distance, length);
        for (std::uint32_t t = 0; t < length; ++t) expected.push_back(expected[expected.size() - distance]);
    };
    const auto run = [&](std::uint32_t length, std::uint8_t value) {
        stream.run(length, value);
        expected.insert(expected.end(), length, value);
    };
    literals(textBytes("abcdefghijklmnop"));
    for (const std::uint32_t length : {3, 4, 5, 6, 13}) match(16, length);
    match(1, 14);  // overlapping: repeats the byte it has just produced
    match(3, 270 - 1);
    // Each run's value is its length cut to a byte. For example, 4109 gives 4109 − 16·256 = 13.
    for (const std::uint32_t length : {14, 29, 30, 4109}) run(length, static_cast<std::uint8_t>(length));
    // 4512 bytes have been produced by this point, so a copy from 4300 back stays inside the
    // block.
    match(4300, 14);  // long distance form
    run(4109, 'q');
    // 8635 bytes have been produced by now, enough to copy from 8191 back.
    match(8191, 200);  // the farthest distance
    literals({'!'});
    stream.endMarker();
    // Checks that the builder calls added up as planned. The 31 is the five copies from distance
    // 16 (3+4+5+6+13), and the running total reaches 8836.
    ASSERT_EQ(expected.size(), 16u + 31 + 14 + 269 + 14 + 29 + 30 + 4109 + 14 + 4109 + 200 + 1);
    EXPECT_EQ(decodeOk(stream.bytes()), expected);
}

// Well-formed token sequences that the encoder's parse never picks still
// decode, and are counted as such.
TEST(BlockDecoder, ReadsTokenFormsTheEncoderNeverWrites) {
    // Each case carries the three unusual-token counts the decoder must report for it. The loop
    // compares shortDistanceTwo, shortRunInLongField and overlappingCopies one by one.
    const struct {
        const char* name;
        Bytes stream;
        Bytes block;
        UnusualTokens unusual;
    } cases[] = {
        {"distance 2", StreamBuilder().literals(textBytes("ab")).match(2, 3).endMarker().bytes(),
         textBytes("ababa"), {1, 0, 1}},
        {"short run in the long field",
         StreamBuilder().escape(1).bit(1).bitsMsbFirst(0, 4).byte(15).byte('x').endMarker().bytes(),
         repeated(29, 'x'), {0, 1, 0}},
        {"run of 14 in the long field",
         StreamBuilder().escape(1).bit(1).bitsMsbFirst(0, 4).byte(0).byte('y').endMarker().bytes(),
         repeated(14, 'y'), {0, 1, 0}},
        {"overlapping copy at distance 3", StreamBuilder().literals(textBytes("abc")).match(3, 200).endMarker().bytes(),
         [] {
             Bytes block;
             for (int i = 0; i < 203; ++i) block.push_back(static_cast<std::uint8_t>("abc"[i % 3]));
             return block;
         }(),
         {0, 0, 1}},
        {"distance 1 right after a literal, long", StreamBuilder().literal('z').match(1, 269).endMarker().bytes(),
         repeated(270, 'z'), {0, 0, 0}},
    };
    // Passing `&unusual` asks the decoder to count the token forms it met. The last case expects
    // every count to be zero even though its length, 269, exceeds its distance, 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        DecodeError error;
        UnusualTokens unusual;
        ASSERT_TRUE(decodeBlockStream(c.stream, out, error, &unusual)) << describe(error);
        EXPECT_EQ(out, c.block);
        EXPECT_EQ(unusual.shortDistanceTwo, c.unusual.shortDistanceTwo);
        EXPECT_EQ(unusual.shortRunInLongField, c.unusual.shortRunInLongField);
        EXPECT_EQ(unusual.overlappingCopies, c.unusual.overlappingCopies);
    }
}

// 14 × 4109 = 57526, and the last run of 58240 − 57526 = 714 brings the block exactly to 58240.
// That size must still be accepted.
TEST(BlockDecoder, ReadsABlockOfExactly58240Bytes) {
    StreamBuilder stream;
    for (int i = 0; i < 14; ++i) stream.run(4109, 0x00);
    stream.run(58240 - 14 * 4109, 0x00).endMarker();
    EXPECT_EQ(decodeOk(stream.bytes()), repeated(58240, 0x00));
}

// One refusal case. The reason is matched as a substring of the decoder's message, and an offset
// of −1 leaves the position unchecked.
struct MalformedStream {
    const char* name;
    Bytes stream;
    const char* reason;  // a piece of the expected error message
    std::int64_t offset = -1;  // where reading failed, when the case pins it down
};

// Three literals "abc" first, so that a match has bytes to copy.
StreamBuilder afterAbc() {
    // Returned by value, so each case can chain further tokens onto its own copy.
    StreamBuilder stream;
    stream.literals(textBytes("abc"));
    return stream;
}

// Fifteen runs of 4109 give 61635 bytes, which is past the 58240 a block may hold.
TEST(BlockDecoder, RefusesMalformedStreams) {
    Bytes fifteenRuns;
    {
        StreamBuilder stream;
        for (int i = 0; i < 15; ++i) stream.run(4109, 0x00);
        fifteenRuns = stream.endMarker().bytes();
    }
    // Truncations fail with a "truncated: …" reason naming the field that was cut short. The
    // pinned offsets show where reading stopped: 0 for a bad first byte, 5 for distance 0 after
    // "abc", 3 for the byte after the end marker.
    const MalformedStream cases[] = {
        {"empty", {}, "truncated: first flag word"},
        {"first flag word cut", hexBytes("00"), "truncated: first flag word"},
        {"literal byte missing", hexBytes("00 00"), "truncated: literal byte"},
        {"end marker byte missing", hexBytes("00 03"), "truncated: escape byte"},
        {"second flag word missing", hexBytes("00 0C 41 41"), "truncated: flag word"},
        {"distance byte missing", afterAbc().bit(1).bit(0).bytes(), "truncated: distance byte"},
        {"length byte missing", afterAbc().bit(1).bit(0).byte(3).bitsMsbFirst(0, 5).bytes(),
         "truncated: length byte"},
        {"run length byte missing", StreamBuilder().escape(1).bit(1).bitsMsbFirst(1, 4).bytes(),
         "truncated: run length byte"},
        {"run value missing", StreamBuilder().escape(1).bit(0).bitsMsbFirst(0, 4).bytes(),
         "truncated: run value"},
        {"first byte not 0", hexBytes("01 03 00"), "first byte is 0x01", 0},
        {"distance 0", afterAbc().match(0, 3).endMarker().bytes(), "distance 0", 5},
        {"short copy from before the block", afterAbc().match(4, 3).endMarker().bytes(),
         "before the block's start"},
        {"long copy from before the block", afterAbc().match(256, 3).endMarker().bytes(),
         "before the block's start"},
        {"copy as the first token", StreamBuilder().match(1, 3).endMarker().bytes(),
         "before the block's start"},
        {"escape byte 0x02", StreamBuilder().escape(0x02).bytes(), "escape byte 0x02", 2},
        {"escape byte 0xFF", afterAbc().escape(0xFF).bytes(), "escape byte 0xFF"},
        {"length code starting with 1", afterAbc().bit(1).bit(0).byte(3).bit(1).endMarker().bytes(),
         "length code starts with bit 1"},
        {"flag bit set after the end marker, first word", hexBytes("00 83 00"),
         "flag bits set after the end marker"},
        {"flag bit set after the end marker, later word", hexBytes("00 0C 41 41 00 80 00"),
         "flag bits set after the end marker"},
        {"byte after the end marker", hexBytes("00 03 00 00"), "1 bytes after the end marker", 3},
        {"more than 58240 bytes", fifteenRuns, "more than 58240 bytes"},
        {"more than 58240 bytes by one literal",
         [] {
             // 57526 + 714 fills the block exactly, so the single literal after it makes 58241
             // bytes. That is one over the limit.
             StreamBuilder stream;
             for (int i = 0; i < 14; ++i) stream.run(4109, 0x00);
             return stream.run(58240 - 14 * 4109, 0x00).literal(1).endMarker().bytes();
         }(),
         "more than 58240 bytes"},
    };
    // With "abcd" ahead, match(4, 3) after "abc" would land on the 'd' that `out` already holds.
    // It must still be refused, because the copy reaches before the block's start.
    for (const MalformedStream& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes already in `out` belong to no block: a copy may not reach them,
        // and a refusal leaves them as they were.
        const Bytes before = textBytes("abcd");
        Bytes out = before;
        DecodeError error;
        EXPECT_FALSE(decodeBlockStream(c.stream, out, error));
        EXPECT_NE(error.reason.find(c.reason), std::string::npos) << describe(error);
        if (c.offset >= 0) {
            EXPECT_EQ(error.offset, static_cast<std::uint64_t>(c.offset)) << describe(error);
        }
        EXPECT_LE(error.offset, c.stream.size());
        EXPECT_EQ(out, before);
    }
}

// Every proper prefix of a valid stream is tried, from zero bytes up to one short of the whole.
// Each must be refused as truncated, at an offset no later than the cut.
TEST(BlockDecoder, RefusesEveryTruncationOfAValidStream) {
    std::vector<Bytes> streams;
    for (const WorkedExample& example : workedExamples()) streams.push_back(example.stream);
    // Adds a copy from 300 back and a 300-byte run to the worked examples, so cuts also fall
    // inside those fields.
    streams.push_back(afterAbc().match(3, 14).run(300, 'r').match(300, 6).endMarker().bytes());
    for (const Bytes& stream : streams) {
        for (std::size_t cut = 0; cut < stream.size(); ++cut) {
            SCOPED_TRACE(hexText(stream) + " cut to " + std::to_string(cut));
            Bytes out;
            DecodeError error;
            // `{stream.data(), cut}` hands the decoder the first `cut` bytes without copying them.
            EXPECT_FALSE(decodeBlockStream({stream.data(), cut}, out, error));
            EXPECT_NE(error.reason.find("truncated"), std::string::npos) << describe(error);
            EXPECT_LE(error.offset, cut);
        }
    }
}

// Chains: u16 recordSize, the stream, the continuation byte.
Bytes record(const Bytes& stream, std::uint8_t continuation) {
    // Sized up front: growing a short vector with insert trips a false
    // -Warray-bounds in GCC 12.
    Bytes bytes(2 + stream.size() + 1);
    // The size field counts itself plus the stream, but not the continuation byte. For example,
    // the 4-byte STREAM_A gives a size of 6 and a 7-byte record: 06 00 | 00 06 41 00 |
    // continuation.
    storeU16(bytes.data(), static_cast<std::uint16_t>(stream.size() + 2));
    std::copy(stream.begin(), stream.end(), bytes.begin() + 2);
    bytes.back() = continuation;
    return bytes;
}

// Seven bytes, the same length as a record of STREAM_A. It is placed after the data records of a
// container, and those data records each carry continuation 1.
const Bytes CLOSING = hexBytes("06 00 00 06 00 00 00");
const Bytes STREAM_A = hexBytes("00 06 41 00");
const Bytes STREAM_ZEROS = hexBytes(
    "00 83 01 3F F8 FF 00 01 FF 00 83 3F 01 FF 00 F8 83 01 FF 00 01 3F F8 FF 00 01 FF 00 83 3F "
    "01 FF 00 F8 83 01 FF 00 01 3F F8 FF 00 01 FF 00 83 3F 01 FF 00 F8 83 01 FF 00 01 3F F8 FF "
    "00 01 FF 00 83 64 01 BB 00 00 00 00 00");  // 58240 bytes 00

// A container header over `body`; bodyLength is right unless given.
Bytes container(std::uint32_t inputLength, std::uint32_t recordCount, const Bytes& body,
                std::int64_t bodyLength = -1) {
    // The header is three little-endian u32s: bodyLength, inputLength and recordCount. By default
    // bodyLength counts the last two header fields plus the body. For a record of A plus CLOSING
    // that is 8 + 14 = 22, the 0x16 that opens "container of A".
    Bytes bytes(12 + body.size());
    storeU32(bytes.data(),
             static_cast<std::uint32_t>(bodyLength >= 0 ? bodyLength : 8 + body.size()));
    storeU32(bytes.data() + 4, inputLength);
    storeU32(bytes.data() + 8, recordCount);
    std::copy(body.begin(), body.end(), bytes.begin() + 12);
    return bytes;
}

// `bare` chooses between decodeBareChain and decodeContainer. In a container, recordCount includes
// the closing block (two data records give 3), and inputLength is the total decoded size. A bare
// chain ends at a record with continuation 0, or is the single byte 00 when empty.
TEST(ChainDecoder, ReadsContainersAndBareChains) {
    struct Case {
        const char* name;
        Bytes file;
        bool bare;
        Bytes decoded;
    };
    const Case cases[] = {
        {"empty container", hexBytes("0F 00 00 00 00 00 00 00 01 00 00 00 06 00 00 06 00 00 00"),
         false, {}},
        {"container of A",
         hexBytes("16 00 00 00 01 00 00 00 02 00 00 00 06 00 00 06 41 00 01 06 00 00 06 00 00 00"),
         false, {0x41}},
        {"container of 58240 zeros", container(58240, 2, concat({record(STREAM_ZEROS, 1), CLOSING})),
         false, repeated(58240, 0)},
        {"container of two blocks",
         container(58241, 3, concat({record(STREAM_ZEROS, 1), record(STREAM_A, 1), CLOSING})), false,
         concat({repeated(58240, 0), {0x41}})},
        {"empty bare chain", hexBytes("00"), true, {}},
        {"bare chain of A", hexBytes("06 00 00 06 41 00 00"), true, {0x41}},
        {"bare chain of two blocks", concat({record(STREAM_ZEROS, 1), record(STREAM_A, 0)}), true,
         concat({repeated(58240, 0), {0x41}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out = textBytes("kept");
        DecodeError error;
        // Both decoders append after "kept", as the block decoder does.
        const bool ok = c.bare ? decodeBareChain(c.file, out, error) : decodeContainer(c.file, out, error);
        EXPECT_TRUE(ok) << describe(error);
        EXPECT_EQ(out, concat({textBytes("kept"), c.decoded}));
    }
}

// Offsets are always pinned here and index the whole file. A fault inside a record's stream is
// reported at 12 + 2 + its offset in the stream, for example 14 for a bad first byte.
TEST(ChainDecoder, RefusesMalformedContainers) {
    // Header at 0..11, the record of A at 12..18, the closing block at 19..25.
    const Bytes recordA = record(STREAM_A, 1);
    const struct {
        const char* name;
        Bytes file;
        const char* reason;
        std::uint64_t offset;  // where reading failed
    } cases[] = {
        {"header cut", Bytes(11, 0), "container header missing", 0},
        {"bodyLength one too many", container(1, 2, concat({recordA, CLOSING}), 23), "truncated: bodyLength 23", 0},
        {"bodyLength one too few", container(1, 2, concat({recordA, CLOSING}), 21), "bodyLength 21", 0},
        {"inputLength wrong", container(2, 2, concat({recordA, CLOSING})), "inputLength 2 but the blocks hold 1", 19},
        {"inputLength short of the blocks", container(1, 2, concat({record(STREAM_ZEROS, 1), CLOSING})),
         "more than inputLength 1", 12},
        {"recordCount too large", container(1, 3, concat({recordA, CLOSING})), "recordCount 3", 8},
        {"recordCount not counting the closing block", container(1, 1, concat({recordA, CLOSING})),
         "recordCount 1", 8},
        {"recordSize longer than its stream", container(1, 2, concat({record(concat({STREAM_A, {0}}), 1), CLOSING})),
         "bytes after the end marker", 18},
        {"recordSize shorter than its stream", container(1, 2, concat({record(hexBytes("00 06 41"), 1), CLOSING})),
         "truncated: escape byte", 17},
        {"recordSize past the file", container(1, 2, hexBytes("FF 00 00 06 41 00 01")), "do not fit", 12},
        {"recordSize too small", container(1, 2, concat({hexBytes("04 00 00 03 01"), CLOSING})),
         "cannot hold", 12},
        {"continuation 2", container(1, 2, concat({record(STREAM_A, 2), CLOSING})),
         "continuation byte 0x02", 18},
        {"data record with continuation 0", container(1, 2, concat({record(STREAM_A, 0), CLOSING})),
         "not the closing block", 12},
        {"closing block of another stream", container(1, 2, concat({recordA, record(STREAM_A, 0)})),
         "not the closing block", 19},
        {"closing block with continuation 1", container(1, 2, concat({recordA, record(hexBytes("00 06 00 00"), 1)})),
         "ends after a continuation byte 1", 25},
        {"closing block missing", container(1, 2, recordA), "ends after a continuation byte 1", 18},
        {"byte after the closing block", container(1, 2, concat({recordA, CLOSING, {0}})),
         "1 bytes after the closing block", 26},
        {"short block before another", container(58241, 3, concat({recordA, recordA, CLOSING})),
         "a block of 1 bytes is followed by another record", 19},
        {"empty block", container(1, 2, concat({record(hexBytes("00 03 00"), 1), CLOSING})),
         "empty block", 12},
        {"malformed stream in a record", container(1, 2, concat({record(hexBytes("01 06 41 00"), 1), CLOSING})),
         "record at offset 12: first byte", 14},
    };
    // A refused container must leave `out` exactly as it was, with nothing from the records that
    // decoded before the fault.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out = textBytes("kept");
        DecodeError error;
        EXPECT_FALSE(decodeContainer(c.file, out, error));
        EXPECT_NE(error.reason.find(c.reason), std::string::npos) << describe(error);
        EXPECT_EQ(error.offset, c.offset) << describe(error);
        EXPECT_EQ(out, textBytes("kept"));
    }
}

// Bare chain refusals. Offsets count from the file's first byte. In the last case the stream
// starts at 2, and its distance-0 fault lies 5 bytes into the stream, so the error is at 7.
TEST(ChainDecoder, RefusesMalformedBareChains) {
    const struct {
        const char* name;
        Bytes file;
        const char* reason;
        std::uint64_t offset;  // where reading failed
    } cases[] = {
        {"empty file", {}, "empty file", 0},
        {"one byte other than 0", hexBytes("01"), "record size field missing", 0},
        {"last continuation 1", record(STREAM_A, 1), "ends after a continuation byte 1", 6},
        {"continuation 2", record(STREAM_A, 2), "continuation byte 0x02", 6},
        {"byte after the last record", concat({record(STREAM_A, 0), {0}}), "1 bytes after the last record", 7},
        {"empty chain byte then more", hexBytes("00 00"), "cannot hold", 0},
        {"short block before another", concat({record(STREAM_A, 1), record(STREAM_A, 0)}),
         "a block of 1 bytes is followed by another record", 7},
        {"recordSize past the file", hexBytes("07 00 00 06 41 00 00"), "do not fit", 0},
        {"recordSize too small", hexBytes("04 00 00 03 00"), "cannot hold", 0},
        {"recordSize shorter than its stream", hexBytes("05 00 00 06 41 00 00"), "truncated: escape byte", 5},
        {"empty block", record(hexBytes("00 03 00"), 0), "empty block", 0},
        {"malformed stream in a record", record(afterAbc().match(0, 3).endMarker().bytes(), 0),
         "record at offset 0: distance 0", 7},
    };
    // "00 00" is refused with "cannot hold" at 0. A lone 00 reads as an empty chain only when it
    // is the whole file; otherwise the decoder reports the fault at the first record.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out = textBytes("kept");
        DecodeError error;
        EXPECT_FALSE(decodeBareChain(c.file, out, error));
        EXPECT_NE(error.reason.find(c.reason), std::string::npos) << describe(error);
        EXPECT_EQ(error.offset, c.offset) << describe(error);
        EXPECT_EQ(out, textBytes("kept"));
    }
}

}  // namespace
}  // namespace vorlex::test
