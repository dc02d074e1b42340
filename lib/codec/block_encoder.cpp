#include "block_encoder.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "flag_bit_writer.h"
#include "match_window.h"
#include "reference_match_finder.h"

namespace vorlex {

namespace {

// The seven leading bits 1, 1, 0, 0, 0, 0, 0 shared by run tokens and the end
// marker, put bit 0 first.
constexpr std::uint32_t ESCAPE_BITS = 3;
constexpr std::uint32_t ESCAPE_BIT_COUNT = 7;
constexpr std::uint32_t SHORT_DISTANCE_MAX = 255;

// Bits are put in groups, each group the flag bits between two data bytes,
// bit 0 of a group's value first. A group may span two flag words: the
// writer reserves the second at the same moment as single bits would.

void writeLiteral(FlagBitWriter& writer, std::uint8_t value) {
    writer.putBits(0, 1);
    writer.putDataByte(value);
}

// The k low bits of value in the opposite order: a field sent most
// significant bit first, as a group's value.
constexpr std::uint32_t reverseBits(std::uint32_t value, std::uint32_t k) {
    std::uint32_t reversed = 0;
    for (std::uint32_t i = 0; i < k; ++i) reversed |= ((value >> i) & 1u) << (k - 1 - i);
    return reversed;
}

// The flag bits of the length code for lengths 3..13, as one group:
// 3: 0 1, 4: 0 0 1, 5: 0 0 0 1, 6..13: 0 0 0 0 1 and 3 bits msb first.
struct BitGroup {
    std::uint16_t value;
    std::uint16_t count;
};
constexpr auto SHORT_LENGTH_CODES = [] {
    std::array<BitGroup, 14> codes{};
    codes[3] = {0b10, 2};
    codes[4] = {0b100, 3};
    codes[5] = {0b1000, 4};
    for (std::uint32_t length = 6; length <= 13; ++length) {
        codes[length] = {static_cast<std::uint16_t>(0b10000 | reverseBits(length - 6, 3) << 5), 8};
    }
    return codes;
}();

void writeLengthCode(FlagBitWriter& writer, std::uint32_t length) {
    assert(length >= MATCH_MIN && length <= MATCH_MAX);
    if (length <= 13) {
        const BitGroup code = SHORT_LENGTH_CODES[length];
        writer.putBits(code.value, code.count);
    } else {
        writer.putBits(0, 5);
        writer.putDataByte(static_cast<std::uint8_t>(length - 14));
    }
}

// The flag bits of a long-form match for each high part of its distance:
// match, long form, then the 5 high bits msb first (a table, since the
// reversal costs a loop at every such match).
constexpr auto LONG_DISTANCE_CODES = [] {
    std::array<std::uint8_t, 32> codes{};
    for (std::uint32_t high = 0; high < 32; ++high) {
        codes[high] = static_cast<std::uint8_t>(0b11 | reverseBits(high, 5) << 2);
    }
    return codes;
}();

void writeMatch(FlagBitWriter& writer, std::uint32_t distance, std::uint32_t length) {
    assert(distance >= 1 && distance <= WINDOW_MAX);
    if (distance <= SHORT_DISTANCE_MAX) {
        writer.putBits(0b01, 2);  // match, short form
        writer.putDataByte(static_cast<std::uint8_t>(distance));
    } else {
        writer.putBits(LONG_DISTANCE_CODES[distance >> 8], 7);
        writer.putDataByte(static_cast<std::uint8_t>(distance & 0xFF));
    }
    writeLengthCode(writer, length);
}

void writeRunToken(FlagBitWriter& writer, std::uint32_t runLength, std::uint8_t value) {
    assert(runLength >= RUN_MIN && runLength <= RUN_MAX);
    writer.putBits(ESCAPE_BITS, ESCAPE_BIT_COUNT);
    writer.putDataByte(0x01);
    const std::uint32_t field = runLength - RUN_MIN;
    if (field <= 15) {
        writer.putBits(reverseBits(field, 4) << 1, 5);  // bit 0, then 4 bits msb first
    } else {
        writer.putBits(1 | reverseBits(field >> 8, 4) << 1, 5);  // bit 1, then the high 4 bits
        writer.putDataByte(static_cast<std::uint8_t>(field & 0xFF));
    }
    writer.putDataByte(value);
}

void writeEndMarker(FlagBitWriter& writer) {
    writer.putBits(ESCAPE_BITS, ESCAPE_BIT_COUNT);
    writer.putDataByte(0x00);
}

#if defined(VORLEX_REFERENCE_SEARCH)
constexpr MatchSearch BUILD_SEARCH = MatchSearch::Exhaustive;
#else
constexpr MatchSearch BUILD_SEARCH = MatchSearch::Indexed;
#endif

}  // namespace

BlockEncoder::BlockEncoder() : BlockEncoder(BUILD_SEARCH) {}

BlockEncoder::BlockEncoder(MatchSearch search) : search_(search) {}

bool BlockEncoder::ready() const { return search_ == MatchSearch::Exhaustive || finder_.ready(); }

std::uint32_t BlockEncoder::encode(std::uint8_t* destination, std::uint32_t capacity,
                                   const std::uint8_t* source, std::uint32_t sourceLength) {
    assert(ready());
    // The index numbers positions in 16 bits. vorlex's blocks always fit;
    // a longer one (the library takes any length) gets the scan, which
    // gives the same stream.
    const bool indexed = search_ == MatchSearch::Indexed && sourceLength <= HashChainMatchFinder::BLOCK_LENGTH_MAX;
    if (indexed) finder_.beginBlock(source, sourceLength);

    // The stream is built straight in the destination: the writer writes
    // nothing beyond the stream's final length, which capacity must cover.
    static_cast<void>(capacity);
    FlagBitWriter writer(destination);
    MatchWindow window{0, source};
    const std::uint8_t* current = source;
    std::uint32_t remaining = sourceLength;
    const auto advanceBy = [&](std::uint32_t k) {
        current += k;
        remaining -= k;
        window.advance(k);
        assert(window.start + window.length == current);
    };

    while (remaining > 0) {
        // measureRun's answer is 1 unless the next byte repeats this one
        // (and more than two bytes remain); most positions end there.
        const std::uint32_t run =
            remaining > 2 && current[1] == current[0] ? measureRun(current, remaining) : 1;
        if (run >= RUN_MIN) {
            // A long run always becomes a run token, even where a longer
            // match exists.
            writeRunToken(writer, run, *current);
            advanceBy(run);
            continue;
        }
        std::uint32_t matchLength = std::min(remaining, MATCH_MAX);
        const std::int32_t distance = indexed ? finder_.findMatch(window, current, matchLength)
                                              : findMatchReference(window, current, matchLength);
        if (distance != NO_MATCH) {
            writeMatch(writer, static_cast<std::uint32_t>(distance), matchLength);
            advanceBy(matchLength);
        } else if (run >= 4) {
            // A short run with no copy in the window: the byte itself, then a
            // distance-1 copy of it that repeats it run - 1 times.
            writeLiteral(writer, *current);
            advanceBy(1);
            writeMatch(writer, 1, run - 1);
            advanceBy(run - 1);
        } else {
            writeLiteral(writer, *current);
            advanceBy(1);
            // Where one position had nothing to copy, the next ones often
            // have nothing either: the finder passes them as literals in a
            // loop of its own, up to the first that may be anything else.
            if (indexed) {
                const std::uint32_t passed = finder_.passLiterals(
                    current, window.length, [&writer](std::uint8_t value) { writeLiteral(writer, value); });
                if (passed > 0) advanceBy(passed);
            }
        }
    }
    writeEndMarker(writer);

    const std::uint32_t length = writer.finish();
    assert(length <= capacity);
    return length;
}

std::uint32_t encodeBlock(std::uint8_t* destination, std::uint32_t capacity,
                          const std::uint8_t* source, std::uint32_t sourceLength) {
    BlockEncoder encoder;
    if (!encoder.ready()) return 0;
    return encoder.encode(destination, capacity, source, sourceLength);
}

}  // namespace vorlex
