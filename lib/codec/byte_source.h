// Where a chain reader takes its bytes from: a file, a stretch of a file (a
// stored file inside an archive's data file) or memory. The reader knows the
// length up front, because a container is recognised by its header agreeing
// with the length, and it reads one record at a time at known offsets.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vorlex {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    virtual std::uint64_t length() const = 0;

    // Fills `into` with the bytes at `offset`; the caller keeps offset +
    // into.size() within length(). Returns false with `failure` set when the
    // bytes cannot be read (an I/O error, or a file that shrank).
    virtual bool readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::string& failure) = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint64_t length() const override { return bytes_.size(); }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::string& failure) override;

private:
    std::span<const std::uint8_t> bytes_;
};

// `length` bytes from offset `start` of the open file `fd`, read with
// positioned reads (the descriptor's own position is left alone). The
// descriptor stays the caller's.
class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::uint64_t start, std::uint64_t length)
        : fd_(fd), start_(start), length_(length) {}

    std::uint64_t length() const override { return length_; }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::string& failure) override;

private:
    int fd_;
    std::uint64_t start_;
    std::uint64_t length_;
};

}  // namespace vorlex
