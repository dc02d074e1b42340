#include "chain_reader.h"

#include <algorithm>
#include <array>

#include "container_format.h"
#include "little_endian.h"

namespace vorlex {

namespace {

// The shortest stream is the end marker alone (00 03 00), so the smallest
// record size is 5.
constexpr std::uint32_t SMALLEST_RECORD_SIZE = 2 + 3;
constexpr std::size_t LARGEST_RECORD_SIZE = 0xFFFF;

struct ContainerHeader {
    std::uint32_t bodyLength = 0;
    std::uint32_t inputLength = 0;
    std::uint32_t recordCount = 0;
};

ContainerHeader parseHeader(const std::uint8_t* bytes) {
    return {loadU32(bytes), loadU32(bytes + 4), loadU32(bytes + 8)};
}

bool bodyLengthFits(const ContainerHeader& header, std::uint64_t fileLength) {
    return fileLength >= 4 && header.bodyLength == fileLength - 4;
}

bool recordCountFits(const ContainerHeader& header) {
    return header.recordCount == containerRecordCount(header.inputLength);
}

}  // namespace

const char* chainFormName(ChainForm form) {
    return form == ChainForm::Container ? "container" : "bare chain";
}

bool detectChainForm(ByteSource& source, ChainForm& form, DecodeError& error) {
    form = ChainForm::Bare;
    const std::uint64_t length = source.length();
    if (length < CONTAINER_HEADER_SIZE + CLOSING_BLOCK.size()) return true;
    std::array<std::uint8_t, CONTAINER_HEADER_SIZE> head{};
    std::array<std::uint8_t, CLOSING_BLOCK.size()> tail{};
    if (!source.readAt(0, head, error.reason)) {
        error.offset = 0;
        return false;
    }
    if (!source.readAt(length - tail.size(), tail, error.reason)) {
        error.offset = length - tail.size();
        return false;
    }
    const ContainerHeader header = parseHeader(head.data());
    if (bodyLengthFits(header, length) && recordCountFits(header) && tail == CLOSING_BLOCK) {
        form = ChainForm::Container;
    }
    return true;
}

bool headerClaimsContainer(ByteSource& source) {
    std::array<std::uint8_t, CONTAINER_HEADER_SIZE> head{};
    std::string ignored;
    if (source.length() < head.size() || !source.readAt(0, head, ignored)) return false;
    const ContainerHeader header = parseHeader(head.data());
    return bodyLengthFits(header, source.length()) || recordCountFits(header);
}

ChainReader::ChainReader(ByteSource& source, ChainForm form, ChainBuffers* buffers)
    : source_(source),
      form_(form),
      record_(buffers != nullptr ? buffers->record : own_.record),
      block_(buffers != nullptr ? buffers->block : own_.block) {
    if (record_.size() < LARGEST_RECORD_SIZE - 1) record_.resize(LARGEST_RECORD_SIZE - 1);
    if (block_.size() < BLOCK_SIZE) block_.resize(BLOCK_SIZE);
}

ChainReader::Step ChainReader::fail(std::uint64_t offset, std::string reason, DecodeError& error) {
    failed_ = true;
    failure_ = {offset, std::move(reason)};
    error = failure_;
    return Step::Failed;
}

ChainReader::Step ChainReader::readHeader(DecodeError& error) {
    const std::uint64_t length = source_.length();
    if (form_ == ChainForm::Bare) {
        if (length == 0) return fail(0, "truncated: empty file", error);
        // An empty input leaves no record whose continuation byte could be
        // turned to 0, so its chain is the one byte 0 alone.
        if (length == 1) {
            std::uint8_t only = 0;
            if (!source_.readAt(0, {&only, 1}, error.reason)) return fail(0, error.reason, error);
            if (only == 0) {
                offset_ = 1;
                finished_ = true;
            }
        }
        return Step::Block;
    }

    if (length < CONTAINER_HEADER_SIZE) {
        return fail(0, "truncated: container header missing (the file holds " +
                           std::to_string(length) + " bytes)", error);
    }
    std::array<std::uint8_t, CONTAINER_HEADER_SIZE> head{};
    if (!source_.readAt(0, head, error.reason)) return fail(0, error.reason, error);
    const ContainerHeader header = parseHeader(head.data());
    if (!bodyLengthFits(header, length)) {
        return fail(0, std::string(header.bodyLength > length - 4 ? "truncated: " : "") + "bodyLength " +
                           std::to_string(header.bodyLength) + " in a file of " +
                           std::to_string(length) + " bytes", error);
    }
    if (!recordCountFits(header)) {
        return fail(8, "recordCount " + std::to_string(header.recordCount) + " but inputLength " +
                           std::to_string(header.inputLength) + " makes " +
                           std::to_string(containerRecordCount(header.inputLength)) + " records",
                    error);
    }
    inputLength_ = header.inputLength;
    offset_ = CONTAINER_HEADER_SIZE;
    return Step::Block;
}

ChainReader::Step ChainReader::next(std::span<const std::uint8_t>& block, DecodeError& error) {
    if (failed_) {
        error = failure_;
        return Step::Failed;
    }
    if (!started_) {
        started_ = true;
        if (readHeader(error) == Step::Failed) return Step::Failed;
    }
    if (finished_) return Step::End;

    const std::uint64_t length = source_.length();
    const std::uint64_t recordOffset = offset_;
    if (length - recordOffset < 2) return fail(recordOffset, "truncated: record size field missing", error);
    std::uint8_t sizeField[2];
    if (!source_.readAt(recordOffset, sizeField, error.reason)) return fail(recordOffset, error.reason, error);
    const std::uint32_t recordSize = loadU16(sizeField);
    if (recordSize < SMALLEST_RECORD_SIZE) {
        return fail(recordOffset,
                    "record size " + std::to_string(recordSize) + " cannot hold a block stream", error);
    }
    if (length - recordOffset < recordSize + 1u) {
        return fail(recordOffset, "truncated: record of size " + std::to_string(recordSize) +
                                      " and its continuation byte do not fit", error);
    }
    const std::span<std::uint8_t> rest(record_.data(), recordSize - 1);
    if (!source_.readAt(recordOffset + 2, rest, error.reason)) {
        return fail(recordOffset + 2, error.reason, error);
    }
    const std::span<const std::uint8_t> stream = rest.first(recordSize - 2);
    const std::uint8_t continuation = rest.back();
    const std::uint64_t after = recordOffset + recordSize + 1;
    if (continuation > 1) {
        return fail(recordOffset + recordSize,
                    "continuation byte " + hexByte(continuation) + " is neither 0 nor 1", error);
    }
    if (continuation == 1 && after == length) {
        return fail(after - 1, "the file ends after a continuation byte 1", error);
    }
    offset_ = after;

    if (form_ == ChainForm::Container && continuation == 0) {
        // The closing block stands for no input byte: it is a constant, not
        // a block to decode.
        const bool closing = recordSize + 1u == CLOSING_BLOCK.size() &&
                             std::equal(sizeField, sizeField + 2, CLOSING_BLOCK.begin()) &&
                             std::equal(rest.begin(), rest.end(), CLOSING_BLOCK.begin() + 2);
        if (!closing) {
            return fail(recordOffset, "the record with continuation 0 is not the closing block", error);
        }
        if (after != length) {
            return fail(after, std::to_string(length - after) + " bytes after the closing block", error);
        }
        if (decoded_ != inputLength_) {
            return fail(recordOffset, "inputLength " + std::to_string(inputLength_) +
                                          " but the blocks hold " + std::to_string(decoded_) + " bytes",
                        error);
        }
        finished_ = true;
        return Step::End;
    }

    std::size_t blockLength = 0;
    DecodeError streamError;
    if (!decodeBlockStream(stream, std::span<std::uint8_t>(block_.data(), BLOCK_SIZE), blockLength, streamError, &unusual_)) {
        return fail(recordOffset + 2 + streamError.offset,
                    "record at offset " + std::to_string(recordOffset) + ": " + streamError.reason, error);
    }
    // Every block but the last is a full one, and none is empty.
    if (blockLength == 0) return fail(recordOffset, "empty block in the record", error);
    if (previousBlock_ != 0 && previousBlock_ < BLOCK_SIZE) {
        return fail(recordOffset, "a block of " + std::to_string(previousBlock_) +
                                      " bytes is followed by another record", error);
    }
    previousBlock_ = blockLength;
    decoded_ += blockLength;
    ++blocks_;
    if (form_ == ChainForm::Container && decoded_ > inputLength_) {
        return fail(recordOffset, "the blocks hold more than inputLength " +
                                      std::to_string(inputLength_) + " bytes", error);
    }
    if (continuation == 0) {
        if (after != length) {
            return fail(after, std::to_string(length - after) + " bytes after the last record", error);
        }
        finished_ = true;
    }
    block = std::span<const std::uint8_t>(block_.data(), blockLength);
    return Step::Block;
}

ChainRead readChain(ByteSource& source, ChainForm form, const BlockHandler& onBlock, ChainSummary& summary,
                    DecodeError& error, UnusualTokens* unusual, ChainBuffers* buffers) {
    ChainReader reader(source, form, buffers);
    std::span<const std::uint8_t> block;
    for (;;) {
        switch (reader.next(block, error)) {
        case ChainReader::Step::Block:
            if (onBlock && !onBlock(block, reader.position())) return ChainRead::Stopped;
            continue;
        case ChainReader::Step::Failed:
            return ChainRead::Failed;
        case ChainReader::Step::End:
            summary = {form, reader.decodedLength(), reader.blockCount()};
            if (unusual != nullptr) {
                unusual->shortDistanceTwo += reader.unusualTokens().shortDistanceTwo;
                unusual->shortRunInLongField += reader.unusualTokens().shortRunInLongField;
                unusual->overlappingCopies += reader.unusualTokens().overlappingCopies;
            }
            return ChainRead::Completed;
        }
    }
}

bool checkChain(ByteSource& source, ChainForm form, ChainSummary& summary, DecodeError& error,
                ChainBuffers* buffers) {
    return readChain(source, form, {}, summary, error, nullptr, buffers) == ChainRead::Completed;
}

namespace {

bool decodeWhole(std::span<const std::uint8_t> file, ChainForm form, std::vector<std::uint8_t>& out,
                 DecodeError& error, UnusualTokens* unusual) {
    MemorySource source(file);
    const std::size_t before = out.size();
    ChainSummary summary;
    const auto append = [&](std::span<const std::uint8_t> block, std::uint64_t) {
        out.insert(out.end(), block.begin(), block.end());
        return true;
    };
    if (readChain(source, form, append, summary, error, unusual) == ChainRead::Completed) return true;
    out.resize(before);
    return false;
}

}  // namespace

bool decodeContainer(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                     DecodeError& error, UnusualTokens* unusual) {
    return decodeWhole(file, ChainForm::Container, out, error, unusual);
}

bool decodeBareChain(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                     DecodeError& error, UnusualTokens* unusual) {
    return decodeWhole(file, ChainForm::Bare, out, error, unusual);
}

}  // namespace vorlex
