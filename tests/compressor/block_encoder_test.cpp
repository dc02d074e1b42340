// The block encoder's exact output: the worked examples byte for byte, and the
// token it must choose at each boundary of the format (run and match lengths,
// short and long distances, the window's reach), written as the expected token
// sequence through the test tree's own StreamBuilder.
#include "block_encoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "encoder_output.h"
#include "container_format.h"
#include "flag_bit_writer.h"
#include "stream_builder.h"
#include "test_inputs.h"
#include "worked_examples.h"

namespace vorlex::test {
namespace {

Bytes encode(const Bytes& block, std::uint32_t capacity = BLOCK_BUFFER_SIZE) {
    // The destination is exactly `capacity` long, so a write past it shows up
    // under AddressSanitizer.
    Bytes stream(capacity);
    const std::uint32_t length =
        encodeBlock(stream.data(), capacity, block.data(), static_cast<std::uint32_t>(block.size()));
    EXPECT_NE(length, 0u);
    stream.resize(length);
    return stream;
}

TEST(BlockEncoder, WritesTheWorkedExamples) {
    for (const WorkedExample& example : workedExamples()) {
        SCOPED_TRACE(example.name);
        EXPECT_EQ(hexText(encode(example.block)), hexText(example.stream));
    }
}

TEST(StreamBuilder, WritesTheWorkedExamples) {
    // The builder is the oracle of the tests below; check it on known streams.
    EXPECT_EQ(StreamBuilder().endMarker().bytes(), hexBytes("00 03 00"));
    EXPECT_EQ(StreamBuilder().literals({0x41, 0x41}).endMarker().bytes(),
              hexBytes("00 0C 41 41 00 00 00"));
    EXPECT_EQ(StreamBuilder().literal(0x41).match(1, 3).literal(0x41).endMarker().bytes(),
              hexBytes("00 D2 41 01 41 00 00 00"));
    EXPECT_EQ(StreamBuilder().literals(textBytes("ABC")).match(3, 3).match(3, 3).endMarker().bytes(),
              hexBytes("00 C8 41 42 43 03 1C 00 03 00"));
    EXPECT_EQ(StreamBuilder().run(29, 0x41).literal(0x42).endMarker().bytes(),
              hexBytes("00 03 01 6F 00 41 42 00"));
    EXPECT_EQ(StreamBuilder().run(299, 0x78).literal(0x78).endMarker().bytes(),
              hexBytes("00 83 01 68 00 1D 78 78 00"));
}

// The 256 bytes 00..FF and then 00 01 02: 256 literals and one match of
// distance 256, the first distance of the long form.
TEST(BlockEncoder, WritesTheLongDistanceExample) {
    Bytes block(256);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
    block.insert(block.end(), {0x00, 0x01, 0x02});
    const Bytes stream = encode(block);
    ASSERT_EQ(stream.size(), 294u);
    EXPECT_EQ(hexText(Bytes(stream.end() - 14, stream.end())),
              "00 43 F8 F9 FA FB FC FD FE FF 00 07 00 00");
    Bytes literals(block.begin(), block.begin() + 256);
    EXPECT_EQ(stream, StreamBuilder().literals(literals).match(256, 3).endMarker().bytes());
}

struct TokenCase {
    std::string name;
    Bytes block;
    Bytes expected;  // the stream of the expected token sequence
};

// `n` bytes without any repeat, then their first `repeat` bytes again.
TokenCase repeatAfter(std::size_t n, std::size_t repeat, std::string name,
                      const std::function<void(StreamBuilder&, const Bytes&)>& tokensAfterLiterals) {
    const Bytes block = uniqueBytesThenRepeat(n, repeat, static_cast<std::uint32_t>(n * 1000 + repeat));
    StreamBuilder stream;
    stream.literals(Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n)));
    tokensAfterLiterals(stream, block);
    return {std::move(name), block, stream.endMarker().bytes()};
}

