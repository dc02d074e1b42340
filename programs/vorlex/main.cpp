// vorlex: compresses one file into a container of block records, or with
// -bare into a bare chain of block records.
//
// The compression is the library's (pt_compress_file); the program holds
// what a library must not: the signal handlers, the progress line and what
// goes to standard output and standard error.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "arguments.h"
#include "interrupt_signals.h"
#include "packtools/codec.h"
#include "packtools/errors.h"
#include "progress_line.h"
#include "standard_output.h"

namespace {

// Exit statuses of a run. A completed run ends with 1, not 0.
constexpr int EXIT_COMPLETED = 1;
constexpr int EXIT_USAGE = 0;
constexpr int EXIT_FAILED = -1;

void report(const char* path, const char* reason) { std::fprintf(stderr, "vorlex: %s: %s\n", path, reason); }

// "vorlex: FILE: REASON" for the file at fault, and on a second line what
// is left of the output when the library says it is not as it was.
void reportFailure(pt_status status, const pt_error& error, const char* inputPath, const char* outputPath) {
    const bool outputAtFault = status == PT_ERROR_CANNOT_CREATE || status == PT_ERROR_OUTPUT;
    std::string reason = error.message;
    std::string note;
    if (const std::size_t newline = reason.find('\n'); newline != std::string::npos) {
        note = reason.substr(newline + 1);
        reason.resize(newline);
    }
    // The two messages of old on standard output, without a line ending.
    if (status == PT_ERROR_CANNOT_OPEN) {
        std::printf("Can not open file: %s", inputPath);
        packtools::finishStandardOutput("vorlex");
    } else if (status == PT_ERROR_CANNOT_CREATE) {
        std::printf("Can not create file: %s", outputPath);
        packtools::finishStandardOutput("vorlex");
    }
    report(outputAtFault ? outputPath : inputPath, reason.c_str());
    if (!note.empty()) report(outputPath, note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    argv = programs::arguments(argc, argv);
    // The option is recognised only whole, case-sensitive and in third place.
    const bool container = argc == 3;
    const bool bare = argc == 4 && std::strcmp(argv[3], "-bare") == 0;
    if (!container && !bare) {
        std::printf("Usage: VORLEX input.ext output.ext [-bare]\n");
        // A usage line that could not be printed is told on stderr; the
        // status stays the usage status, which callers rely on.
        packtools::finishStandardOutput("vorlex");
        return EXIT_USAGE;
    }
    // Past a file-size limit a write should fail with an error we can report
    // (and clean up after), not kill the process halfway through.
    programs::ignoreFileSizeLimit();
    programs::installInterruptHandlers();

    const char* inputPath = argv[1];
    const char* outputPath = argv[2];
    // Blocks are encoded on one thread per core.
    pt_compressor* compressor = pt_compressor_create(0);
    if (compressor == nullptr) {
        report(inputPath, "out of memory");
        return EXIT_FAILED;
    }
    // On a terminal, a large input shows its progress on stderr, erased
    // when the run ends.
    programs::ProgressFeed progress{std::string("vorlex: ") + inputPath, {}};
    pt_file_options options{};
    options.interrupted = programs::pendingSignal;
    options.progress = programs::ProgressFeed::report;
    options.progress_user = &progress;
    pt_error error{};
    const pt_status status = pt_compress_file(compressor, inputPath, outputPath,
                                              bare ? PT_FORM_BARE : PT_FORM_CONTAINER, &options, &error);
    pt_compressor_free(compressor);
    progress.finish();
    // Interrupted, or a signal after the output was complete: the run ends
    // by the signal, so that its caller sees what happened.
    if (const int signal = programs::interruptSignal(); signal != 0) programs::endBySignal(signal);
    if (status != PT_OK) {
        reportFailure(status, error, inputPath, outputPath);
        return EXIT_FAILED;
    }
    return EXIT_COMPLETED;
}
