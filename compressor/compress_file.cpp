#include "compress_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "block_pipeline.h"
#include "container_format.h"
#include "little_endian.h"

namespace vorlex {

namespace {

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

bool isStreamOnly(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode); }

// The output file: every write is checked, and a run that fails removes the
// file again when it is a regular one (never a device such as /dev/full).
class Output {
public:
    Output(std::FILE* file, const char* path, bool isRegular)
        : file_(file), path_(path), isRegular_(isRegular) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() {
        if (file_ != nullptr) std::fclose(file_);
    }

    std::optional<Failure> write(const void* bytes, std::size_t count) {
        if (std::fwrite(bytes, 1, count, file_) != count) return failureFromErrno(path_, "write failed");
        return std::nullopt;
    }

    std::optional<Failure> writeU32(std::uint32_t value) {
        std::uint8_t field[4];
        storeU32(field, value);
        return write(field, sizeof field);
    }

    std::optional<Failure> flush() {
        if (std::fflush(file_) != 0) return failureFromErrno(path_, "write failed");
        return std::nullopt;
    }

    std::optional<Failure> seek(off_t offset, int whence) {
        if (fseeko(file_, offset, whence) != 0) return failureFromErrno(path_, "seek failed");
        return std::nullopt;
    }

    std::optional<Failure> position(off_t& where) {
        where = ftello(file_);
        if (where < 0) return failureFromErrno(path_, "seek failed");
        return std::nullopt;
    }

    std::optional<Failure> close() {
        std::FILE* file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0) return failureFromErrno(path_, "write failed");
        return std::nullopt;
    }

    // Drops a partial output after a failure.
    void discard() {
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
        if (isRegular_) std::remove(path_);
    }

private:
    std::FILE* file_;
    const char* path_;
    bool isRegular_;
};

// Writes one block record: u16 stream length + 2, the stream, continuation 1.
std::optional<Failure> writeRecord(Output& output, const std::uint8_t* stream,
                                   std::uint32_t streamLength) {
    std::uint8_t sizeField[2];
    storeU16(sizeField, static_cast<std::uint16_t>(streamLength + 2));
    static constexpr std::uint8_t CONTINUES = 1;
    if (auto failure = output.write(sizeField, sizeof sizeField)) return failure;
    if (auto failure = output.write(stream, streamLength)) return failure;
    return output.write(&CONTINUES, 1);
}

// Reads, encodes and writes every block of the input, front to back.
std::optional<Failure> writeBlocks(std::FILE* input, const char* inputPath, Output& output,
                                   std::uint32_t inputLength, unsigned threadCount) {
    std::optional<Failure> failure;
    const auto readBlock = [&](std::uint8_t* block, std::uint32_t length) {
        if (std::fread(block, 1, length, input) == length) return true;
        failure = std::ferror(input) ? failureFromErrno(inputPath, "read failed")
                                     : Failure{inputPath, "the file shrank while it was being read"};
        return false;
    };
    const auto writeStream = [&](const std::uint8_t* stream, std::uint32_t length) {
        failure = writeRecord(output, stream, length);
        return !failure;
    };
    const PipelineStop stop = encodeBlocksInOrder(inputLength, threadCount, readBlock, writeStream);
    if (stop == PipelineStop::OutOfMemory) return Failure{inputPath, "out of memory"};
    return failure;
}

