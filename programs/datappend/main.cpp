// datappend: adds one file to an archive made of a data file and a
// directory file. Usage: datappend DATAFILE FILE_TO_ADD
//
// The append itself is the library's (pt_append_file); the program holds
// what a library must not: the signal handlers, and what goes to standard
// output and standard error.
#include <csignal>
#include <cstdio>
#include <new>
#include <string>

#include "arguments.h"
#include "interrupt_signals.h"
#include "packtools/append.h"
#include "packtools/errors.h"
#include "standard_output.h"

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;

// What the run prints, gathered while the append runs and printed after it:
// standard output first, then standard error, as the lines always came.
struct Report {
    std::string standardOutput;
    std::string standardError;
    bool outOfMemory = false;
};

void addLine(Report& report, std::string& to, const char* first, const char* second, const char* third) {
    try {
        to.append(first).append(second).append(third);
    } catch (const std::bad_alloc&) {
        report.outOfMemory = true;
    }
}

void noteNotice(void* user, pt_notice_kind kind, size_t, const char* path, const char* text) {
    Report& report = *static_cast<Report*>(user);
    // That the run waits for another program is told while it waits, not
    // after the append: a line on standard error, which datappend's fixed
    // output allows.
    if (kind == PT_NOTICE_WAITING) {
        std::fprintf(stderr, "datappend: %s\n", text);
        return;
    }
    if (kind == PT_NOTICE_UNOPENED) addLine(report, report.standardOutput, "empty file ", path, ".\n");
    addLine(report, report.standardError, "datappend: ", text, "\n");
}

void noteFailure(void* user, const char* text) {
    Report& report = *static_cast<Report*>(user);
    addLine(report, report.standardError, "datappend: ", text, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    argv = programs::arguments(argc, argv);
    // Any other number of arguments ends the run at once with status 0; a
    // line on standard error says what was expected.
    if (argc != 3) {
        std::fputs("usage: datappend DATAFILE FILE_TO_ADD (two arguments; nothing was done)\n", stderr);
        return EXIT_DONE;
    }
    // Past a file-size limit a write must fail with EFBIG, which the run
    // undoes and reports, instead of killing the process halfway through.
    programs::ignoreFileSizeLimit();
    programs::installInterruptHandlers();
    programs::ignoreBrokenPipes();
    Report report;
    pt_append_options options{};
    options.notice = noteNotice;
    options.notice_user = &report;
    options.interrupted = programs::pendingSignal;
    const pt_status status = pt_append_file_whole_message(argv[1], argv[2], &options, noteFailure, &report, nullptr);
    if (report.outOfMemory) {
        std::fputs("datappend: out of memory\n", stderr);
        return EXIT_FAILED;
    }
    // A closed or full standard output (SIGPIPE is ignored) never changes
    // the status of a completed append; it is only told on stderr.
    std::fputs(report.standardOutput.c_str(), stdout);
    packtools::finishStandardOutput("datappend");
    std::fputs(report.standardError.c_str(), stderr);
    if (const int signal = programs::interruptSignal(); signal != 0) {
        // A signal after the last safe point: the append stands, and the
        // program still ends by the signal so that its caller stops too.
        if (status == PT_OK) {
            std::fprintf(stderr, "datappend: %s: interrupted after the append was complete\n", argv[1]);
        }
        programs::endBySignal(signal);
    }
    return status == PT_OK ? EXIT_DONE : EXIT_FAILED;
}
