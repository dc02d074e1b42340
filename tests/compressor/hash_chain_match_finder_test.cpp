// Differential tests of the indexed match search against the exhaustive scan:
// at every position of many blocks (generated to stress the index, and real
// files from the machine), with the encoder's maximum and a second, smaller
// one, both must return the same distance and the same length. Then whole
// blocks encoded with either search must be the same stream, and decode back
// to the block.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoder_output.h"
#include "block_encoder.h"
#include "container_format.h"
#include "hash_chain_match_finder.h"
#include "match_window.h"
#include "reference_match_finder.h"
#include "test_inputs.h"

namespace vorlex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::randomBytes;

struct NamedBlock {
    std::string name;
    Bytes bytes;
};

// ---- Inputs -----------------------------------------------------------------

// A random pattern of `period` bytes repeated, with one byte in `noise`
// changed at random: matches of every length up to the period and beyond.
Bytes periodic(std::size_t n, std::size_t period, std::uint32_t noise, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes pattern(period);
    for (auto& b : pattern) b = static_cast<std::uint8_t>(generator());
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = pattern[i % period];
        if (noise != 0 && generator() % noise == 0) bytes[i] = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

// Runs of 1 to 40 equal bytes from a few values: run tokens, distance-1
// pairs and matches that start inside runs.
Bytes runs(std::size_t n, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes;
    while (bytes.size() < n) {
        const auto value = static_cast<std::uint8_t>("ab\0\xff"[generator() % 4]);
        bytes.insert(bytes.end(), 1 + generator() % 40, value);
    }
    bytes.resize(n);
    return bytes;
}

// Words from a small vocabulary with spaces and punctuation.
Bytes text(std::size_t n, std::uint32_t seed) {
    static const char* const WORDS[] = {"the", "of", "and", "a", "to", "in", "is", "that", "it",
                                        "was", "for", "on", "are", "with", "as", "his", "they",
                                        "be", "at", "one", "have", "this", "from", "window",
                                        "match", "distance", "length", "nearest", "longest"};
    std::mt19937 generator(seed);
    Bytes bytes;
    while (bytes.size() < n) {
        const std::string word = WORDS[generator() % std::size(WORDS)];
        bytes.insert(bytes.end(), word.begin(), word.end());
        const std::uint32_t r = generator() % 16;
        bytes.push_back(r == 0 ? '.' : r == 1 ? ',' : r == 2 ? '\n' : ' ');
    }
    bytes.resize(n);
    return bytes;
}

// Many copies of the same 3 bytes, each followed by a byte never seen after
// them before: long chains on which no candidate extends.
Bytes prefixesThatNeverExtend(std::size_t n) {
    Bytes bytes;
    std::uint32_t counter = 0;
    while (bytes.size() < n) {
        bytes.insert(bytes.end(), {'x', 'y', 'z'});
        bytes.push_back(static_cast<std::uint8_t>(counter));
        bytes.push_back(static_cast<std::uint8_t>(counter >> 8));
        ++counter;
    }
    bytes.resize(n);
    return bytes;
}

Bytes fromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Up to `limit` bytes from `offset` of a file, or nothing when it cannot be read.
Bytes readSlice(const std::filesystem::path& path, std::size_t offset, std::size_t limit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    file.seekg(static_cast<std::streamoff>(offset));
    Bytes bytes(limit);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

// Real files found on this machine: a few C and C++ headers and the test
// binary itself. The total stays bounded; what is missing is left out.
std::vector<NamedBlock> realFiles() {
    std::vector<NamedBlock> blocks;
    std::vector<std::filesystem::path> headers;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error) && it->file_size(error) >= 20000) headers.push_back(it->path());
    }
    std::sort(headers.begin(), headers.end());
    constexpr std::size_t HEADER_COUNT = 3;
    for (std::size_t i = 0; i < HEADER_COUNT && !headers.empty(); ++i) {
        const auto& path = headers[i * headers.size() / HEADER_COUNT];
        Bytes bytes = readSlice(path, 0, 12000);
        if (!bytes.empty()) blocks.push_back({path.string(), std::move(bytes)});
    }
    Bytes executable = readSlice("/proc/self/exe", 4096, 16000);
    if (!executable.empty()) blocks.push_back({"/proc/self/exe", std::move(executable)});
    return blocks;
}

