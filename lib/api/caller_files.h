// An archive's files read through the caller's functions (pt_file_callbacks),
// and stored bytes of such an archive, or of one in memory, as a source
// for the chain readers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "byte_source.h"
#include "caller_bytes.h"
#include "packtools/archive.h"

namespace packtools::api {

// The caller's functions for one file. Its length is asked once, by
// measure(), and kept: the caller promises the bytes do not change.
class CallbackBytes final : public datappend::CallerBytes {
public:
    explicit CallbackBytes(const pt_file_callbacks& callbacks) : callbacks_(callbacks) {}

    // Asks the caller for the length: 0 or an errno value.
    int measure();

    std::uint64_t length() const override { return length_; }
    int readExactAt(std::uint64_t offset, std::span<std::uint8_t> into) const override;

private:
    pt_file_callbacks callbacks_;
    std::uint64_t length_ = 0;
};

// `length` bytes from `start` of a caller's file, read as a file's are,
// with a failed read in a file read's words.
class CallerSource final : public vorlex::ByteSource {
public:
    CallerSource(const datappend::CallerBytes& bytes, std::uint64_t start, std::uint64_t length)
        : bytes_(bytes), start_(start), length_(length) {}

    std::uint64_t length() const override { return length_; }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::string& failure) override;

private:
    const datappend::CallerBytes& bytes_;
    std::uint64_t start_;
    std::uint64_t length_;
};

}  // namespace packtools::api
