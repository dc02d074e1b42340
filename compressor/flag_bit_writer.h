// FlagBitWriter builds a block stream in place: flag bits packed into 16-bit
// little-endian words that sit between the data bytes.
//
// Layout rules the writer enforces:
//  - The first flag word lies at offset 0 but offers only its bits 8..15, so
//    the writer starts with 8 bits left and the first data byte at offset 2.
//    This is why every stream begins with the byte 0x00.
//  - Bits fill a word from bit 0 upward.
//  - A new word is reserved at the end of the stream only when a bit is needed
//    and the current word is full; using up the last bit reserves nothing, so
//    data bytes written after it come before the next word. A reader that keeps
//    the same count finds each word exactly where it needs its next bit.
#pragma once

#include <cassert>
#include <cstdint>

namespace vorlex {

struct FlagBitWriter {
    std::uint32_t flagWord = 0;       // offset of the current flag word in buffer
    std::uint32_t bitsLeft = 8;       // unused bits of the current word, 0..16
    std::uint32_t outputLength = 2;   // offset of the next data byte or flag word
    std::uint8_t* buffer;             // the stream; not owned, must start zeroed

    explicit FlagBitWriter(std::uint8_t* streamBuffer) : buffer(streamBuffer) {}

    void putBit(std::uint32_t bit) {
        assert(bitsLeft <= 16);
        if (bitsLeft == 0) {
            buffer[outputLength] = 0;
            buffer[outputLength + 1] = 0;
            flagWord = outputLength;
            bitsLeft = 16;
            outputLength += 2;
        }
        const std::uint32_t position = 16 - bitsLeft;
        buffer[flagWord + (position >> 3)] |=
            static_cast<std::uint8_t>((bit & 1u) << (position & 7u));
        --bitsLeft;
    }

    // Puts bit 0 of value first and bit count-1 last.
    void putBitsLsbFirst(std::uint32_t value, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) putBit(value >> i);
    }

    // Puts bit count-1 of value first and bit 0 last.
    void putBitsMsbFirst(std::uint32_t value, std::uint32_t count) {
        for (std::uint32_t i = count; i > 0; --i) putBit(value >> (i - 1));
    }

    // Data bytes always go to the end of the stream written so far.
    void putDataByte(std::uint8_t value) { buffer[outputLength++] = value; }
};

}  // namespace vorlex