std::vector<NamedBlock> generatedBlocks() {
    return {
        {"random bytes", randomBytes(10000, 256, 1)},
        {"two symbols", randomBytes(10000, 2, 2)},
        {"four symbols", randomBytes(9000, 4, 3)},
        {"period 3 with noise", periodic(4000, 3, 97, 4)},
        {"period 37 with noise", periodic(9000, 37, 211, 5)},
        {"period 300 with noise", periodic(9000, 300, 1009, 6)},
        {"period 5000 exact", periodic(16000, 5000, 0, 7)},
        {"runs", runs(9000, 8)},
        {"text", text(12000, 9)},
        {"3-byte prefixes that never extend", prefixesThatNeverExtend(10000)},
    };
}

// Small blocks from the format's own examples, searched with small maxima too.
std::vector<NamedBlock> smallBlocks() {
    return {
        {"abcXYabcZabcW", fromString("abcXYabcZabcW")},
        {"abcdQQabcXabcdY", fromString("abcdQQabcXabcdY")},
        {"abcabcabcabc", fromString("abcabcabcabc")},
        {"abcdefghabX", fromString("abcdefghabX")},
        {"xyxyxyxyxy", fromString("xyxyxyxyxy")},
        {"30 z", Bytes(30, 'z')},
        {"600 z", Bytes(600, 'z')},
        {"abc", fromString("abc")},
        {"a", fromString("a")},
    };
}

// ---- The comparison ---------------------------------------------------------

struct Outcome {
    std::int32_t distance;
    std::uint32_t length;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "(distance " << o.distance << ", length " << o.length << ")";
}

// The window the encoder has at `offset`: the up to WINDOW_MAX bytes before it.
MatchWindow windowAt(const Bytes& block, std::size_t offset) {
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(offset, WINDOW_MAX));
    return MatchWindow{length, block.data() + offset - length};
}

// The encoder's maximum (min(remaining, MATCH_MAX)) everywhere, and either a
// random smaller one at every fourth position, or every maximum up to 16.
enum class Maxima { EncoderAndOneMore, Small };

// Searches every position of the block with both finders. The indexed finder
// is fed the positions in order, as the encoder does (several maxima at one
// position are allowed). Returns the number of differences (the first few
// are reported).
template <typename Finder>
int countDifferences(Finder& finder, const NamedBlock& block, Maxima maxima) {
    const Bytes& bytes = block.bytes;
    finder.beginBlock(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    std::mt19937 generator(static_cast<std::uint32_t>(bytes.size()));
    int differences = 0;
    for (std::size_t offset = 0; offset < bytes.size(); ++offset) {
        const auto full = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - offset, MATCH_MAX));
        std::vector<std::uint32_t> tried;
        tried.push_back(full);
        if (maxima == Maxima::Small) {
            for (std::uint32_t m = 1; m < full && m <= 16; ++m) tried.push_back(m);
        } else if (offset % 4 == 0) {
            tried.push_back(1 + static_cast<std::uint32_t>(generator() % full));
        }
        const MatchWindow window = windowAt(bytes, offset);
        const std::uint8_t* current = bytes.data() + offset;
        for (const std::uint32_t maximum : tried) {
            std::uint32_t expectedLength = maximum;
            std::uint32_t actualLength = maximum;
            const Outcome expected{findMatchReference(window, current, expectedLength), expectedLength};
            const Outcome actual{finder.findMatch(window, current, actualLength), actualLength};
            if (expected != actual && ++differences <= 5) {
                ADD_FAILURE() << block.name << ": offset " << offset << ", maximum " << maximum
                              << ": indexed " << actual << ", exhaustive " << expected;
            }
        }
    }
    return differences;
}

