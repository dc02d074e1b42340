// An archive's file whose bytes the caller holds or reads for us: a buffer
// in memory, or the caller's own functions (an archive inside another
// package, an asset manager, a virtual file system). Such an archive has no
// file of ours: nothing is locked, no journal can be left over and no folder
// is looked at. The caller promises that the bytes do not change while a
// reader uses them, as the lock promises it for files.
#pragma once

#include <cstdint>
#include <span>

namespace datappend {

class CallerBytes {
public:
    virtual ~CallerBytes() = default;

    // The file's length, fixed for the reader's life.
    virtual std::uint64_t length() const = 0;
    // Fills `into` with the bytes at `offset`: 0, END_OF_FILE when they pass
    // the length, or the errno value of a read that failed. Called from any
    // thread that reads the archive, possibly several at once.
    virtual int readExactAt(std::uint64_t offset, std::span<std::uint8_t> into) const = 0;
};

// A buffer that outlives the reader.
class MemoryBytes final : public CallerBytes {
public:
    explicit MemoryBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint64_t length() const override { return bytes_.size(); }
    int readExactAt(std::uint64_t offset, std::span<std::uint8_t> into) const override;

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace datappend
