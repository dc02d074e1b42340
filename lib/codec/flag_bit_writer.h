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
//
// The current word is kept in a register (`pending`) and stored at its place
// once, when the next word is reserved or when the stream is finished. So the
// buffer need not start zeroed, nothing is read back from it, and every byte
// written lies below the stream's final length: the writer can build the
// stream straight in the caller's destination.
#pragma once

#include <cassert>
#include <cstdint>

namespace vorlex {

struct FlagBitWriter {
    std::uint32_t flagWord = 0;       // offset of the current flag word in buffer
    std::uint32_t bitsLeft = 8;       // unused bits of the current word, 0..16
    std::uint32_t outputLength = 2;   // offset of the next data byte or flag word
    std::uint32_t pending = 0;        // the current word's bits put so far
    std::uint8_t* buffer;             // the stream; not owned

    explicit FlagBitWriter(std::uint8_t* streamBuffer) : buffer(streamBuffer) {}

    // Puts the low `count` (0..16) bits of value, bit 0 first. value has no
    // bits at or above count.
    void putBits(std::uint32_t value, std::uint32_t count) {
        assert(bitsLeft <= 16 && count <= 16);
        assert(count == 16 || value >> count == 0);
        pending |= value << (16 - bitsLeft);
        if (count <= bitsLeft) {
            bitsLeft -= count;
            return;
        }
        // The word is full before all bits are in: store it and reserve the
        // next one here, at the end of the stream.
        storeWord();
        value >>= bitsLeft;
        count -= bitsLeft;
        flagWord = outputLength;
        outputLength += 2;
        pending = value;
        bitsLeft = 16 - count;
    }

    void putBit(std::uint32_t bit) { putBits(bit & 1u, 1); }

    // Puts bit 0 of value first and bit count-1 last.
    void putBitsLsbFirst(std::uint32_t value, std::uint32_t count) {
        putBits(count == 0 ? 0 : value & (0xFFFFFFFFu >> (32 - count)), count);
    }

    // Puts bit count-1 of value first and bit 0 last.
    void putBitsMsbFirst(std::uint32_t value, std::uint32_t count) {
        std::uint32_t reversed = 0;
        for (std::uint32_t i = 0; i < count; ++i) reversed |= ((value >> i) & 1u) << (count - 1 - i);
        putBits(reversed, count);
    }

    // Data bytes always go to the end of the stream written so far.
    void putDataByte(std::uint8_t value) { buffer[outputLength++] = value; }

    // Stores the current word; bits never put in it are 0. Call once, after
    // the last bit and byte; returns the stream length.
    std::uint32_t finish() {
        storeWord();
        return outputLength;
    }

private:
    void storeWord() {
        buffer[flagWord] = static_cast<std::uint8_t>(pending);
        buffer[flagWord + 1] = static_cast<std::uint8_t>(pending >> 8);
    }
};

}  // namespace vorlex
