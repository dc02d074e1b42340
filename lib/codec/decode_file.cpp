#include "decode_file.h"

#include <string>
#include <utility>

#include "byte_source.h"
#include "input_file.h"
#include "output_file.h"

namespace vorlex {

namespace {

DecodeOutcome failed(FileFault fault, std::string reason) {
    DecodeOutcome outcome;
    outcome.failure.fault = fault;
    outcome.failure.reason = std::move(reason);
    return outcome;
}

DecodeOutcome dataFailure(const DecodeError& error) {
    DecodeOutcome outcome = failed(FileFault::Data, error.reason);
    outcome.failure.offset = error.offset;
    return outcome;
}

DecodeOutcome succeeded(const ChainSummary& summary) {
    DecodeOutcome outcome;
    outcome.ok = true;
    outcome.form = summary.form;
    outcome.decodedLength = summary.decodedLength;
    return outcome;
}

// Decodes the whole chain, handing each block to `sink` (which returns false
// to stop), telling the progress and asking the interrupt check after each
// block. Sets `interrupted` when the check stopped it.
template <typename Sink>
ChainRead readWithHooks(ByteSource& source, FormChoice choice, const FileRunHooks& hooks, ChainSummary& summary,
                        DecodeError& error, ChainBuffers* buffers, bool& interrupted, Sink sink) {
    interrupted = false;
    if (hooks.stopAsked()) {
        interrupted = true;
        return ChainRead::Stopped;
    }
    const auto onBlock = [&](std::span<const std::uint8_t> block, std::uint64_t position) {
        if (!sink(block)) return false;
        hooks.tell(position, source.length());
        if (hooks.stopAsked()) {
            interrupted = true;
            return false;
        }
        return true;
    };
    const ChainRead read = readChainAs(source, choice, onBlock, summary, error, buffers);
    // The closing record (and an empty chain) come after the last block: the
    // whole input is done only now.
    if (read == ChainRead::Completed) hooks.tell(source.length(), source.length());
    return read;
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

DecodeOutcome testFile(const char* inputPath, FormChoice choice, const FileRunHooks& hooks, ChainBuffers* buffers) {
    InputFile input;
    if (auto problem = input.open(inputPath)) {
        return failed(problem->openFailed ? FileFault::OpenInput : FileFault::Input, problem->reason);
    }
    FileSource source(input.fd(), 0, input.length());
    ChainSummary summary;
    DecodeError error;
    bool interrupted = false;
    const ChainRead read = readWithHooks(source, choice, hooks, summary, error, buffers, interrupted,
                                         [](std::span<const std::uint8_t>) { return true; });
    if (interrupted) return failed(FileFault::Interrupted, "interrupted");
    if (read != ChainRead::Completed) return dataFailure(error);
    return succeeded(summary);
}

DecodeOutcome decodeFile(const char* inputPath, const char* outputPath, bool toStandardOutput,
                         FormChoice choice, const FileRunHooks& hooks, ChainBuffers* buffers) {
    InputFile input;
    if (auto problem = input.open(inputPath)) {
        return failed(problem->openFailed ? FileFault::OpenInput : FileFault::Input, problem->reason);
    }
    FileSource source(input.fd(), 0, input.length());

    packtools::OutputFile output;
    packtools::OutputOptions options;
    options.mode = toStandardOutput ? packtools::OutputMode::StandardOutput : packtools::OutputMode::Replace;
    options.mustNotBe = input.identity();
    // Nothing is patched after it is written, so a pipe will do as output.
    options.refuseStreams = false;
    options.cleanUpOnSignals = false;
    options.interrupted = [&hooks] { return hooks.stopAsked(); };
    if (auto problem = output.open(toStandardOutput ? "" : outputPath, options)) {
        return failed(problem->problem == packtools::OutputProblem::CannotCreate ? FileFault::CreateOutput
                                                                                 : FileFault::Output,
                      problem->reason());
    }

    // From here on every failure drops the new output and leaves the old
    // one as it was.
    const auto fail = [&](DecodeOutcome outcome) {
        outcome.failure.outputNote = output.discard();
        return outcome;
    };
    ChainSummary summary;
    DecodeError error;
    std::optional<packtools::OutputFailure> writeProblem;
    bool interrupted = false;
    const ChainRead read = readWithHooks(source, choice, hooks, summary, error, buffers, interrupted,
                                         [&](std::span<const std::uint8_t> block) {
                                             writeProblem = output.write(block.data(), block.size());
                                             return !writeProblem;
                                         });
    if (writeProblem && writeProblem->problem == packtools::OutputProblem::Interrupted) interrupted = true;
    if (interrupted) return fail(failed(FileFault::Interrupted, "interrupted"));
    if (writeProblem) return fail(failed(FileFault::Output, writeProblem->reason()));
    if (read != ChainRead::Completed) return fail(dataFailure(error));
    // The last moment a stop can still leave everything as it was.
    if (hooks.stopAsked()) return fail(failed(FileFault::Interrupted, "interrupted"));
    if (auto problem = output.commit()) {
        return fail(failed(problem->problem == packtools::OutputProblem::Interrupted ? FileFault::Interrupted
                                                                                    : FileFault::Output,
                           problem->reason()));
    }
    return succeeded(summary);
}

}  // namespace vorlex