// Everything after both files are open: header, records, closing block and
// the final patch.
std::optional<Failure> writeOutput(std::FILE* input, const char* inputPath, Output& output,
                                   std::uint32_t inputLength, OutputForm form,
                                   unsigned threadCount) {
    if (form == OutputForm::Container) {
        // bodyLength is a placeholder until the end; it holds the size of the
        // partial block meanwhile.
        if (auto f = output.writeU32(inputLength % BLOCK_SIZE)) return f;
        if (auto f = output.writeU32(inputLength)) return f;
        if (auto f = output.writeU32(containerRecordCount(inputLength))) return f;
    }
    if (auto f = writeBlocks(input, inputPath, output, inputLength, threadCount)) return f;

    if (form == OutputForm::Container) {
        if (auto f = output.write(CLOSING_BLOCK.data(), CLOSING_BLOCK.size())) return f;
        if (auto f = output.flush()) return f;
        off_t fileLength = 0;
        if (auto f = output.position(fileLength)) return f;
        if (auto f = output.seek(0, SEEK_SET)) return f;
        if (auto f = output.writeU32(static_cast<std::uint32_t>(fileLength - 4))) return f;
    } else if (inputLength == 0) {
        // No record, so no continuation byte to turn off: the chain is the
        // single byte 0.
        static constexpr std::uint8_t LAST = 0;
        if (auto f = output.write(&LAST, 1)) return f;
    } else {
        // Turn the last record's continuation byte from 1 into 0.
        static constexpr std::uint8_t LAST = 0;
        if (auto f = output.flush()) return f;
        if (auto f = output.seek(-1, SEEK_CUR)) return f;
        if (auto f = output.write(&LAST, 1)) return f;
    }
    return output.close();
}

// Measures the open input and checks that this run can handle it.
std::optional<Failure> measureInput(std::FILE* input, const char* inputPath,
                                    std::uint32_t& inputLength) {
    struct stat info {};
    if (fstat(fileno(input), &info) != 0) return failureFromErrno(inputPath, "cannot examine");
    if (S_ISDIR(info.st_mode)) return Failure{inputPath, "is a directory"};
    if (fseeko(input, 0, SEEK_END) != 0) return Failure{inputPath, "cannot seek in this file"};
    const off_t length = ftello(input);
    if (length < 0) return Failure{inputPath, "cannot seek in this file"};
    if (fseeko(input, 0, SEEK_SET) != 0) return Failure{inputPath, "cannot seek in this file"};
    if (static_cast<std::uint64_t>(length) >= INPUT_LIMIT) {
        return Failure{inputPath, "too large: inputs must be shorter than 2147483648 bytes"};
    }
    inputLength = static_cast<std::uint32_t>(length);
    return std::nullopt;
}

// Checks made on the output path before it is opened (and so truncated):
// it must not be the input itself, nor a pipe or socket, which cannot seek
// and whose opening could block.
std::optional<Failure> checkOutputPath(const char* outputPath, std::FILE* input) {
    struct stat outputInfo {};
    if (stat(outputPath, &outputInfo) != 0) return std::nullopt;  // does not exist yet
    struct stat inputInfo {};
    if (fstat(fileno(input), &inputInfo) == 0 && inputInfo.st_dev == outputInfo.st_dev &&
        inputInfo.st_ino == outputInfo.st_ino) {
        return Failure{outputPath, "is the input file itself; refusing to overwrite it"};
    }
    if (isStreamOnly(outputInfo.st_mode)) return Failure{outputPath, "cannot seek in this file"};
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
    std::FILE* input = std::fopen(inputPath, "rb");
    if (input == nullptr) {
        std::printf("Can not open file: %s", inputPath);
        return EXIT_FAILED;
    }
    auto closeInput = std::unique_ptr<std::FILE, int (*)(std::FILE*)>(input, &std::fclose);

    std::uint32_t inputLength = 0;
    if (auto failure = measureInput(input, inputPath, inputLength)) {
        report(*failure);
        return EXIT_FAILED;
    }
    if (auto failure = checkOutputPath(outputPath, input)) {
        report(*failure);
        return EXIT_FAILED;
    }

    std::FILE* outputFile = std::fopen(outputPath, "wb");
    if (outputFile == nullptr) {
        closeInput.reset();
        std::printf("Can not create file: %s", outputPath);
        return EXIT_FAILED;
    }
    struct stat outputInfo {};
    const bool isRegular = fstat(fileno(outputFile), &outputInfo) == 0 && S_ISREG(outputInfo.st_mode);
    Output output(outputFile, outputPath, isRegular);
    if (lseek(fileno(outputFile), 0, SEEK_CUR) < 0) {
        output.discard();
        report({outputPath, "cannot seek in this file"});
        return EXIT_FAILED;
    }

    if (auto failure = writeOutput(input, inputPath, output, inputLength, form, threadCount)) {
        output.discard();
        report(*failure);
        return EXIT_FAILED;
    }
    return EXIT_COMPLETED;
}

}  // namespace vorlex
