// The input file of vorlex and unvorlex: opened for reading and measured.
//
// Both programs need the length up front (vorlex writes it into the container
// header, unvorlex tells the two forms apart by it), so an input must be a
// file that can seek: a pipe or socket is refused before it is opened, since
// opening a pipe could block, and so is a folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chain_input.h"
#include "output_file.h"

namespace vorlex {

struct InputProblem {
    bool openFailed = false;  // open() itself failed (the file is missing, unreadable, ...)
    std::string reason;       // what stderr says after the file name
};

class InputFile final : public ChainInput {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() override;

    // Opens and measures the file, leaving it positioned at its start.
    std::optional<InputProblem> open(const char* path);

    int fd() const { return fd_; }
    std::uint64_t length() const { return length_; }
    // Device and inode, so that the output can be refused when it is this file.
    const packtools::FileIdentity& identity() const { return identity_; }

    // Reads exactly `length` bytes from the current position; fewer mean the
    // file shrank since it was measured. Returns the reason on failure.
    std::optional<std::string> read(std::uint8_t* bytes, std::uint32_t length) override;

    // After the measured length has been read, the input must be at its end.
    // Files that report a size other than their content (/proc files,
    // /dev/zero, a file still being written) deliver more.
    std::optional<std::string> checkAtEnd() override;

    // Closes the file now rather than at destruction.
    void close();

private:
    int fd_ = -1;
    std::uint64_t length_ = 0;
    packtools::FileIdentity identity_;
};

}  // namespace vorlex
