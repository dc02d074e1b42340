#include "compress_file.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "chain_writer.h"
#include "container_format.h"
#include "input_file.h"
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

// vorlex's output file as the chain's sink.
class OutputSink final : public ChainSink {
public:
    explicit OutputSink(OutputFile& output) : output_(output) {}
    std::optional<FileFailure> append(const std::uint8_t* bytes, std::size_t length) override {
        return outputFailure(output_.write(bytes, length));
    }
    std::optional<FileFailure> patch(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) override {
        return outputFailure(output_.writeAt(offset, bytes, length));
    }
    std::uint64_t written() const override { return output_.length(); }

private:
    OutputFile& output_;
};

// Everything after both files are open: the chain, and putting the output
// in place.
std::optional<FileFailure> writeOutput(InputFile& input, OutputFile& output, std::uint32_t inputLength,
                                       OutputForm form, unsigned threadCount, const FileRunHooks& hooks) {
    OutputSink sink(output);
    if (auto f = writeChain(input, inputLength, form, threadCount, hooks, sink)) return f;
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
