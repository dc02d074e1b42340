// vorlex_threads THREADS input output [-bare]: one vorlex run with a fixed
// number of encoding threads, for measuring the parallel speed-up (vorlex
// itself always uses one thread per core and has no option for it).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compress_file.h"

int main(int argc, char** argv) {
    const bool bare = argc == 5 && std::strcmp(argv[4], "-bare") == 0;
    const int threads = argc >= 4 ? std::atoi(argv[1]) : 0;
    if ((argc != 4 && !bare) || threads < 1) {
        std::fprintf(stderr, "usage: vorlex_threads THREADS input output [-bare]\n");
        return 2;
    }
    const auto failure = vorlex::compressFile(argv[2], argv[3],
                                              bare ? vorlex::OutputForm::Bare : vorlex::OutputForm::Container,
                                              static_cast<unsigned>(threads));
    if (failure) {
        std::fprintf(stderr, "vorlex_threads: %s\n", failure->reason.c_str());
        return 255;
    }
    return 1;  // as vorlex ends a completed run
}
