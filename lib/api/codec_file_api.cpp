// pt_compress_file and pt_decompress_file: the codec from file to file, over
// the codec's file runs, with the caller's interrupt check and progress.
#include <string>

#include "api_boundary.h"
#include "compress_file.h"
#include "decode_file.h"
#include "packtools/codec.h"
#include "source_decoder.h"

namespace packtools::api {

namespace {

// Turns the caller's optional C callbacks into hooks, leaving a hook empty when its callback or
// the whole options struct is missing. The lambdas capture the options pointer, so the struct must
// stay alive for the whole run.
vorlex::FileRunHooks hooksOf(const pt_file_options* options) {
    vorlex::FileRunHooks hooks;
    if (options == nullptr) return hooks;
    if (options->interrupted != nullptr) {
        // Any nonzero return from the caller's check counts as an interruption.
        hooks.interrupted = [options] { return options->interrupted(options->interrupted_user) != 0; };
    }
    if (options->progress != nullptr) {
        hooks.progress = [options](std::uint64_t done, std::uint64_t total) {
            options->progress(options->progress_user, done, total);
        };
    }
    return hooks;
}

// Each listed file fault maps to its public status. A value outside the switch falls through to
// PT_ERROR_INTERNAL.
pt_status statusOf(vorlex::FileFault fault) {
    switch (fault) {
    case vorlex::FileFault::OpenInput: return PT_ERROR_CANNOT_OPEN;
    case vorlex::FileFault::Input: return PT_ERROR_IO;
    case vorlex::FileFault::TooLarge: return PT_ERROR_TOO_LARGE;
    case vorlex::FileFault::Data: return PT_ERROR_DATA;
    case vorlex::FileFault::CreateOutput: return PT_ERROR_CANNOT_CREATE;
    case vorlex::FileFault::Output: return PT_ERROR_OUTPUT;
    case vorlex::FileFault::NoMemory: return PT_ERROR_NO_MEMORY;
    case vorlex::FileFault::Interrupted: return PT_ERROR_INTERRUPTED;
    }
    return PT_ERROR_INTERNAL;
}

// The reason, and on a second line what is left of the output.
pt_status failWith(pt_error* error, const vorlex::FileFailure& failure) {
    std::string message = failure.reason;
    // The note, when there is one, follows the reason after a newline, so the caller's message has
    // at most two lines.
    if (failure.outputNote) message += "\n" + *failure.outputNote;
    const pt_status status = statusOf(failure.fault);
    // A failure that carries a byte offset goes through failAt, so that the offset reaches the
    // caller.
    if (failure.offset) return failAt(error, status, *failure.offset, message);
    return fail(error, status, message);
}

vorlex::FormChoice formChoiceOf(pt_form_choice choice) {
    // Every choice other than PT_READ_BARE means detect. Both callers pass only choices that
    // knownChoice has already accepted.
    return choice == PT_READ_BARE ? vorlex::FormChoice::Bare : vorlex::FormChoice::Detect;
}

// Shared by both public decode functions. With no output path and no standard output, the file is
// tested: decoded and checked without writing anything.
pt_status decodeToFile(pt_decompressor* decompressor, const char* inputPath, const char* outputPath,
                       bool toStandardOutput, pt_form_choice choice, pt_form* form, uint64_t* decodedSize,
                       const pt_file_options* options, pt_error* error) {
    if (decompressor == nullptr || inputPath == nullptr || !knownChoice(choice)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        const vorlex::FileRunHooks hooks = hooksOf(options);
        vorlex::ChainBuffers& buffers = buffersOf(*decompressor);
        const vorlex::DecodeOutcome outcome =
            outputPath == nullptr && !toStandardOutput
                ? vorlex::testFile(inputPath, formChoiceOf(choice), hooks, &buffers)
                : vorlex::decodeFile(inputPath, outputPath, toStandardOutput, formChoiceOf(choice), hooks, &buffers);
        if (!outcome.ok) return failWith(error, outcome.failure);
        // form and decodedSize are optional, and they are set only on success.
        if (form != nullptr) *form = outcome.form == vorlex::ChainForm::Container ? PT_FORM_CONTAINER : PT_FORM_BARE;
        if (decodedSize != nullptr) *decodedSize = outcome.decodedLength;
        return succeed(error);
    });
}

}  // namespace
}  // namespace packtools::api

using namespace packtools::api;

extern "C" {

// Only the context's thread count is used here; its encoder and spare buffer take no part in file
// compression. compressFile returns an empty optional on success.
pt_status pt_compress_file(pt_compressor* compressor, const char* input_path, const char* output_path, pt_form form,
                           const pt_file_options* options, pt_error* error) {
    if (compressor == nullptr || input_path == nullptr || output_path == nullptr ||
        !knownForm(form)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        const auto failure =
            vorlex::compressFile(input_path, output_path,
                                 form == PT_FORM_BARE ? vorlex::OutputForm::Bare : vorlex::OutputForm::Container,
                                 threadCountOf(*compressor), hooksOf(options));
        if (failure) return failWith(error, *failure);
        return succeed(error);
    });
}

pt_status pt_decompress_file(pt_decompressor* decompressor, const char* input_path, const char* output_path,
                             pt_form_choice choice, pt_form* form, uint64_t* decoded_size,
                             const pt_file_options* options, pt_error* error) {
    // Standard output is never chosen here, so a null output_path tests the file instead of
    // writing it.
    return decodeToFile(decompressor, input_path, output_path, false, choice, form, decoded_size, options, error);
}

pt_status pt_decompress_file_to_standard_output(pt_decompressor* decompressor, const char* input_path,
                                                pt_form_choice choice, pt_form* form, uint64_t* decoded_size,
                                                const pt_file_options* options, pt_error* error) {
    // No path is given and standard output is set, so decodeFile writes the decoded bytes to
    // standard output.
    return decodeToFile(decompressor, input_path, nullptr, true, choice, form, decoded_size, options, error);
}

}  // extern "C"
