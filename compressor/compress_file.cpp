#include "compress_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "block_pipeline.h"
#include "container_format.h"
#include "little_endian.h"
#include "output_file.h"

namespace vorlex {

namespace {

using packtools::OutputFile;
using packtools::OutputProblem;

struct Failure {
    const char* path;
    std::string reason;
};

Failure failureFromErrno(const char* path, const char* what) {
    return {path, std::string(what) + ": " + std::strerror(errno)};
}

void report(const Failure& failure) {
    std::fprintf(stderr, "vorlex: %s: %s\n", failure.path, failure.reason.c_str());
}

std::optional<Failure> outputFailure(const char* outputPath,
                                     const std::optional<packtools::OutputFailure>& failure) {
    if (!failure) return std::nullopt;
    return Failure{outputPath, failure->reason()};
}

bool isStreamOnly(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode); }

// The open input file, closed when the run ends.
class Input {
public:
    Input(int fd, const char* path) : fd_(fd), path_(path) {}
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() { ::close(fd_); }

    int fd() const { return fd_; }
    const char* path() const { return path_; }

    // Reads exactly length bytes; fewer mean the file shrank since it was
    // measured.
    std::optional<Failure> read(std::uint8_t* bytes, std::uint32_t length) {
        while (length > 0) {
            const ssize_t got = ::read(fd_, bytes, length);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return failureFromErrno(path_, "read failed");
            if (got == 0) return Failure{path_, "the file shrank while it was being read"};
            bytes += got;
            length -= static_cast<std::uint32_t>(got);
        }
        return std::nullopt;
    }

