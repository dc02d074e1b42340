// Little-endian loads and stores for the archive's on-disk fields. Every
// integer of the data file and the directory file passes through these.
#pragma once

#include <cstdint>
#include <vector>

namespace datappend {

inline std::uint32_t loadU32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

inline void storeU32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint64_t loadU64(const std::uint8_t* in) {
    return static_cast<std::uint64_t>(loadU32(in)) | static_cast<std::uint64_t>(loadU32(in + 4)) << 32;
}

// Appends the value's bytes to a record being built (the journals).
inline void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    storeU32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

inline void appendU64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    appendU32(out, static_cast<std::uint32_t>(value));
    appendU32(out, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace datappend
