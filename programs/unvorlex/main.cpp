// unvorlex: decodes a file written by vorlex back into the original bytes, or
// tests such files without writing anything.
//
// The decoding is the library's (pt_decompress_file); the program holds what
// a library must not: the signal handlers, the progress line and what goes
// to standard output and standard error.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "interrupt_signals.h"
#include "packtools/codec.h"
#include "packtools/errors.h"
#include "progress_line.h"
#include "standard_output.h"

#ifndef PACKTOOLS_VERSION
#define PACKTOOLS_VERSION "unknown"
#endif

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_BAD = 1;    // a damaged file, or an input or output that failed
constexpr int EXIT_USAGE = 2;

constexpr char USAGE[] =
    "Usage: unvorlex [-bare] INPUT OUTPUT\n"
    "       unvorlex -t [-bare] INPUT...\n";

constexpr char HELP[] =
    "Decodes a file written by vorlex, a container or a bare chain, back into\n"
    "the original bytes.\n"
    "\n"
    "  INPUT OUTPUT  decode INPUT into OUTPUT; OUTPUT - is standard output.\n"
    "                OUTPUT is replaced only when the whole file has decoded;\n"
    "                on any failure it is left as it was.\n"
    "  -t            test each INPUT without writing anything: one line per\n"
    "                file on standard output, \"NAME: ok, FORM, N bytes\" or\n"
    "                \"NAME: offset N: REASON\"\n"
    "  -bare         read INPUT as a bare chain (vorlex -bare). Without it, a\n"
    "                file is a container when its header agrees with it, and a\n"
    "                bare chain otherwise.\n"
    "  --            end of options: later arguments are file names\n"
    "  --help        show this help\n"
    "  --version     show the version\n"
    "\n"
    "Exit status: 0 when every file decoded, 1 when a file is damaged or\n"
    "cannot be read or written, 2 for a usage error.\n";

struct Options {
    bool test = false;
    bool bare = false;
    bool help = false;
    bool version = false;
    std::vector<const char*> files;
};

// Returns the problem with the command line, or an empty string.
std::string parse(int argc, char** argv, Options& options) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (optionsEnded || arg[0] != '-' || std::strcmp(arg, "-") == 0) {
            options.files.push_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (std::strcmp(arg, "-t") == 0) {
            options.test = true;
        } else if (std::strcmp(arg, "-bare") == 0) {
            options.bare = true;
        } else if (std::strcmp(arg, "--help") == 0) {
            options.help = true;
        } else if (std::strcmp(arg, "--version") == 0) {
            options.version = true;
        } else {
            return std::string("unknown option ") + arg;
        }
    }
    if (options.help || options.version) return {};
    if (options.test) {
        if (options.files.empty()) return "-t needs at least one INPUT";
        for (const char* file : options.files) {
            if (std::strcmp(file, "-") == 0) return "standard input cannot be tested: name the file";
        }
        return {};
    }
    if (options.files.size() != 2) return "give one INPUT and one OUTPUT";
    if (std::strcmp(options.files[0], "-") == 0) return "standard input cannot be decoded: name the file";
    return {};
}

// One file's run through the library: the outcome and, on failure, the
// reason and what is left of the output (the message's second line).
struct Outcome {
    pt_status status = PT_OK;
    pt_form form = PT_FORM_CONTAINER;
    std::uint64_t decodedLength = 0;
    bool hasOffset = false;
    std::uint64_t offset = 0;
    std::string reason;
    std::string outputNote;
};

const char* formName(pt_form form) { return form == PT_FORM_CONTAINER ? "container" : "bare chain"; }

// Decodes inputPath into outputPath, into standard output when toStandard-
// Output is set, or, with neither, only tests it. Shows a progress line on a
// terminal for large inputs, erased before this returns.
Outcome run(pt_decompressor* decompressor, const char* inputPath, const char* outputPath, bool toStandardOutput,
            pt_form_choice choice) {
    programs::ProgressFeed progress{std::string("unvorlex: ") + inputPath, {}};
    pt_file_options options{};
    options.interrupted = programs::pendingSignal;
    options.progress = programs::ProgressFeed::report;
    options.progress_user = &progress;
    pt_error error{};
    Outcome outcome;
    outcome.status = toStandardOutput
                         ? pt_decompress_file_to_standard_output(decompressor, inputPath, choice, &outcome.form,
                                                                 &outcome.decodedLength, &options, &error)
                         : pt_decompress_file(decompressor, inputPath, outputPath, choice, &outcome.form,
                                              &outcome.decodedLength, &options, &error);
    progress.finish();
    // Interrupted, or a signal after the work was done: the run ends by the
    // signal, so that its caller sees what happened.
    if (const int signal = programs::interruptSignal(); signal != 0) programs::endBySignal(signal);
    if (outcome.status == PT_OK) return outcome;
    outcome.hasOffset = error.has_offset != 0;
    outcome.offset = error.offset;
    outcome.reason = error.message;
    if (const std::size_t newline = outcome.reason.find('\n'); newline != std::string::npos) {
        outcome.outputNote = outcome.reason.substr(newline + 1);
        outcome.reason.resize(newline);
    }
    return outcome;
}

