/*
 * Appends a block stream item by item, each method returning the builder so calls chain. Flag bits
 * fill the reserved word at offset word_, lowest bit first. When that word is used up, bit
 * reserves two zero bytes at the current end, so data bytes written since the last bit land before
 * the next word, as the reader expects.
 */
#include "stream_builder.h"

namespace vorlex::test {

StreamBuilder& StreamBuilder::bit(std::uint32_t value) {
    if (bitsLeft_ == 0) {
        word_ = stream_.size();
        stream_.push_back(0);
        stream_.push_back(0);
        bitsLeft_ = 16;
    }
    const std::uint32_t position = 16 - bitsLeft_;
    // position / 8 picks the word's low or high byte and position % 8 the bit in it: the first bit
    // has position 8 and sets bit 0 of the byte at offset 1.
    stream_[word_ + position / 8] |= static_cast<std::uint8_t>((value & 1u) << (position % 8));
    --bitsLeft_;
    return *this;
}

StreamBuilder& StreamBuilder::bitsMsbFirst(std::uint32_t value, std::uint32_t count) {
    // Bits go from count - 1 down to 0; bit keeps only the lowest bit, so higher bits of `value`
    // are ignored.
    for (std::uint32_t i = count; i > 0; --i) bit(value >> (i - 1));
    return *this;
}

StreamBuilder& StreamBuilder::byte(std::uint8_t value) {
    stream_.push_back(value);
    return *this;
}

StreamBuilder& StreamBuilder::literal(std::uint8_t value) { return bit(0).byte(value); }

StreamBuilder& StreamBuilder::literals(const std::vector<std::uint8_t>& values) {
    for (const std::uint8_t value : values) literal(value);
    return *this;
}

StreamBuilder& StreamBuilder::match(std::uint32_t distance, std::uint32_t length) {
    bit(1);
    if (distance <= 255) {
        bit(0).byte(static_cast<std::uint8_t>(distance));
    } else {
        bit(1).bitsMsbFirst(distance >> 8, 5).byte(static_cast<std::uint8_t>(distance & 0xFF));
    }
    return lengthCode(length);
}

StreamBuilder& StreamBuilder::lengthCode(std::uint32_t length) {
    // Length 3 writes 0 1 and length 5 writes 0 0 0 1: length - 1 bits whose last is the only 1.
    if (length <= 5) return bitsMsbFirst(1, length - 1);  // 01, 001, 0001
    // Length 9 writes 0 0 0 0 1 and then 0 1 1.
    if (length <= 13) return bitsMsbFirst(1, 5).bitsMsbFirst(length - 6, 3);
    return bitsMsbFirst(0, 5).byte(static_cast<std::uint8_t>(length - 14));
}

StreamBuilder& StreamBuilder::escape(std::uint8_t which) {
    return bit(1).bit(1).bitsMsbFirst(0, 5).byte(which);
}

StreamBuilder& StreamBuilder::run(std::uint32_t length, std::uint8_t value) {
    escape(0x01);
    // Run 20 gives field 6, written as bit 0 and 0110; run 300 gives field 286, written as bit 1,
    // 0001 and byte 0x1E.
    const std::uint32_t field = length - 14;
    if (field <= 15) {
        bit(0).bitsMsbFirst(field, 4);
    } else {
        bit(1).bitsMsbFirst(field >> 8, 4).byte(static_cast<std::uint8_t>(field & 0xFF));
    }
    return byte(value);
}

StreamBuilder& StreamBuilder::endMarker() { return escape(0x00); }

}  // namespace vorlex::test