// Every list of prefix lengths must give the scan's results: vorlex's own,
// a single level, and lists with more and longer levels.
template <typename Finder>
class HashChainMatchFinderLevels : public ::testing::Test {};
using LevelLists = ::testing::Types<HashChainMatchFinder, BasicHashChainMatchFinder<3>,
                                    BasicHashChainMatchFinder<3, 4, 8>,
                                    BasicHashChainMatchFinder<3, 4, 6, 8, 12, 16, 24, 32>>;
TYPED_TEST_SUITE(HashChainMatchFinderLevels, LevelLists);

TYPED_TEST(HashChainMatchFinderLevels, SameAsTheScanOnTheFormatsSmallExamplesWithSmallMaxima) {
    TypeParam finder;
    ASSERT_TRUE(finder.ready());
    for (const auto& block : smallBlocks()) {
        EXPECT_EQ(countDifferences(finder, block, Maxima::Small), 0) << block.name;
    }
}

TYPED_TEST(HashChainMatchFinderLevels, SameAsTheScanAtEveryPositionOfGeneratedBlocks) {
    TypeParam finder;
    ASSERT_TRUE(finder.ready());
    // One finder for all blocks, as in a run: nothing of one block may leak
    // into the next.
    for (const auto& block : generatedBlocks()) {
        EXPECT_EQ(countDifferences(finder, block, Maxima::EncoderAndOneMore), 0) << block.name;
    }
}

TYPED_TEST(HashChainMatchFinderLevels, SameAsTheScanAtEveryPositionOfRealFiles) {
    const auto blocks = realFiles();
    if (blocks.empty()) GTEST_SKIP() << "no readable headers or executable on this machine";
    TypeParam finder;
    ASSERT_TRUE(finder.ready());
    for (const auto& block : blocks) {
        EXPECT_EQ(countDifferences(finder, block, Maxima::EncoderAndOneMore), 0) << block.name;
    }
}

TYPED_TEST(HashChainMatchFinderLevels, ForgetsEarlierBlocksThatHeldTheSameBytes) {
    // Each block repeats the previous one and positions are numbered anew in
    // each, so a leaked entry would show up as a match at the very start of a
    // block, or as a chain that skips a candidate.
    constexpr std::uint32_t BLOCK = 6000;
    TypeParam finder;
    ASSERT_TRUE(finder.ready());
    const Bytes bytes = text(BLOCK, 10);
    for (int i = 0; i < 4; ++i) {
        const NamedBlock block{"block " + std::to_string(i), bytes};
        EXPECT_EQ(countDifferences(finder, block, Maxima::EncoderAndOneMore), 0) << block.name;
    }
}

TYPED_TEST(HashChainMatchFinderLevels, BlocksOfEverySizeInOneRun) {
    // The head tables follow the block's size (and so does the hash): small,
    // full and small blocks again through one finder, each repeating the text
    // the others hold, so a leaked or stale entry would be found.
    TypeParam finder;
    ASSERT_TRUE(finder.ready());
    // The largest block the finder takes, too: its last positions use the
    // top of the 16-bit position numbers.
    const Bytes whole = text(TypeParam::BLOCK_LENGTH_MAX, 12);
    for (const std::size_t size : {1u, 3u, 255u, 256u, 257u, 1000u, 58240u, 300u, 20000u, 65535u, 40u}) {
        const NamedBlock block{std::to_string(size) + " bytes", Bytes(whole.begin(), whole.begin() + size)};
        EXPECT_EQ(countDifferences(finder, block, Maxima::EncoderAndOneMore), 0) << block.name;
    }
}