// "unvorlex: FILE: [offset N: ]REASON" for the file at fault, and what is
// left of the output when it could not be put back as it was.
void reportFailure(const Outcome& outcome, const char* inputPath, const char* outputName) {
    const bool outputAtFault = outcome.status == PT_ERROR_CANNOT_CREATE || outcome.status == PT_ERROR_OUTPUT;
    const char* path = outputAtFault ? outputName : inputPath;
    if (outcome.hasOffset) {
        std::fprintf(stderr, "unvorlex: %s: offset %llu: %s\n", path, static_cast<unsigned long long>(outcome.offset),
                     outcome.reason.c_str());
    } else {
        std::fprintf(stderr, "unvorlex: %s: %s\n", path, outcome.reason.c_str());
    }
    if (!outcome.outputNote.empty()) {
        std::fprintf(stderr, "unvorlex: %s: %s\n", outputName, outcome.outputNote.c_str());
    }
}

int testFiles(const Options& options, pt_decompressor* decompressor, pt_form_choice choice) {
    int status = EXIT_OK;
    for (const char* file : options.files) {
        const Outcome outcome = run(decompressor, file, nullptr, false, choice);
        if (outcome.status == PT_OK) {
            std::printf("%s: ok, %s, %llu bytes\n", file, formName(outcome.form),
                        static_cast<unsigned long long>(outcome.decodedLength));
        } else if (outcome.hasOffset) {
            std::printf("%s: offset %llu: %s\n", file, static_cast<unsigned long long>(outcome.offset),
                        outcome.reason.c_str());
            status = EXIT_BAD;
        } else {
            std::printf("%s: %s\n", file, outcome.reason.c_str());
            status = EXIT_BAD;
        }
        // One line per file as it is done; once the lines cannot be
        // written there is nobody to tell the rest to.
        if (!packtools::finishStandardOutput("unvorlex")) return EXIT_BAD;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    argv = programs::arguments(argc, argv);
    Options options;
    const std::string problem = parse(argc, argv, options);
    if (!problem.empty()) {
        std::fprintf(stderr, "unvorlex: %s\n%sTry 'unvorlex --help' for more.\n", problem.c_str(), USAGE);
        return EXIT_USAGE;
    }
    if (options.help) {
        std::printf("%s\n%s", USAGE, HELP);
        return packtools::finishStandardOutput("unvorlex") ? EXIT_OK : EXIT_BAD;
    }
    if (options.version) {
        std::printf("unvorlex %s\n", PACKTOOLS_VERSION);
        return packtools::finishStandardOutput("unvorlex") ? EXIT_OK : EXIT_BAD;
    }
    // Past a file-size limit a write should fail with an error we can report
    // (and clean up after), not kill the process halfway through.
    programs::ignoreFileSizeLimit();
    programs::installInterruptHandlers();

    pt_decompressor* decompressor = pt_decompressor_create();
    if (decompressor == nullptr) {
        std::fprintf(stderr, "unvorlex: out of memory\n");
        return EXIT_BAD;
    }
    const pt_form_choice choice = options.bare ? PT_READ_BARE : PT_DETECT;
    int status = EXIT_OK;
    if (options.test) {
        status = testFiles(options, decompressor, choice);
    } else {
        const bool toStandardOutput = std::strcmp(options.files[1], "-") == 0;
        const char* outputName = toStandardOutput ? "standard output" : options.files[1];
        const Outcome outcome = run(decompressor, options.files[0], options.files[1], toStandardOutput, choice);
        if (outcome.status != PT_OK) {
            reportFailure(outcome, options.files[0], outputName);
            status = EXIT_BAD;
        }
    }
    pt_decompressor_free(decompressor);
    return status;
}
