// The streaming chain reader on real files: form detection, one block at a
// time from a file or a stretch of one, and the failures that only a file
// can show (one that shrinks under the reader).
#include "chain_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "common/temp_folder.h"
#include "compress_file.h"
#include "container_format.h"
#include "test_inputs.h"
#include "worked_examples.h"

namespace vorlex::test {
namespace {

using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

class ChainReaderFiles : public testing::Test {
protected:
    Bytes compress(const Bytes& input, OutputForm form) {
        const std::string inputPath = folder_ / "input.bin";
        const std::string outputPath = folder_ / "output";
        writeFile(inputPath, input);
        EXPECT_FALSE(compressFile(inputPath.c_str(), outputPath.c_str(), form, 1));
        return readFile(outputPath);
    }

    // Puts `file` at offset `start` of a bigger file and opens it.
    int openInside(const Bytes& file, std::size_t start) {
        const std::string path = folder_ / "archive";
        writeFile(path, concat({Bytes(start, 0xEE), file, Bytes(100, 0xEE)}));
        return ::open(path.c_str(), O_RDONLY);
    }

    TempFolder folder_;
};

TEST_F(ChainReaderFiles, ReadsBothFormsOneBlockAtATimeFromAStretchOfAFile) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{BLOCK_SIZE},
                                   std::size_t{BLOCK_SIZE + 1}, std::size_t{3 * BLOCK_SIZE + 5}}) {
        const Bytes input = mixedSegments(size, static_cast<std::uint32_t>(size));
        for (const OutputForm outputForm : {OutputForm::Container, OutputForm::Bare}) {
            const bool bare = outputForm == OutputForm::Bare;
            SCOPED_TRACE(std::to_string(size) + (bare ? " bytes, bare" : " bytes, container"));
            const Bytes file = compress(input, outputForm);
            const int fd = openInside(file, 777);
            ASSERT_GE(fd, 0);
            FileSource source(fd, 777, file.size());

            ChainForm form = ChainForm::Container;
            DecodeError error;
            ASSERT_TRUE(detectChainForm(source, form, error)) << describe(error);
            EXPECT_EQ(form, bare ? ChainForm::Bare : ChainForm::Container);

            ChainReader reader(source, form);
            Bytes decoded;
            std::span<const std::uint8_t> block;
            std::uint64_t blocks = 0;
            ChainReader::Step step;
            while ((step = reader.next(block, error)) == ChainReader::Step::Block) {
                EXPECT_LE(block.size(), BLOCK_SIZE);
                decoded.insert(decoded.end(), block.begin(), block.end());
                ++blocks;
            }
            ASSERT_EQ(step, ChainReader::Step::End) << describe(error);
            EXPECT_EQ(decoded, input);
            EXPECT_EQ(reader.blockCount(), (size + BLOCK_SIZE - 1) / BLOCK_SIZE);
            EXPECT_EQ(blocks, reader.blockCount());
            EXPECT_EQ(reader.decodedLength(), size);
            EXPECT_EQ(reader.position(), file.size());
            EXPECT_EQ(reader.next(block, error), ChainReader::Step::End);

            ChainSummary summary;
            ASSERT_TRUE(checkChain(source, form, summary, error)) << describe(error);
            EXPECT_EQ(summary.decodedLength, size);
            ::close(fd);
        }
    }
}

// A cut container no longer agrees with its header, so it is not detected
// as one; the header still says what it was meant to be, and reading it as a
// container names the cut.
TEST_F(ChainReaderFiles, ACutContainerIsReportedAsOne) {
    const Bytes file = compress(textLike(2 * BLOCK_SIZE + 100, 3), OutputForm::Container);
    for (const std::size_t cut : {std::size_t{12}, std::size_t{100}, file.size() / 2, file.size() - 1}) {
        SCOPED_TRACE(cut);
        MemorySource source({file.data(), cut});
        ChainForm form = ChainForm::Container;
        DecodeError error;
        ASSERT_TRUE(detectChainForm(source, form, error));
        EXPECT_EQ(form, ChainForm::Bare);
        EXPECT_TRUE(headerClaimsContainer(source));
        ChainSummary summary;
        EXPECT_FALSE(checkChain(source, ChainForm::Container, summary, error));
        EXPECT_EQ(error.offset, 0u);
        EXPECT_NE(error.reason.find("truncated: bodyLength"), std::string::npos) << describe(error);
    }
    // Bare chains that vorlex writes do not claim to be containers.
    for (const std::size_t size : {0, 1, 1000, 70000}) {
        const Bytes bare = compress(textLike(size, 4), OutputForm::Bare);
        MemorySource source(bare);
        EXPECT_FALSE(headerClaimsContainer(source)) << size;
    }
}

TEST_F(ChainReaderFiles, AFileThatShrinksUnderTheReaderFails) {
    const Bytes file = compress(textLike(3 * BLOCK_SIZE, 5), OutputForm::Bare);
    const int fd = openInside(file, 0);
    ASSERT_GE(fd, 0);
    FileSource source(fd, 0, file.size());
    ChainReader reader(source, ChainForm::Bare);
    std::span<const std::uint8_t> block;
    DecodeError error;
    ASSERT_EQ(reader.next(block, error), ChainReader::Step::Block) << describe(error);
    ASSERT_EQ(::ftruncate(fd, 0), -1);  // read-only descriptor: cut it through the path
    ASSERT_EQ(::truncate((folder_ / "archive").c_str(), static_cast<off_t>(reader.position() + 10)), 0);
    EXPECT_EQ(reader.next(block, error), ChainReader::Step::Failed);
    EXPECT_NE(error.reason.find("shrank"), std::string::npos) << describe(error);
    EXPECT_EQ(reader.next(block, error), ChainReader::Step::Failed);
    ::close(fd);
}

}  // namespace
}  // namespace vorlex::test
