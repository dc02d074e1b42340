// The parallel block pipeline must write exactly what one thread writes, in
// input order, and stop cleanly at the first failure.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_encoder.h"
#include "block_pipeline.h"
#include "common/temp_folder.h"
#include "compress_file.h"
#include "container_format.h"

namespace {

using vorlex::BLOCK_SIZE;
using vorlex::PipelineStop;

// Compressible but varied input: words from a small vocabulary, with some
// random bytes and runs, so every block encodes differently.
std::vector<std::uint8_t> sampleInput(std::size_t size, unsigned seed) {
    static const char* const words[] = {"block ", "stream ", "flag ", "word ", "match ",
                                        "literal ", "window ", "run ", "the ", "of "};
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size + 16);
    while (bytes.size() < size) {
        // Of the 16 values of pick, 0 to 9 add one word, 10 to 14 add one random byte and 15 adds
        // a run of 0 to 39 copies of one random byte, so words make up most of the input and runs
        // stay rare.
        const unsigned pick = generator() % 16;
        if (pick < 10) {
            bytes.insert(bytes.end(), words[pick], words[pick] + std::strlen(words[pick]));
        } else if (pick < 15) {
            bytes.push_back(static_cast<std::uint8_t>(generator()));
        } else {
            bytes.insert(bytes.end(), generator() % 40, static_cast<std::uint8_t>(generator()));
        }
    }
    // A word or a run can carry the vector past size, so it is cut back; mt19937 with a fixed seed
    // makes the same size and seed give the same bytes every time.
    bytes.resize(size);
    return bytes;
}

// Runs the pipeline over `input` and returns the streams in the order they
// were written; the writer can be told to fail at one block.
struct Recorded {
    // The value encodeBlocksInOrder returned.
    PipelineStop stop;
    // Each stream the write callback accepted, in the order the pipeline called it.
    std::vector<std::vector<std::uint8_t>> streams;
};

Recorded runPipeline(const std::vector<std::uint8_t>& input, unsigned threads,
                     std::size_t failWriteAt = SIZE_MAX, std::size_t failReadAt = SIZE_MAX) {
    Recorded recorded{};
    std::size_t offset = 0;
    std::size_t reads = 0;
    // Hands out the input front to back, advancing offset by each length; the read whose
    // zero-based count equals failReadAt returns false without copying, so failReadAt 3 lets three
    // reads succeed and fails the fourth, and the SIZE_MAX default is never reached.
    const auto read = [&](std::uint8_t* block, std::uint32_t length) {
        if (reads++ == failReadAt) return false;
        std::memcpy(block, input.data() + offset, length);
        offset += length;
        return true;
    };
    const auto write = [&](const std::uint8_t* stream, std::uint32_t length) {
        // Fails once failWriteAt streams are recorded, so failWriteAt 0 rejects the very first
        // write and 3 keeps exactly three streams.
        if (recorded.streams.size() == failWriteAt) return false;
        recorded.streams.emplace_back(stream, stream + length);
        return true;
    };
    recorded.stop = vorlex::encodeBlocksInOrder(static_cast<std::uint32_t>(input.size()), threads,
                                                read, write);
    return recorded;
}

// The one-thread reference: cuts the input into BLOCK_SIZE pieces, the last one holding the
// remainder, encodes each into one reused buffer and keeps only its first streamLength bytes.
std::vector<std::vector<std::uint8_t>> encodeEachBlock(const std::vector<std::uint8_t>& input) {
    std::vector<std::vector<std::uint8_t>> streams;
    std::vector<std::uint8_t> stream(vorlex::BLOCK_BUFFER_SIZE);
    for (std::size_t offset = 0; offset < input.size(); offset += BLOCK_SIZE) {
        const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(BLOCK_SIZE, input.size() - offset));
        const std::uint32_t streamLength =
            vorlex::encodeBlock(stream.data(), vorlex::BLOCK_BUFFER_SIZE, input.data() + offset, length);
        streams.emplace_back(stream.begin(), stream.begin() + streamLength);
    }
    return streams;
}

TEST(BlockPipeline, StreamsMatchOneBlockAtATimeForAnyThreadCount) {
    // The extra 1234 bytes make a twelfth, shorter block, so the pipeline's handling of a partial
    // last block is compared too.
    const std::vector<std::uint8_t> input = sampleInput(11 * BLOCK_SIZE + 1234, 7);
    const auto expected = encodeEachBlock(input);
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
        const Recorded recorded = runPipeline(input, threads);
        EXPECT_EQ(recorded.stop, PipelineStop::Completed) << threads;
        EXPECT_TRUE(recorded.streams == expected) << threads << " threads";
    }
}

TEST(BlockPipeline, StopsAtTheFirstFailureAndWritesNothingAfterIt) {
    const std::vector<std::uint8_t> input = sampleInput(9 * BLOCK_SIZE, 8);
    const auto expected = encodeEachBlock(input);
    for (const unsigned threads : {1u, 2u, 4u}) {
        // Failing at the first block, a middle one and the last of the nine blocks.
        for (const std::size_t failAt : {std::size_t{0}, std::size_t{3}, std::size_t{8}}) {
            const Recorded writeFailure = runPipeline(input, threads, failAt);
            EXPECT_EQ(writeFailure.stop, PipelineStop::WriteFailed);
            // Asserted first so that std::equal below compares only the failAt streams that were
            // written; these must be the first failAt reference streams, in order.
            ASSERT_EQ(writeFailure.streams.size(), failAt);
            EXPECT_TRUE(std::equal(writeFailure.streams.begin(), writeFailure.streams.end(),
                                   expected.begin()));

            const Recorded readFailure = runPipeline(input, threads, SIZE_MAX, failAt);
            EXPECT_EQ(readFailure.stop, PipelineStop::ReadFailed);
            // Only an upper bound: the failing read is the read numbered failAt, so at most failAt
            // blocks were read and could be written, and the test does not require that all of
            // them were.
            EXPECT_LE(readFailure.streams.size(), failAt);
        }
    }
}

TEST(BlockPipeline, WholeFilesAreIdenticalWithOneOrManyThreads) {
    testing_support::TempFolder folder;
    // Empty input, one byte, exactly one block, one byte over, two whole blocks, and several
    // blocks with a remainder.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{BLOCK_SIZE},
                                   std::size_t{BLOCK_SIZE + 1}, std::size_t{2 * BLOCK_SIZE},
                                   std::size_t{7 * BLOCK_SIZE + 99}}) {
        testing_support::writeFile(folder / "in", sampleInput(size, 9));
        for (const auto form : {vorlex::OutputForm::Container, vorlex::OutputForm::Bare}) {
            const std::string one = folder / "one";
            const std::string many = folder / "many";
            // The two runs differ only in their last argument, 1 versus 4, and each must report no
            // failure before the outputs are compared.
            ASSERT_FALSE(vorlex::compressFile((folder / "in").c_str(), one.c_str(), form, 1));
            ASSERT_FALSE(vorlex::compressFile((folder / "in").c_str(), many.c_str(), form, 4));
            // Checked for both the container and the bare form.
            EXPECT_EQ(testing_support::readFile(one), testing_support::readFile(many)) << size;
        }
    }
}

}  // namespace