TYPED_TEST(HashChainMatchFinderLevels, FindsALongerCopyFartherBackAfterAStretchWithoutMatches) {
    // Unrelated bytes with planted probes: 16 bytes that occur again `far`
    // bytes back, and whose first 5 bytes occur `near` bytes back. The search
    // finds the near copy on the 3-byte chains, then must move to chains of
    // longer prefixes, unused since the block began, and still reach the far
    // copy, up to the window's last byte.
    struct Plant {
        std::uint32_t near;
        std::uint32_t far;
    };
    constexpr Plant PLANTS[] = {{16, 8191}, {100, 8190}, {255, 256}, {300, 4096}, {4000, 7000}, {20, 8192}};
    Bytes bytes = randomBytes(24000, 256, 11);
    std::size_t to = 9000;
    for (const Plant plant : PLANTS) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(to - plant.far), 16,
                    bytes.begin() + static_cast<std::ptrdiff_t>(to));
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(to), 5,
                    bytes.begin() + static_cast<std::ptrdiff_t>(to - plant.near));
        to += 2000;
    }
    TypeParam finder;
    ASSERT_TRUE(finder.ready());
    EXPECT_EQ(countDifferences(finder, {"random block with planted copies", bytes},
                               Maxima::EncoderAndOneMore),
              0);
}

// ---- Whole blocks -----------------------------------------------------------

Bytes encodeWith(BlockEncoder& encoder, const Bytes& block) {
    Bytes stream(BLOCK_BUFFER_SIZE);
    const std::uint32_t length = encoder.encode(stream.data(), BLOCK_BUFFER_SIZE, block.data(),
                                                static_cast<std::uint32_t>(block.size()));
    stream.resize(length);
    return stream;
}

// The indexed encoder writes the exhaustive one's stream for the block, and
// the stream decodes back to it.
void expectTheScansStream(BlockEncoder& indexed, BlockEncoder& exhaustive, const NamedBlock& block) {
    const Bytes stream = encodeWith(indexed, block.bytes);
    EXPECT_EQ(stream, encodeWith(exhaustive, block.bytes)) << block.name;
    Bytes decoded;
    std::string error;
    EXPECT_TRUE(test::decodeEncoderStream(stream, decoded, error)) << block.name << ": " << error;
    EXPECT_EQ(decoded, block.bytes) << block.name;
}

TEST(BlockEncoderSearches, GiveTheSameStreamWhichDecodesBackToTheBlock) {
    BlockEncoder indexed(MatchSearch::Indexed);
    BlockEncoder exhaustive(MatchSearch::Exhaustive);
    ASSERT_TRUE(indexed.ready());
    ASSERT_TRUE(exhaustive.ready());

    std::vector<NamedBlock> blocks = generatedBlocks();
    for (auto& block : realFiles()) blocks.push_back(std::move(block));
    for (auto& block : smallBlocks()) blocks.push_back(std::move(block));
    blocks.push_back({"empty", {}});
    blocks.push_back({"full block of text", text(BLOCK_SIZE, 13)});
    blocks.push_back({"full block, period 1000", periodic(BLOCK_SIZE, 1000, 5000, 14)});

    // The indexed encoder is reused for every block, as in a run.
    for (const auto& block : blocks) expectTheScansStream(indexed, exhaustive, block);
}

