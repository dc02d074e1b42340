#include "chain_writer.h"

#include <algorithm>
#include <string>

#include "block_pipeline.h"
#include "container_format.h"
#include "little_endian.h"

namespace vorlex {

namespace {

FileFailure failure(FileFault fault, std::string reason) {
    FileFailure f;
    f.fault = fault;
    f.reason = std::move(reason);
    return f;
}

// Writes one block record: u16 stream length + 2, the stream, continuation 1.
std::optional<FileFailure> writeRecord(ChainSink& sink, const std::uint8_t* stream, std::uint32_t streamLength) {
    std::uint8_t sizeField[2];
    storeU16(sizeField, static_cast<std::uint16_t>(streamLength + 2));
    static constexpr std::uint8_t CONTINUES = 1;
    if (auto f = sink.append(sizeField, sizeof sizeField)) return f;
    if (auto f = sink.append(stream, streamLength)) return f;
    return sink.append(&CONTINUES, 1);
}

// Reads, encodes and writes every block of the input, front to back, asking
// the interrupt check before each block is read and after each is written.
std::optional<FileFailure> writeBlocks(ChainInput& input, ChainSink& sink, std::uint32_t inputLength,
                                       unsigned threadCount, const FileRunHooks& hooks) {
    std::optional<FileFailure> stopped;
    const auto interrupted = [&] {
        if (!hooks.stopAsked()) return false;
        stopped = failure(FileFault::Interrupted, "interrupted");
        return true;
    };
    const auto readBlock = [&](std::uint8_t* block, std::uint32_t length) {
        if (interrupted()) return false;
        if (auto reason = input.read(block, length)) stopped = failure(FileFault::Input, std::move(*reason));
        return !stopped;
    };
    std::uint64_t done = 0;
    // Called once per block, in input order, on the calling thread.
    const auto writeStream = [&](const std::uint8_t* stream, std::uint32_t length) {
        stopped = writeRecord(sink, stream, length);
        if (stopped) return false;
        done += std::min<std::uint64_t>(BLOCK_SIZE, inputLength - done);
        hooks.tell(done, inputLength);
        return !interrupted();
    };
    const PipelineStop stop = encodeBlocksInOrder(inputLength, threadCount, readBlock, writeStream);
    if (stop == PipelineStop::OutOfMemory) return failure(FileFault::NoMemory, "out of memory");
    if (stopped) return stopped;
    if (auto reason = input.checkAtEnd()) return failure(FileFault::Input, std::move(*reason));
    return std::nullopt;
}

}  // namespace

std::optional<FileFailure> writeChain(ChainInput& input, std::uint32_t inputLength, OutputForm form,
                                      unsigned threadCount, const FileRunHooks& hooks, ChainSink& sink) {
    if (form == OutputForm::Container) {
        // bodyLength is a placeholder until the end; it holds the size of the
        // partial block meanwhile.
        std::uint8_t header[12];
        storeU32(header, inputLength % BLOCK_SIZE);
        storeU32(header + 4, inputLength);
        storeU32(header + 8, containerRecordCount(inputLength));
        if (auto f = sink.append(header, sizeof header)) return f;
    }
    if (auto f = writeBlocks(input, sink, inputLength, threadCount, hooks)) return f;

    static constexpr std::uint8_t LAST = 0;
    if (form == OutputForm::Container) {
        if (auto f = sink.append(CLOSING_BLOCK.data(), CLOSING_BLOCK.size())) return f;
        std::uint8_t bodyLength[4];
        storeU32(bodyLength, static_cast<std::uint32_t>(sink.written() - 4));
        if (auto f = sink.patch(0, bodyLength, sizeof bodyLength)) return f;
    } else if (inputLength == 0) {
        // No record, so no continuation byte to turn off: the chain is the
        // single byte 0.
        if (auto f = sink.append(&LAST, 1)) return f;
    } else {
        // Turn the last record's continuation byte from 1 into 0.
        if (auto f = sink.patch(sink.written() - 1, &LAST, 1)) return f;
    }
    return std::nullopt;
}


}  // namespace vorlex