TEST(BlockEncoder, ChoosesTheTokenAtEachBoundary) {
    const Bytes b = {'b'};
    const Bytes c = {'c'};
    const std::vector<TokenCase> cases = {
        // Runs: the run token from 14 on, cut at 4109; the block's last byte
        // never joins a run.
        {"4200 equal bytes", repeated(4200, 'x'),
         StreamBuilder().run(4109, 'x').run(90, 'x').literal('x').endMarker().bytes()},
        {"4110 equal bytes, then another", concat({repeated(4110, 'x'), {'y'}}),
         StreamBuilder().run(4109, 'x').literal('x').literal('y').endMarker().bytes()},
        {"run of 13 with no copy in the window", concat({b, repeated(13, 'a'), c}),
         StreamBuilder().literal('b').literal('a').match(1, 12).literal('c').endMarker().bytes()},
        {"run of 14", concat({b, repeated(14, 'a'), c}),
         StreamBuilder().literal('b').run(14, 'a').literal('c').endMarker().bytes()},
        {"run of 4 with no copy in the window", concat({b, repeated(4, 'a'), c}),
         StreamBuilder().literal('b').literal('a').match(1, 3).literal('c').endMarker().bytes()},
        {"run of 3", concat({b, repeated(3, 'a'), c}),
         StreamBuilder().literals(textBytes("baaac")).endMarker().bytes()},
        // The run of five a's finds "aaab" four bytes back: the match wins
        // over the literal and distance-1 pair.
        {"run of 5 with a copy in the window", textBytes("aaabaaaaac"),
         StreamBuilder().literals(textBytes("aaab")).match(4, 3).literals(textBytes("aac")).endMarker().bytes()},
        {"run token even where a longer match exists",
         concat({repeated(20, 'a'), b, repeated(20, 'a'), b}),
         StreamBuilder().run(20, 'a').literal('b').run(20, 'a').literal('b').endMarker().bytes()},
        // Distances: short form up to 255, long form from 256, nothing past 8191.
        repeatAfter(255, 3, "repeat at distance 255", [](StreamBuilder& s, const Bytes&) { s.match(255, 3); }),
        repeatAfter(256, 3, "repeat at distance 256", [](StreamBuilder& s, const Bytes&) { s.match(256, 3); }),
        repeatAfter(8191, 3, "repeat at distance 8191", [](StreamBuilder& s, const Bytes&) { s.match(8191, 3); }),
        repeatAfter(8192, 3, "repeat at distance 8192, out of reach",
                    [](StreamBuilder& s, const Bytes& block) { s.literals({block.end() - 3, block.end()}); }),
        // Length code boundaries, and the longest match.
        repeatAfter(40, 5, "match of 5", [](StreamBuilder& s, const Bytes&) { s.match(40, 5); }),
        repeatAfter(40, 6, "match of 6", [](StreamBuilder& s, const Bytes&) { s.match(40, 6); }),
        repeatAfter(40, 13, "match of 13", [](StreamBuilder& s, const Bytes&) { s.match(40, 13); }),
        repeatAfter(40, 14, "match of 14", [](StreamBuilder& s, const Bytes&) { s.match(40, 14); }),
        repeatAfter(300, 269, "match of 269", [](StreamBuilder& s, const Bytes&) { s.match(300, 269); }),
        repeatAfter(300, 280, "repeat of 280", [](StreamBuilder& s, const Bytes&) { s.match(300, 269).match(300, 11); }),
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = encode(c.block);
        EXPECT_EQ(stream, c.expected);
        Bytes decoded;
        std::string error;
        EXPECT_TRUE(decodeEncoderStream(stream, decoded, error)) << error;
        EXPECT_EQ(decoded, c.block);
    }
}

// No two equal neighbours and no repeated 3 bytes: 58240 literals, the
// longest stream any block can have.
TEST(BlockEncoder, WritesTheLongestStreamForABlockWithoutRepeats) {
    const Bytes block = uniqueTrigramBytes(BLOCK_SIZE, 58240);
    const Bytes stream = encode(block);
    EXPECT_EQ(stream.size(), 65523u);
    EXPECT_EQ(stream.size(), maxStreamLength(BLOCK_SIZE));
    EXPECT_EQ(stream, StreamBuilder().literals(block).endMarker().bytes());
}

// The encoder writes nothing past the stream's final length, so a capacity
// of exactly that length (here also the destination's size) is enough.
TEST(BlockEncoder, GivesTheSameStreamWithTheSmallestCapacity) {
    std::vector<Bytes> blocks;
    for (const WorkedExample& example : workedExamples()) blocks.push_back(example.block);
    blocks.push_back(textLike(3000, 1));
    blocks.push_back(uniqueTrigramBytes(2000, 2));
    blocks.push_back(repeatedPhrases(9000, 3));
    for (const Bytes& block : blocks) {
        const Bytes stream = encode(block);
        SCOPED_TRACE(block.size());
        EXPECT_EQ(encode(block, static_cast<std::uint32_t>(stream.size())), stream);
        if (!block.empty()) {
            EXPECT_LE(stream.size(), maxStreamLength(static_cast<std::uint32_t>(block.size())));
        }
    }
}

// Counts of 0 and bit values above 1 never reach the writer from the encoder.
TEST(FlagBitWriter, PutsNothingForACountOf0AndOnlyTheLowBitOfAValue) {
    std::uint8_t buffer[8] = {};
    FlagBitWriter writer(buffer);
    writer.putBitsLsbFirst(0xFFFF, 0);
    writer.putBitsMsbFirst(0xFFFF, 0);
    EXPECT_EQ(writer.bitsLeft, 8u);
    writer.putBit(2);     // puts 0
    writer.putBit(0xFF);  // puts 1
    writer.putBitsMsbFirst(0b110, 2);  // the low two bits, 1 then 0
    EXPECT_EQ(writer.bitsLeft, 4u);
    EXPECT_EQ(writer.outputLength, 2u);
    EXPECT_EQ(buffer[0], 0x00);
    EXPECT_EQ(buffer[1], 0b0110);
}

}  // namespace
}  // namespace vorlex::test
