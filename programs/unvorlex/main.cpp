// unvorlex: decodes a file written by vorlex back into the original bytes, or
// tests such files without writing anything.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode_file.h"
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

void reportFailure(const vorlex::DecodeOutcome& outcome) {
    if (outcome.offset) {
        std::fprintf(stderr, "unvorlex: %s: offset %llu: %s\n", outcome.path.c_str(),
                     static_cast<unsigned long long>(*outcome.offset), outcome.reason.c_str());
    } else {
        std::fprintf(stderr, "unvorlex: %s: %s\n", outcome.path.c_str(), outcome.reason.c_str());
    }
    if (outcome.outputNote) std::fprintf(stderr, "unvorlex: %s\n", outcome.outputNote->c_str());
}

int testFiles(const Options& options, vorlex::FormChoice choice) {
    int status = EXIT_OK;
    for (const char* file : options.files) {
        const vorlex::DecodeOutcome outcome = vorlex::testFile(file, choice);
        if (outcome.ok) {
            std::printf("%s: ok, %s, %llu bytes\n", file, vorlex::chainFormName(outcome.form),
                        static_cast<unsigned long long>(outcome.decodedLength));
        } else if (outcome.offset) {
            std::printf("%s: offset %llu: %s\n", file, static_cast<unsigned long long>(*outcome.offset),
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
    std::signal(SIGXFSZ, SIG_IGN);

    const vorlex::FormChoice choice = options.bare ? vorlex::FormChoice::Bare : vorlex::FormChoice::Detect;
    if (options.test) return testFiles(options, choice);

    const bool toStandardOutput = std::strcmp(options.files[1], "-") == 0;
    const vorlex::DecodeOutcome outcome = vorlex::decodeFile(
        options.files[0], toStandardOutput ? "standard output" : options.files[1], toStandardOutput, choice);
    if (!outcome.ok) {
        reportFailure(outcome);
        return EXIT_BAD;
    }
    return EXIT_OK;
}
