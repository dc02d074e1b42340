// What a compressed chain is made from: bytes read front to back in blocks,
// from a file (input_file.h) or from memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorlex {

class ChainInput {
public:
    virtual ~ChainInput() = default;
    // Reads exactly `length` bytes, the next ones; the reason on failure.
    virtual std::optional<std::string> read(std::uint8_t* bytes, std::uint32_t length) = 0;
    // After the measured length was read: whether the input ended there.
    virtual std::optional<std::string> checkAtEnd() = 0;
};

}  // namespace vorlex
