// Known blocks and their exact block streams, checked by hand against the
// format: the encoder must write these streams and the decoder must read them
// back. Also the byte helpers the tests share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vorlex::test {

using Bytes = std::vector<std::uint8_t>;

// "00 03 0a" -> {0x00, 0x03, 0x0A}; spaces are ignored.
inline Bytes hexBytes(std::string_view text) {
    Bytes bytes;
    int high = -1;
    for (const char c : text) {
        int nibble = -1;
        if (c >= '0' && c <= '9') nibble = c - '0';
        if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
        if (nibble < 0) continue;
        if (high < 0) {
            high = nibble;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    return bytes;
}

inline Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes repeated(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline std::string hexText(const Bytes& bytes) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        text += DIGITS[b >> 4];
        text += DIGITS[b & 15];
    }
    return text;
}

struct WorkedExample {
    const char* name;
    Bytes block;
    Bytes stream;
};

inline std::vector<WorkedExample> workedExamples() {
    return {
        {"no bytes", {}, hexBytes("00 03 00")},
        {"one byte 41", {0x41}, hexBytes("00 06 41 00")},
        {"one byte 00", {0x00}, hexBytes("00 06 00 00")},
        // The end marker's seventh bit opens the word at offset 4.
        {"41 41", repeated(2, 0x41), hexBytes("00 0C 41 41 00 00 00")},
        {"four 41", repeated(4, 0x41), hexBytes("00 30 41 41 41 41 00 00 00")},
        // Literal, distance-1 copy of length 3, literal.
        {"five 41", repeated(5, 0x41), hexBytes("00 D2 41 01 41 00 00 00")},
        // Three literals, two matches of distance 3; the second match's
        // short-form bit opens the word at offset 6.
        {"ABC three times", textBytes("ABCABCABC"), hexBytes("00 C8 41 42 43 03 1C 00 03 00")},
        {"twenty 00", repeated(20, 0x00), hexBytes("00 03 01 6A 00 00 00 00")},
        {"fourteen 41 then 42", concat({repeated(14, 0x41), {0x42}}),
         hexBytes("00 03 01 60 00 41 42 00")},
        {"29 x 41 then 42", concat({repeated(29, 0x41), {0x42}}), hexBytes("00 03 01 6F 00 41 42 00")},
        {"30 x 41 then 42", concat({repeated(30, 0x41), {0x42}}),
         hexBytes("00 83 01 60 00 10 41 42 00")},
        {"300 x 78", repeated(300, 0x78), hexBytes("00 83 01 68 00 1D 78 78 00")},
    };
}

}  // namespace vorlex::test
