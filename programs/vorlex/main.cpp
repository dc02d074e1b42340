// vorlex: compresses one file into a container of block records, or with
// -bare into a bare chain of block records.
#include <csignal>
#include <cstring>
#include <cstdio>

#include "compress_file.h"
#include "standard_output.h"

int main(int argc, char** argv) {
    // The option is recognised only whole, case-sensitive and in third place.
    const bool container = argc == 3;
    const bool bare = argc == 4 && std::strcmp(argv[3], "-bare") == 0;
    if (!container && !bare) {
        std::printf("Usage: VORLEX input.ext output.ext [-bare]\n");
        // A usage line that could not be printed is told on stderr; the
        // status stays the usage status, which callers rely on.
        packtools::finishStandardOutput("vorlex");
        return vorlex::EXIT_USAGE;
    }
    // Past a file-size limit a write should fail with an error we can report
    // (and clean up after), not kill the process halfway through.
    std::signal(SIGXFSZ, SIG_IGN);
    return vorlex::compressFile(argv[1], argv[2],
                                bare ? vorlex::OutputForm::Bare : vorlex::OutputForm::Container);
}
