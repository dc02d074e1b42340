// datappend: adds one file to an archive made of a data file and a
// directory file. Usage: datappend DATAFILE FILE_TO_ADD
#include <csignal>
#include <cstdio>

#include "append.h"

int main(int argc, char** argv) {
    // Any other number of arguments ends the run at once, silently.
    if (argc != 3) return datappend::EXIT_DONE;
    // Past a file-size limit a write must fail with EFBIG, which the run
    // undoes and reports, instead of killing the process halfway through.
    std::signal(SIGXFSZ, SIG_IGN);
    datappend::ArchiveIo io;
    const datappend::AppendResult result = datappend::appendToArchive(argv[1], argv[2], io);
    std::fputs(result.standardOutput.c_str(), stdout);
    std::fputs(result.standardError.c_str(), stderr);
    return result.exitStatus;
}
