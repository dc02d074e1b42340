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
bool readWithProgress(ByteSource& source, ChainForm form, const char* inputPath, DecodeError& error,
                      std::uint64_t& decodedLength, Sink sink) {
    packtools::ProgressLine progress(std::string("unvorlex: ") + inputPath, source.length());
    ChainSummary summary;
    const auto onBlock = [&](std::span<const std::uint8_t> block, std::uint64_t position) {
        if (!sink(block)) return false;
        progress.update(position);
        return true;
    };
    if (readChain(source, form, onBlock, summary, error) != ChainRead::Completed) return false;
    decodedLength = summary.decodedLength;
    return true;
}

// A detected bare chain that fails to decode while its first bytes claim to
// be a container header is a damaged container: the container reading's
// error says what is wrong with it.
DecodeError explain(ByteSource& source, FormChoice choice, ChainForm form, const DecodeError& error) {
    if (choice != FormChoice::Detect || form != ChainForm::Bare || !headerClaimsContainer(source)) {
        return error;
    }
    ChainSummary summary;
    DecodeError containerError;
    if (checkChain(source, ChainForm::Container, summary, containerError)) return error;
    return containerError;
}

bool chooseForm(ByteSource& source, FormChoice choice, ChainForm& form, DecodeError& error) {
    if (choice == FormChoice::Bare) {
        form = ChainForm::Bare;
        return true;
    }
    return detectChainForm(source, form, error);
}

}  // namespace

DecodeOutcome testFile(const char* inputPath, FormChoice choice) {
    InputFile input;
    if (auto problem = input.open(inputPath)) return failure(inputPath, problem->reason);
    FileSource source(input.fd(), 0, input.length());
    ChainForm form = ChainForm::Bare;
    DecodeError error;
    if (!chooseForm(source, choice, form, error)) return dataFailure(inputPath, error);
    std::uint64_t decodedLength = 0;
    const bool decoded = readWithProgress(source, form, inputPath, error, decodedLength,
                                          [](std::span<const std::uint8_t>) { return true; });
    if (!decoded) return dataFailure(inputPath, explain(source, choice, form, error));
    DecodeOutcome outcome;
    outcome.ok = true;
    outcome.form = form;
    outcome.decodedLength = decodedLength;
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
    ChainForm form = ChainForm::Bare;
    DecodeError error;
    if (!chooseForm(source, choice, form, error)) return fail(dataFailure(inputPath, error));

    std::optional<packtools::OutputFailure> writeProblem;
    std::uint64_t decodedLength = 0;
    const bool decoded = readWithProgress(source, form, inputPath, error, decodedLength,
                                          [&](std::span<const std::uint8_t> block) {
                                              writeProblem = output.write(block.data(), block.size());
                                              return !writeProblem;
                                          });
    if (writeProblem) return fail(failure(outputPath, writeProblem->reason()));
    if (!decoded) return fail(dataFailure(inputPath, explain(source, choice, form, error)));
    if (auto problem = output.commit()) return fail(failure(outputPath, problem->reason()));

    DecodeOutcome outcome;
    outcome.ok = true;
    outcome.form = form;
    outcome.decodedLength = decodedLength;
    return outcome;
}

}  // namespace vorlex
