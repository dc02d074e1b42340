/*
 * Encodes one block into a stream of literals, matches, run tokens and an end marker, with flag
 * bits and whole data bytes written through a FlagBitWriter. At each position, encode first
 * measures a run of equal bytes: long runs become run tokens; otherwise the match finder is asked
 * for an earlier copy (indexed finder_, or the exhaustive reference search when the build defines
 * VORLEX_REFERENCE_SEARCH). A MatchWindow covering the bytes already encoded advances in step with
 * the cursor. Output is built in an encoder-owned zeroed scratch buffer, then copied to the
 * destination, and the used bytes are zeroed again.
 */
#include "block_encoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "flag_bit_writer.h"
#include "match_window.h"
#include "reference_match_finder.h"

namespace vorlex {

namespace {

// The seven leading bits 1, 1, 0, 0, 0, 0, 0 shared by run tokens and the end
// marker, put bit 0 first.
constexpr std::uint32_t ESCAPE_BITS = 3;
// ESCAPE_BITS = 3, written least significant bit first over seven bits, gives 1, 1, 0, 0, 0, 0, 0:
// the match flag, the long-distance flag and a high part of 0. No real distance uses that pattern,
// because distances up to 255 always take the short form.
constexpr std::uint32_t ESCAPE_BIT_COUNT = 7;
constexpr std::uint32_t SHORT_DISTANCE_MAX = 255;

void writeLiteral(FlagBitWriter& writer, std::uint8_t value) {
    writer.putBit(0);
    writer.putDataByte(value);
}

// The number of 0 bits before a 1 picks the form. Length 9 is 0000, then 1, then 011 (9 - 6) most
// significant first. From 14 on, the code is five zeros and a byte holding length - 14.
void writeLengthCode(FlagBitWriter& writer, std::uint32_t length) {
    assert(length >= MATCH_MIN && length <= MATCH_MAX);
    if (length == 3) {
        writer.putBit(0);
        writer.putBit(1);
    } else if (length == 4) {
        writer.putBitsLsbFirst(0, 2);
        writer.putBit(1);
    } else if (length == 5) {
        writer.putBitsLsbFirst(0, 3);
        writer.putBit(1);
    } else if (length <= 13) {
        writer.putBitsLsbFirst(0, 4);
        writer.putBit(1);
        writer.putBitsMsbFirst(length - 6, 3);
    } else {
        writer.putBitsLsbFirst(0, 5);
        writer.putDataByte(static_cast<std::uint8_t>(length - 14));
    }
}

void writeMatch(FlagBitWriter& writer, std::uint32_t distance, std::uint32_t length) {
    assert(distance >= 1 && distance <= WINDOW_MAX);
    writer.putBit(1);
    // Distance 1000 (0x3E8) takes the long form: bit 1, the high part 3 in five bits, then the
    // byte 0xE8.
    if (distance <= SHORT_DISTANCE_MAX) {
        writer.putBit(0);
        writer.putDataByte(static_cast<std::uint8_t>(distance));
    } else {
        writer.putBit(1);
        writer.putBitsMsbFirst(distance >> 8, 5);
        writer.putDataByte(static_cast<std::uint8_t>(distance & 0xFF));
    }
    writeLengthCode(writer, length);
}

void writeRunToken(FlagBitWriter& writer, std::uint32_t runLength, std::uint8_t value) {
    assert(runLength >= RUN_MIN && runLength <= RUN_MAX);
    writer.putBitsLsbFirst(ESCAPE_BITS, ESCAPE_BIT_COUNT);
    writer.putDataByte(0x01);
    const std::uint32_t field = runLength - RUN_MIN;
    // Fields up to 15 always take the short form; the decoder counts a long field that small as
    // unusual.
    if (field <= 15) {
        writer.putBit(0);
        writer.putBitsMsbFirst(field, 4);
    } else {
        writer.putBit(1);
        writer.putBitsMsbFirst(field >> 8, 4);
        writer.putDataByte(static_cast<std::uint8_t>(field & 0xFF));
    }
    writer.putDataByte(value);
}

void writeEndMarker(FlagBitWriter& writer) {
    writer.putBitsLsbFirst(ESCAPE_BITS, ESCAPE_BIT_COUNT);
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

// Exhaustive search needs no setup, while indexed search needs the finder to be ready.
bool BlockEncoder::ready() const { return search_ == MatchSearch::Exhaustive || finder_.ready(); }

std::uint32_t BlockEncoder::encode(std::uint8_t* destination, std::uint32_t capacity,
                                   const std::uint8_t* source, std::uint32_t sourceLength) {
    assert(ready());
    const bool indexed = search_ == MatchSearch::Indexed;
    if (indexed) finder_.beginBlock(source, sourceLength);

    // Scratch only grows. A failed allocation leaves the capacity at 0, so the next call tries
    // again, and this call returns 0.
    if (capacity > scratchCapacity_) {
        scratch_ = allocateZeroedArray<std::uint8_t>(capacity);
        scratchCapacity_ = scratch_ ? capacity : 0;
        if (!scratch_) return 0;
    }
    std::uint8_t* const scratch = scratch_.get();

    FlagBitWriter writer(scratch);
    MatchWindow window{0, source};
    const std::uint8_t* current = source;
    std::uint32_t remaining = sourceLength;
    // After every step, the window must end exactly at the cursor.
    const auto advanceBy = [&](std::uint32_t k) {
        current += k;
        remaining -= k;
        window.advance(k);
        assert(window.start + window.length == current);
    };

    while (remaining > 0) {
        const std::uint32_t run = measureRun(current, remaining);
        if (run >= RUN_MIN) {
            // A long run always becomes a run token, even where a longer
            // match exists.
            writeRunToken(writer, run, *current);
            advanceBy(run);
            continue;
        }
        // This is the limit handed to the search. Whatever matchLength holds afterwards is the
        // length that gets written and skipped.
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
            // Requiring run >= 4 keeps run - 1 at least 3, the shortest length writeLengthCode
            // encodes; for example, "AAAAA" becomes a literal A plus a distance-1 copy of length
            // 4.
            writeMatch(writer, 1, run - 1);
            advanceBy(run - 1);
        } else {
            writeLiteral(writer, *current);
            advanceBy(1);
        }
    }
    writeEndMarker(writer);

    assert(writer.outputLength <= capacity);
    std::memcpy(destination, scratch, writer.outputLength);
    // Zeroing the used bytes returns scratch to the state it was allocated in, so each call starts
    // as the first one did.
    std::memset(scratch, 0, writer.outputLength);
    return writer.outputLength;
}

// Creates a one-shot encoder for each call and returns 0 if its finder is not ready.
std::uint32_t encodeBlock(std::uint8_t* destination, std::uint32_t capacity,
                          const std::uint8_t* source, std::uint32_t sourceLength) {
    BlockEncoder encoder;
    if (!encoder.ready()) return 0;
    return encoder.encode(destination, capacity, source, sourceLength);
}

}  // namespace vorlex