    // After the measured length has been read, the input must be at its
    // end. Files that report a size other than their content (/proc files,
    // /dev/zero, a file still being written) deliver more.
    std::optional<Failure> checkAtEnd(std::uint32_t measuredLength) {
        std::uint8_t extra = 0;
        ssize_t got = 0;
        do {
            got = ::read(fd_, &extra, 1);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return failureFromErrno(path_, "read failed");
        if (got == 0) return std::nullopt;
        return Failure{path_, "the file holds more than its measured length of " + std::to_string(measuredLength) +
                                  " bytes (a special file, or a file still being written)"};
    }

private:
    int fd_;
    const char* path_;
};

// Writes one block record: u16 stream length + 2, the stream, continuation 1.
std::optional<Failure> writeRecord(OutputFile& output, const char* outputPath, const std::uint8_t* stream,
                                   std::uint32_t streamLength) {
    std::uint8_t sizeField[2];
    storeU16(sizeField, static_cast<std::uint16_t>(streamLength + 2));
    static constexpr std::uint8_t CONTINUES = 1;
    if (auto f = output.write(sizeField, sizeof sizeField)) return outputFailure(outputPath, f);
    if (auto f = output.write(stream, streamLength)) return outputFailure(outputPath, f);
    return outputFailure(outputPath, output.write(&CONTINUES, 1));
}

// Reads, encodes and writes every block of the input, front to back.
std::optional<Failure> writeBlocks(Input& input, OutputFile& output, const char* outputPath,
                                   std::uint32_t inputLength, unsigned threadCount) {
    std::optional<Failure> failure;
    const auto readBlock = [&](std::uint8_t* block, std::uint32_t length) {
        failure = input.read(block, length);
        return !failure;
    };
    // Called once per block, in input order, on the calling thread.
    const auto writeStream = [&](const std::uint8_t* stream, std::uint32_t length) {
        failure = writeRecord(output, outputPath, stream, length);
        return !failure;
    };
    const PipelineStop stop = encodeBlocksInOrder(inputLength, threadCount, readBlock, writeStream);
    if (stop == PipelineStop::OutOfMemory) return Failure{input.path(), "out of memory"};
    if (failure) return failure;
    return input.checkAtEnd(inputLength);
}

// Everything after both files are open: header, records, closing block, the
// final patch, and putting the output in place.
std::optional<Failure> writeOutput(Input& input, OutputFile& output, const char* outputPath,
                                   std::uint32_t inputLength, OutputForm form, unsigned threadCount) {
    const auto check = [&](const std::optional<packtools::OutputFailure>& f) { return outputFailure(outputPath, f); };
    if (form == OutputForm::Container) {
        // bodyLength is a placeholder until the end; it holds the size of the
        // partial block meanwhile.
        std::uint8_t header[12];
        storeU32(header, inputLength % BLOCK_SIZE);
        storeU32(header + 4, inputLength);
        storeU32(header + 8, containerRecordCount(inputLength));
        if (auto f = check(output.write(header, sizeof header))) return f;
    }
    if (auto f = writeBlocks(input, output, outputPath, inputLength, threadCount)) return f;

    static constexpr std::uint8_t LAST = 0;
    if (form == OutputForm::Container) {
        if (auto f = check(output.write(CLOSING_BLOCK.data(), CLOSING_BLOCK.size()))) return f;
        std::uint8_t bodyLength[4];
        storeU32(bodyLength, static_cast<std::uint32_t>(output.length() - 4));
        if (auto f = check(output.writeAt(0, bodyLength, sizeof bodyLength))) return f;
    } else if (inputLength == 0) {
        // No record, so no continuation byte to turn off: the chain is the
        // single byte 0.
        if (auto f = check(output.write(&LAST, 1))) return f;
    } else {
        // Turn the last record's continuation byte from 1 into 0.
        if (auto f = check(output.writeAt(output.length() - 1, &LAST, 1))) return f;
    }
    return check(output.commit());
}

// Measures the open input and checks that this run can handle it.
std::optional<Failure> measureInput(const Input& input, std::uint32_t& inputLength) {
    struct stat info {};
    if (fstat(input.fd(), &info) != 0) return failureFromErrno(input.path(), "cannot examine");
    if (S_ISDIR(info.st_mode)) return Failure{input.path(), "is a directory"};
    const off_t length = lseek(input.fd(), 0, SEEK_END);
    if (length < 0 || lseek(input.fd(), 0, SEEK_SET) != 0) return Failure{input.path(), "cannot seek in this file"};
    if (static_cast<std::uint64_t>(length) >= INPUT_LIMIT) {
        return Failure{input.path(), "too large: inputs must be shorter than 2147483648 bytes"};
    }
    inputLength = static_cast<std::uint32_t>(length);
    return std::nullopt;
}

}  // namespace

int compressFile(const char* inputPath, const char* outputPath, OutputForm form) {
    return compressFile(inputPath, outputPath, form, defaultThreadCount());
}

int compressFile(const char* inputPath, const char* outputPath, OutputForm form,
                 unsigned threadCount) {
    // A pipe or socket cannot be measured, and opening a pipe could block.
    struct stat inputInfo {};
    if (stat(inputPath, &inputInfo) == 0 && isStreamOnly(inputInfo.st_mode)) {
        report({inputPath, "cannot seek in this file"});
        return EXIT_FAILED;
    }
    const int inputFd = ::open(inputPath, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (inputFd < 0) {
        const int error = errno;
        std::printf("Can not open file: %s", inputPath);
        std::fflush(stdout);
        report({inputPath, std::strerror(error)});
        return EXIT_FAILED;
    }
    std::optional<Input> input;
    input.emplace(inputFd, inputPath);

    std::uint32_t inputLength = 0;
    if (auto failure = measureInput(*input, inputLength)) {
        report(*failure);
        return EXIT_FAILED;
    }

    // The output is written beside the old one and replaces it only when
    // complete; the existing output is opened for writing (not truncated)
    // first, so a file that plain writing could not open fails here.
    OutputFile output;
    packtools::OutputOptions options;
    options.mustNotBe = packtools::identityOf(input->fd());
    if (const auto failure = output.open(outputPath, options)) {
        if (failure->problem == OutputProblem::CannotCreate) {
            input.reset();
            std::printf("Can not create file: %s", outputPath);
            std::fflush(stdout);
        }
        report({outputPath, failure->reason()});
        return EXIT_FAILED;
    }

    if (auto failure = writeOutput(*input, output, outputPath, inputLength, form, threadCount)) {
        const std::optional<std::string> left = output.discard();
        report(*failure);
        if (left) report({outputPath, *left});
        return EXIT_FAILED;
    }
    return EXIT_COMPLETED;
}

}  // namespace vorlex
