#include "compress_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "block_pipeline.h"
#include "container_format.h"
#include "input_file.h"
#include "little_endian.h"
#include "output_file.h"
#include "progress_line.h"
#include "standard_output.h"

namespace vorlex {

namespace {

using packtools::OutputFile;
using packtools::OutputProblem;

struct Failure {
    const char* path;
    std::string reason;
};

void report(const Failure& failure) {
    std::fprintf(stderr, "vorlex: %s: %s\n", failure.path, failure.reason.c_str());
}

std::optional<Failure> outputFailure(const char* outputPath,
                                     const std::optional<packtools::OutputFailure>& failure) {
    if (!failure) return std::nullopt;
    return Failure{outputPath, failure->reason()};
}

// Writes one block record: u16 stream length + 2, the stream, continuation 1.
std::optional<Failure> writeRecord(OutputFile& output, const char* outputPath, const std::uint8_t* stream,
                                   std::uint32_t streamLength) {
    std::uint8_t sizeField[2];
    storeU16(sizeField, static_cast<std::uint16_t>(streamLength + 2));
    static constexpr std::uint8_t CONTINUES = 1;
    if (auto f = output.write(sizeField, sizeof sizeField)) return outputFailure(outputPath, f);
    if (auto f = output.write(stream, streamLength)) return outputFailure(outputPath, f);
    return outputFailure(outputPath, output.write(&CONTINUES, 1));
}

// Reads, encodes and writes every block of the input, front to back.
std::optional<Failure> writeBlocks(InputFile& input, const char* inputPath, OutputFile& output,
                                   const char* outputPath, std::uint32_t inputLength, unsigned threadCount) {
    std::optional<Failure> failure;
    const auto inputFailure = [&](std::optional<std::string> reason) -> std::optional<Failure> {
        if (!reason) return std::nullopt;
        return Failure{inputPath, std::move(*reason)};
    };
    const auto readBlock = [&](std::uint8_t* block, std::uint32_t length) {
        failure = inputFailure(input.read(block, length));
        return !failure;
    };
    // On a terminal, a large input shows its progress on stderr (erased
    // when this function returns, on success or failure).
    packtools::ProgressLine progress(std::string("vorlex: ") + inputPath, inputLength);
    std::uint64_t done = 0;
    // Called once per block, in input order, on the calling thread.
    const auto writeStream = [&](const std::uint8_t* stream, std::uint32_t length) {
        failure = writeRecord(output, outputPath, stream, length);
        done += std::min<std::uint64_t>(BLOCK_SIZE, inputLength - done);
        progress.update(done);
        return !failure;
    };
    const PipelineStop stop = encodeBlocksInOrder(inputLength, threadCount, readBlock, writeStream);
    if (stop == PipelineStop::OutOfMemory) return Failure{inputPath, "out of memory"};
    if (failure) return failure;
    return inputFailure(input.checkAtEnd());
}

// Everything after both files are open: header, records, closing block, the
// final patch, and putting the output in place.
std::optional<Failure> writeOutput(InputFile& input, const char* inputPath, OutputFile& output,
                                   const char* outputPath, std::uint32_t inputLength, OutputForm form,
                                   unsigned threadCount) {
    const auto check = [&](const std::optional<packtools::OutputFailure>& f) { return outputFailure(outputPath, f); };
    if (form == OutputForm::Container) {
        // bodyLength is a placeholder until the end; it holds the size of the
        // partial block meanwhile.
        std::uint8_t header[12];
        storeU32(header, inputLength % BLOCK_SIZE);
        storeU32(header + 4, inputLength);
        storeU32(header + 8, containerRecordCount(inputLength));
        if (auto f = check(output.write(header, sizeof header))) return f;
    }
    if (auto f = writeBlocks(input, inputPath, output, outputPath, inputLength, threadCount)) return f;

    static constexpr std::uint8_t LAST = 0;
    if (form == OutputForm::Container) {
        if (auto f = check(output.write(CLOSING_BLOCK.data(), CLOSING_BLOCK.size()))) return f;
        std::uint8_t bodyLength[4];
        storeU32(bodyLength, static_cast<std::uint32_t>(output.length() - 4));
        if (auto f = check(output.writeAt(0, bodyLength, sizeof bodyLength))) return f;
    } else if (inputLength == 0) {
        // No record, so no continuation byte to turn off: the chain is the
        // single byte 0.
        if (auto f = check(output.write(&LAST, 1))) return f;
    } else {
        // Turn the last record's continuation byte from 1 into 0.
        if (auto f = check(output.writeAt(output.length() - 1, &LAST, 1))) return f;
    }
    return check(output.commit());
}

}  // namespace

int compressFile(const char* inputPath, const char* outputPath, OutputForm form) {
    return compressFile(inputPath, outputPath, form, defaultThreadCount());
}

int compressFile(const char* inputPath, const char* outputPath, OutputForm form,
                 unsigned threadCount) {
    InputFile input;
    if (const auto problem = input.open(inputPath)) {
        if (problem->openFailed) {
            std::printf("Can not open file: %s", inputPath);
            packtools::finishStandardOutput("vorlex");
        }
        report({inputPath, problem->reason});
        return EXIT_FAILED;
    }
    if (input.length() >= INPUT_LIMIT) {
        report({inputPath, "too large: inputs must be shorter than 2147483648 bytes"});
        return EXIT_FAILED;
    }
    const auto inputLength = static_cast<std::uint32_t>(input.length());

    // The output is written beside the old one and replaces it only when
    // complete; the existing output is opened for writing (not truncated)
    // first, so a file that plain writing could not open fails here.
    OutputFile output;
    packtools::OutputOptions options;
    options.mustNotBe = input.identity();
    if (const auto failure = output.open(outputPath, options)) {
        if (failure->problem == OutputProblem::CannotCreate) {
            input.close();
            std::printf("Can not create file: %s", outputPath);
            packtools::finishStandardOutput("vorlex");
        }
        report({outputPath, failure->reason()});
        return EXIT_FAILED;
    }

    if (auto failure = writeOutput(input, inputPath, output, outputPath, inputLength, form, threadCount)) {
        const std::optional<std::string> left = output.discard();
        report(*failure);
        if (left) report({outputPath, *left});
        return EXIT_FAILED;
    }
    return EXIT_COMPLETED;
}

}  // namespace vorlex
