#include "compress_file.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "block_pipeline.h"
#include "container_format.h"
#include "input_file.h"
#include "little_endian.h"
#include "output_file.h"

namespace vorlex {

namespace {

using packtools::OutputFile;
using packtools::OutputProblem;

FileFailure failure(FileFault fault, std::string reason) {
    FileFailure f;
    f.fault = fault;
    f.reason = std::move(reason);
    return f;
}

std::optional<FileFailure> outputFailure(const std::optional<packtools::OutputFailure>& problem) {
    if (!problem) return std::nullopt;
    if (problem->problem == OutputProblem::Interrupted) return failure(FileFault::Interrupted, problem->reason());
    return failure(FileFault::Output, problem->reason());
}

// Writes one block record: u16 stream length + 2, the stream, continuation 1.
std::optional<FileFailure> writeRecord(OutputFile& output, const std::uint8_t* stream, std::uint32_t streamLength) {
    std::uint8_t sizeField[2];
    storeU16(sizeField, static_cast<std::uint16_t>(streamLength + 2));
    static constexpr std::uint8_t CONTINUES = 1;
    if (auto f = output.write(sizeField, sizeof sizeField)) return outputFailure(f);
    if (auto f = output.write(stream, streamLength)) return outputFailure(f);
    return outputFailure(output.write(&CONTINUES, 1));
}

// Reads, encodes and writes every block of the input, front to back, asking
// the interrupt check before each block is read and after each is written.
std::optional<FileFailure> writeBlocks(InputFile& input, OutputFile& output, std::uint32_t inputLength,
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
        stopped = writeRecord(output, stream, length);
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

// Everything after both files are open: header, records, closing block, the
// final patch, and putting the output in place.
std::optional<FileFailure> writeOutput(InputFile& input, OutputFile& output, std::uint32_t inputLength,
                                       OutputForm form, unsigned threadCount, const FileRunHooks& hooks) {
    if (form == OutputForm::Container) {
        // bodyLength is a placeholder until the end; it holds the size of the
        // partial block meanwhile.
        std::uint8_t header[12];
        storeU32(header, inputLength % BLOCK_SIZE);
        storeU32(header + 4, inputLength);
        storeU32(header + 8, containerRecordCount(inputLength));
        if (auto f = outputFailure(output.write(header, sizeof header))) return f;
    }
    if (auto f = writeBlocks(input, output, inputLength, threadCount, hooks)) return f;

    static constexpr std::uint8_t LAST = 0;
    if (form == OutputForm::Container) {
        if (auto f = outputFailure(output.write(CLOSING_BLOCK.data(), CLOSING_BLOCK.size()))) return f;
        std::uint8_t bodyLength[4];
        storeU32(bodyLength, static_cast<std::uint32_t>(output.length() - 4));
        if (auto f = outputFailure(output.writeAt(0, bodyLength, sizeof bodyLength))) return f;
    } else if (inputLength == 0) {
        // No record, so no continuation byte to turn off: the chain is the
        // single byte 0.
        if (auto f = outputFailure(output.write(&LAST, 1))) return f;
    } else {
        // Turn the last record's continuation byte from 1 into 0.
        if (auto f = outputFailure(output.writeAt(output.length() - 1, &LAST, 1))) return f;
    }
    // The last moment a stop can still leave everything as it was.
    if (hooks.stopAsked()) return failure(FileFault::Interrupted, "interrupted");
    return outputFailure(output.commit());
}

}  // namespace

std::optional<FileFailure> compressFile(const char* inputPath, const char* outputPath, OutputForm form,
                                        unsigned threadCount, const FileRunHooks& hooks) {
    InputFile input;
    if (const auto problem = input.open(inputPath)) {
        return failure(problem->openFailed ? FileFault::OpenInput : FileFault::Input, problem->reason);
    }
    if (input.length() >= INPUT_LIMIT) {
        return failure(FileFault::TooLarge, "too large: inputs must be shorter than 2147483648 bytes");
    }
    const auto inputLength = static_cast<std::uint32_t>(input.length());

    // The output is written beside the old one and replaces it only when
    // complete; the existing output is opened for writing (not truncated)
    // first, so a file that plain writing could not open fails here.
    OutputFile output;
    packtools::OutputOptions options;
    options.mustNotBe = input.identity();
    options.cleanUpOnSignals = false;
    options.interrupted = [&hooks] { return hooks.stopAsked(); };
    if (const auto problem = output.open(outputPath, options)) {
        return failure(problem->problem == OutputProblem::CannotCreate ? FileFault::CreateOutput : FileFault::Output,
                       problem->reason());
    }

    if (auto f = writeOutput(input, output, inputLength, form, threadCount, hooks)) {
        f->outputNote = output.discard();
        return f;
    }
    return std::nullopt;
}

}  // namespace vorlex
