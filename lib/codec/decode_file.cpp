#include "decode_file.h"

#include <string>
#include <utility>

#include "byte_source.h"
#include "input_file.h"
#include "output_file.h"
#include "progress_line.h"

namespace vorlex {

namespace {

DecodeOutcome failure(const char* path, std::string reason) {
    DecodeOutcome outcome;
    outcome.path = path;
    outcome.reason = std::move(reason);
    return outcome;
}

DecodeOutcome dataFailure(const char* path, const DecodeError& error) {
    DecodeOutcome outcome = failure(path, error.reason);
    outcome.offset = error.offset;
    return outcome;
}

// Decodes the whole chain, handing each block to `sink` (which returns false
// to stop) and showing progress on a terminal. On a data error fills `error`.
template <typename Sink>
ChainRead readWithProgress(ByteSource& source, FormChoice choice, const char* inputPath, ChainSummary& summary,
                           DecodeError& error, Sink sink) {
    packtools::ProgressLine progress(std::string("unvorlex: ") + inputPath, source.length());
    const auto onBlock = [&](std::span<const std::uint8_t> block, std::uint64_t position) {
        if (!sink(block)) return false;
        progress.update(position);
        return true;
    };
    return readChainAs(source, choice, onBlock, summary, error);
}

}  // namespace

ChainRead readChainAs(ByteSource& source, FormChoice choice, const BlockHandler& onBlock, ChainSummary& summary,
                      DecodeError& error, ChainBuffers* buffers) {
    ChainForm form = ChainForm::Bare;
    if (choice == FormChoice::Detect && !detectChainForm(source, form, error)) return ChainRead::Failed;
    const ChainRead read = readChain(source, form, onBlock, summary, error, nullptr, buffers);
    if (read != ChainRead::Failed || choice != FormChoice::Detect || form != ChainForm::Bare ||
        !headerClaimsContainer(source)) {
        return read;
    }
    // A damaged container: the container reading's error says what is wrong.
    ChainSummary containerSummary;
    DecodeError containerError;
    if (!checkChain(source, ChainForm::Container, containerSummary, containerError, buffers)) error = containerError;
    return read;
}

DecodeOutcome testFile(const char* inputPath, FormChoice choice) {
    InputFile input;
    if (auto problem = input.open(inputPath)) return failure(inputPath, problem->reason);
    FileSource source(input.fd(), 0, input.length());
    ChainSummary summary;
    DecodeError error;
    if (readWithProgress(source, choice, inputPath, summary, error, [](std::span<const std::uint8_t>) {
            return true;
        }) != ChainRead::Completed) {
        return dataFailure(inputPath, error);
    }
    DecodeOutcome outcome;
    outcome.ok = true;
    outcome.form = summary.form;
    outcome.decodedLength = summary.decodedLength;
    return outcome;
}

DecodeOutcome decodeFile(const char* inputPath, const char* outputPath, bool toStandardOutput,
                         FormChoice choice) {
    InputFile input;
    if (auto problem = input.open(inputPath)) return failure(inputPath, problem->reason);
    FileSource source(input.fd(), 0, input.length());

    packtools::OutputFile output;
    packtools::OutputOptions options;
    options.mode = toStandardOutput ? packtools::OutputMode::StandardOutput : packtools::OutputMode::Replace;
    options.mustNotBe = input.identity();
    // Nothing is patched after it is written, so a pipe will do as output.
    options.refuseStreams = false;
    if (auto problem = output.open(outputPath, options)) return failure(outputPath, problem->reason());

    // From here on every failure drops the new output and leaves the old
    // one as it was.
    const auto fail = [&](DecodeOutcome outcome) {
        if (const std::optional<std::string> note = output.discard()) {
            outcome.outputNote = std::string(outputPath) + ": " + *note;
        }
        return outcome;
    };
    ChainSummary summary;
    DecodeError error;
    std::optional<packtools::OutputFailure> writeProblem;
    const ChainRead read = readWithProgress(source, choice, inputPath, summary, error,
                                            [&](std::span<const std::uint8_t> block) {
                                                writeProblem = output.write(block.data(), block.size());
                                                return !writeProblem;
                                            });
    if (writeProblem) return fail(failure(outputPath, writeProblem->reason()));
    if (read != ChainRead::Completed) return fail(dataFailure(inputPath, error));
    if (auto problem = output.commit()) return fail(failure(outputPath, problem->reason()));

    DecodeOutcome outcome;
    outcome.ok = true;
    outcome.form = summary.form;
    outcome.decodedLength = summary.decodedLength;
    return outcome;
}

}  // namespace vorlex
