// datappend: adds one file to an archive made of a data file and a
// directory file. Usage: datappend DATAFILE FILE_TO_ADD
#include <csignal>
#include <cstdio>
#include <new>

#include "append.h"
#include "interrupt_signals.h"
#include "standard_output.h"

int main(int argc, char** argv) {
    // Any other number of arguments ends the run at once with status 0; a
    // line on standard error says what was expected.
    if (argc != 3) {
        std::fputs("usage: datappend DATAFILE FILE_TO_ADD (two arguments; nothing was done)\n", stderr);
        return datappend::EXIT_DONE;
    }
    // Past a file-size limit a write must fail with EFBIG, which the run
    // undoes and reports, instead of killing the process halfway through.
    std::signal(SIGXFSZ, SIG_IGN);
    datappend::installInterruptHandlers();
    datappend::AppendResult result;
    try {
        datappend::ArchiveIo io;
        result = datappend::appendToArchive(argv[1], argv[2], io);
    } catch (const std::bad_alloc&) {
        std::fputs("datappend: out of memory\n", stderr);
        return datappend::EXIT_FAILED;
    }
    // A closed or full standard output (SIGPIPE is ignored) never changes
    // the status of a completed append; it is only told on stderr.
    std::fputs(result.standardOutput.c_str(), stdout);
    packtools::finishStandardOutput("datappend");
    std::fputs(result.standardError.c_str(), stderr);
    if (const int signal = datappend::interruptSignal(); signal != 0) {
        // A signal after the last safe point: the append stands, and the
        // program still ends by the signal so that its caller stops too.
        if (result.exitStatus == datappend::EXIT_DONE) {
            std::fprintf(stderr, "datappend: %s: interrupted after the append was complete\n", argv[1]);
        }
        datappend::endBySignal(signal);
    }
    return result.exitStatus;
}
