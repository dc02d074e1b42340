// StreamBuilder writes block streams token by token, for tests: the stream the
// encoder should produce for a chosen token sequence, and malformed streams
// for the decoder. It packs flag bits by the format's own rule (first word at
// offset 0 offering bits 8..15, a new word at the end of the stream only when
// a bit is needed and the current word is used up), independently of the
// compressor's FlagBitWriter, and it checks no value, so a test can write
// tokens that the encoder never would (distance 0, an unknown escape).
#pragma once

#include <cstdint>
#include <vector>

namespace vorlex::test {

class StreamBuilder {
public:
    // Raw items.
    StreamBuilder& bit(std::uint32_t value);
    StreamBuilder& bitsMsbFirst(std::uint32_t value, std::uint32_t count);
    StreamBuilder& byte(std::uint8_t value);

    // Tokens.
    StreamBuilder& literal(std::uint8_t value);
    StreamBuilder& literals(const std::vector<std::uint8_t>& values);
    // Short form for distances up to 255, long form above; then lengthCode.
    StreamBuilder& match(std::uint32_t distance, std::uint32_t length);
    StreamBuilder& lengthCode(std::uint32_t length);
    // The seven bits 1 1 0 0 0 0 0 and the byte that tells the escapes apart.
    StreamBuilder& escape(std::uint8_t which);
    StreamBuilder& run(std::uint32_t length, std::uint8_t value);
    StreamBuilder& endMarker();

    const std::vector<std::uint8_t>& bytes() const { return stream_; }

private:
    std::vector<std::uint8_t> stream_{0, 0};
    std::size_t word_ = 0;
    std::uint32_t bitsLeft_ = 8;
};

}  // namespace vorlex::test