// Random bytes, where the encoder passes stretches of literals in a loop of
// its own, with what must end a stretch planted in them: runs of 2 to 15
// equal bytes, a 3-byte repeat too near to be a match (x y x y x), 3- and
// 4-byte repeats at the window's distances and just beyond, and a stretch
// copied twice, so that later walks go through positions the loop passed
// (hash collisions come on their own). Then the same at every block end,
// and blocks of 1 to 40 bytes, all through one encoder after a block of
// text, as in a run.
std::vector<NamedBlock> literalStretchBlocks() {
    Bytes planted = randomBytes(BLOCK_SIZE, 256, 21);
    std::size_t at = 40;
    const auto plant = [&](const Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), planted.begin() + static_cast<std::ptrdiff_t>(at));
        at += bytes.size() + 97;
    };
    const auto repeatFrom = [&](std::size_t distance, std::size_t length) {
        if (at < distance) at = distance;
        std::copy_n(planted.begin() + static_cast<std::ptrdiff_t>(at - distance), length,
                    planted.begin() + static_cast<std::ptrdiff_t>(at));
        at += length + 97;
    };
    for (std::size_t length = 2; length <= 15; ++length) plant(Bytes(length, static_cast<std::uint8_t>(length)));
    plant(fromString("xyxyx"));
    plant(fromString("QRQRQRS"));
    for (const std::size_t distance : {3u, 4u, 5u, 8u, 255u, 256u, 8190u, 8191u, 8192u, 8193u}) {
        repeatFrom(distance, 3);
        repeatFrom(distance, 4);
    }
    repeatFrom(3000, 20);
    repeatFrom(3000, 20);
    std::vector<NamedBlock> blocks{{"text first", text(20000, 22)}, {"random with planted stretch ends", planted}};
    for (const std::size_t tail : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 16u}) {
        Bytes ending = randomBytes(3000, 256, 23);
        std::fill(ending.end() - static_cast<std::ptrdiff_t>(tail), ending.end(), 0x55);
        blocks.push_back({"random ending in a run of " + std::to_string(tail), ending});
        Bytes repeated = randomBytes(3000, 256, 24);
        std::copy_n(repeated.begin() + 100, tail, repeated.end() - static_cast<std::ptrdiff_t>(tail));
        blocks.push_back({"random ending in a copy of " + std::to_string(tail), repeated});
    }
    for (std::size_t size = 1; size <= 40; ++size) {
        blocks.push_back({std::to_string(size) + " random bytes", randomBytes(size, 256, 25 + size)});
    }
    blocks.push_back({"random again, after the small blocks", planted});
    return blocks;
}

TEST(BlockEncoderSearches, LiteralStretchesEndWhereTheScanSaysTheyDo) {
    BlockEncoder indexed(MatchSearch::Indexed);
    BlockEncoder exhaustive(MatchSearch::Exhaustive);
    ASSERT_TRUE(indexed.ready());
    for (const auto& block : literalStretchBlocks()) expectTheScansStream(indexed, exhaustive, block);
}

TEST(BlockEncoderSearches, ABlockLongerThanTheIndexTakesGetsTheSameStream) {
    // The index numbers positions in 16 bits; a longer block (the library
    // takes any length, vorlex never passes one) must still get the scan's
    // stream, and the blocks around it through the same encoder too.
    BlockEncoder indexed(MatchSearch::Indexed);
    BlockEncoder exhaustive(MatchSearch::Exhaustive);
    ASSERT_TRUE(indexed.ready());
    const Bytes ordinary = text(20000, 15);
    const Bytes longer = periodic(HashChainMatchFinder::BLOCK_LENGTH_MAX + 1000, 300, 7000, 16);
    for (const Bytes* block : {&ordinary, &longer, &ordinary}) {
        EXPECT_EQ(encodeWith(indexed, *block), encodeWith(exhaustive, *block)) << block->size() << " bytes";
    }
}

TEST(BlockEncoderSearches, EncodeBlockMatchesAReusedEncoder) {
    BlockEncoder encoder;
    ASSERT_TRUE(encoder.ready());
    for (const auto& block : generatedBlocks()) {
        Bytes stream(BLOCK_BUFFER_SIZE);
        const std::uint32_t length = encodeBlock(stream.data(), BLOCK_BUFFER_SIZE, block.bytes.data(),
                                                 static_cast<std::uint32_t>(block.bytes.size()));
        stream.resize(length);
        EXPECT_EQ(stream, encodeWith(encoder, block.bytes)) << block.name;
    }
}

}  // namespace
}  // namespace vorlex
