// library_benchmark UNVORLEX FILE...: two figures of libpacktools, each as a
// ratio of two measurements taken in the same run.
//
//   1. 1,000 buffers of 20 KB (cut from the FILEs) compressed through one
//      pt_compressor against a fresh pt_compressor for each buffer.
//   2. Decompression throughput of pt_decompress (reading the file into
//      memory included) against the unvorlex program at UNVORLEX decoding
//      the same container to /dev/null, on the FILEs joined into one input.
//
// Times are CPU time (user + system; for unvorlex, of the child process),
// the fastest of 5 rounds, since the machine may be shared.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <packtools/packtools.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
// Each figure is the smallest CPU time over this many rounds, for both the library and the child
// program.
constexpr int ROUNDS = 5;

// The stream is opened at its end so that tellg gives the size; it then seeks back to 0 and reads
// that many bytes.
Bytes readWhole(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Measures CPU time of the whole process across all its threads, not wall time, so time spent
// waiting on a shared machine is not counted.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs the work ROUNDS times and keeps the lowest time. best starts at 1e30, so the first round
// always replaces it.
double fastest(const std::function<void()>& run) {
    double best = 1e30;
    for (int round = 0; round < ROUNDS; ++round) {
        const double start = cpuSeconds();
        run();
        best = std::min(best, cpuSeconds() - start);
    }
    return best;
}

// CPU time of one run of a program, its output to /dev/null.
double childSeconds(const std::vector<std::string>& args) {
    // The child sends its standard output to /dev/null and runs args[0] as a path, since execv
    // does not search PATH. _exit(127) ends a failed exec without flushing the parent's copied
    // stdio buffers.
    const pid_t child = fork();
    if (child == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the resource use of this child alone, so the benchmark's own CPU time is not
    // included.
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "%s failed\n", args[0].c_str());
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void compressContexts(const Bytes& corpus) {
    constexpr std::size_t COUNT = 1000;
    constexpr std::size_t SIZE = 20 * 1024;
    std::vector<Bytes> buffers;
    for (std::size_t i = 0; i < COUNT; ++i) {
        // Offsets step by 7919 buffer sizes, taken modulo the corpus length minus SIZE, so every
        // buffer lies inside the corpus. With a 1,048,576-byte corpus, i = 1 gives 162,181,120 mod
        // 1,028,096 = 770,048.
        const std::size_t at = (i * 7919 * SIZE) % (corpus.size() - SIZE);
        buffers.emplace_back(corpus.begin() + static_cast<std::ptrdiff_t>(at),
                             corpus.begin() + static_cast<std::ptrdiff_t>(at + SIZE));
    }
    // One output buffer, sized by the bound for a 20 KB input, serves every call; its contents and
    // written are overwritten each time.
    Bytes out(pt_compress_bound(SIZE, PT_FORM_CONTAINER));
    std::size_t written = 0;
    // One measurement reuses a single compressor for all 1,000 buffers, while the other creates
    // and frees one per buffer; they differ only in that setup.
    const double reused = fastest([&] {
        pt_compressor* compressor = pt_compressor_create(1);
        for (const Bytes& buffer : buffers) {
            pt_compress(compressor, buffer.data(), buffer.size(), PT_FORM_CONTAINER, out.data(), out.size(), &written,
                        nullptr);
        }
        pt_compressor_free(compressor);
    });
    const double fresh = fastest([&] {
        for (const Bytes& buffer : buffers) {
            pt_compressor* compressor = pt_compressor_create(1);
            pt_compress(compressor, buffer.data(), buffer.size(), PT_FORM_CONTAINER, out.data(), out.size(), &written,
                        nullptr);
            pt_compressor_free(compressor);
        }
    });
    // With 1,000 buffers, seconds times 1e3 is both the total in milliseconds and the time per
    // buffer in microseconds, so the same value is printed twice.
    std::printf("compress 1000 x 20 KB, one context:      %.1f ms (%.1f us a buffer)\n", reused * 1e3, reused * 1e3);
    std::printf("compress 1000 x 20 KB, fresh contexts:   %.1f ms (%.1f us a buffer)\n", fresh * 1e3, fresh * 1e3);
    std::printf("one context / fresh contexts, CPU time:  %.2fx faster\n", fresh / reused);
}

// The corpus is compressed once into a container file, so the library and the program decode
// identical bytes from disk.
void decompressThroughput(const char* unvorlex, const Bytes& corpus) {
    pt_compressor* compressor = pt_compressor_create(1);
    Bytes packed(pt_compress_bound(corpus.size(), PT_FORM_CONTAINER));
    std::size_t packedSize = 0;
    pt_compress(compressor, corpus.data(), corpus.size(), PT_FORM_CONTAINER, packed.data(), packed.size(), &packedSize,
                nullptr);
    pt_compressor_free(compressor);
    packed.resize(packedSize);
    // mkstemp replaces the six X characters in place, which is why the template is a writable
    // array. If creating or writing the file fails, no second figure is printed.
    char path[] = "/tmp/library_benchmark_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, packed.data(), packed.size()) != static_cast<ssize_t>(packed.size())) return;
    close(fd);

    pt_decompressor* decompressor = pt_decompressor_create();
    Bytes decoded(corpus.size());
    std::size_t written = 0;
    const double library = fastest([&] {
        // The file is read inside the timed work, so the library's time includes loading it, just
        // as the program's time does.
        const Bytes file = readWhole(path);
        pt_decompress(decompressor, file.data(), file.size(), PT_DETECT, decoded.data(), decoded.size(), &written,
                      nullptr, nullptr);
    });
    pt_decompressor_free(decompressor);
    // Checks the last round's output against the original; a mismatch is only reported.
    if (decoded != corpus) std::fprintf(stderr, "the library decoded other bytes\n");
    double program = 1e30;
    // The program is given the container path and "-", with standard output already bound to
    // /dev/null.
    for (int round = 0; round < ROUNDS; ++round) program = std::min(program, childSeconds({unvorlex, path, "-"}));
    unlink(path);
    const double megabytes = static_cast<double>(corpus.size()) / 1e6;
    std::printf("decompress %zu bytes (container of %zu), library:  %.1f MB/s\n", corpus.size(), packedSize,
                megabytes / library);
    std::printf("decompress %zu bytes (container of %zu), unvorlex: %.1f MB/s\n", corpus.size(), packedSize,
                megabytes / program);
    // Both throughputs divide the same megabytes by a time, so their ratio is program time over
    // library time: 2.0 s against 0.5 s gives 4.00x.
    std::printf("library / unvorlex throughput:           %.2fx\n", program / library);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: library_benchmark UNVORLEX FILE...\n");
        return 2;
    }
    Bytes corpus;
    for (int i = 2; i < argc; ++i) {
        const Bytes file = readWhole(argv[i]);
        corpus.insert(corpus.end(), file.begin(), file.end());
    }
    // Requiring at least 1 MiB keeps corpus.size() - SIZE positive for the offsets used in
    // compressContexts.
    if (corpus.size() < 1 << 20 || corpus.size() > PT_MAX_INPUT_SIZE) {
        std::fprintf(stderr, "the FILEs must hold 1 MB to 2 GB\n");
        return 2;
    }
    compressContexts(corpus);
    decompressThroughput(argv[1], corpus);
    return 0;
}
