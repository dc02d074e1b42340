#include "block_stream_decoder.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "container_format.h"

namespace vorlex {

std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

namespace {

constexpr std::uint32_t RUN_BASE = 14;
constexpr std::uint32_t SHORT_RUN_FIELD_MAX = 15;
constexpr std::uint32_t LONG_LENGTH_BASE = 14;
constexpr std::uint32_t MIDDLE_LENGTH_BASE = 6;
constexpr std::uint8_t ESCAPE_END = 0x00;
constexpr std::uint8_t ESCAPE_RUN = 0x01;

// Failures are rare: everything that builds a message stays out of line.
[[gnu::noinline, gnu::cold]] bool fail(DecodeError& error, std::size_t offset, std::string reason) {
    error.offset = offset;
    error.reason = std::move(reason);
    return false;
}

[[gnu::noinline, gnu::cold]] bool missing(DecodeError& error, const char* what, std::size_t offset) {
    return fail(error, offset, std::string("truncated: ") + what + " missing");
}

[[gnu::noinline, gnu::cold]] bool tooLong(DecodeError& error, std::size_t offset, std::size_t capacity) {
    return fail(error, offset, "block decodes to more than " + std::to_string(capacity) + " bytes");
}

[[gnu::noinline, gnu::cold]] bool copiesFromBefore(DecodeError& error, std::size_t offset,
                                                   std::uint32_t distance, std::size_t produced) {
    return fail(error, offset, "match of distance " + std::to_string(distance) + " after " +
                                   std::to_string(produced) + " bytes copies from before the block's start");
}

constexpr std::uint32_t WORD_MARKER = 0x10000;
// Copies go in fixed-size pieces, which may write past the copy's end while
// the block has room for that; later tokens overwrite those bytes.
constexpr std::size_t PIECE = 8;
constexpr std::size_t LITERAL_BATCH = 16;

// The length code read from the next 8 flag bits (next bit lowest):
//   .......1  no code starts with 1            bits 0
//   ......10  3                                bits 2
//   .....100  4                                bits 3
//   ....1000  5                                bits 4
//   xxx10000  6 + the 3 bits x, first one high bits 8
//   ...00000  14 + the byte that follows       bits 5, length 0
struct LengthCode {
    std::uint8_t bits;
    std::uint8_t length;
};

constexpr std::array<LengthCode, 256> LENGTH_CODES = [] {
    std::array<LengthCode, 256> table{};
    for (std::uint32_t v = 0; v < 256; ++v) {
        if ((v & 1u) != 0) {
            table[v] = {0, 0};
        } else if ((v & 0x1Fu) == 0) {
            table[v] = {5, 0};
        } else {
            const auto zeros = static_cast<std::uint32_t>(__builtin_ctz(v));
            if (zeros < 4) {
                table[v] = {static_cast<std::uint8_t>(zeros + 1), static_cast<std::uint8_t>(zeros + 2)};
            } else {
                const std::uint32_t field = ((v >> 5) & 1u) << 2 | ((v >> 6) & 1u) << 1 | ((v >> 7) & 1u);
                table[v] = {8, static_cast<std::uint8_t>(MIDDLE_LENGTH_BASE + field)};
            }
        }
    }
    return table;
}();

// The flag bits of an ordinary match after its first 1 flag, from the next
// 14 bits: the form bit, for the long form the 5-bit high part of the
// distance, then the length code. `bits` is 0 for what the table leaves to
// the step-by-step path: an escape (long form, high part 0) and a length
// code that starts with 1.
struct MatchHeader {
    std::uint8_t bits;
    std::uint8_t high;
    std::uint8_t length;  // 0: a length byte follows the distance byte
};

constexpr std::uint8_t reversed5(std::uint32_t v) {
    std::uint32_t reversed = 0;
    for (std::uint32_t b = 0; b < 5; ++b) reversed |= ((v >> b) & 1u) << (4 - b);
    return static_cast<std::uint8_t>(reversed);
}

constexpr std::array<MatchHeader, 1u << 14> MATCH_HEADERS = [] {
    std::array<MatchHeader, 1u << 14> table{};
    for (std::uint32_t v = 0; v < table.size(); ++v) {
        const bool isLong = (v & 1u) != 0;
        const std::uint8_t high = isLong ? reversed5(v >> 1) : 0;
        const std::uint32_t flagBits = isLong ? 6 : 1;
        const LengthCode code = LENGTH_CODES[(v >> flagBits) & 0xFFu];
        if ((isLong && high == 0) || code.bits == 0) continue;
        table[v] = {static_cast<std::uint8_t>(flagBits + code.bits), high, code.length};
    }
    return table;
}();

// REVERSED_5_BITS[v] is v's five low bits in reverse order.
constexpr std::array<std::uint8_t, 32> REVERSED_5_BITS = [] {
    std::array<std::uint8_t, 32> table{};
    for (std::uint32_t v = 0; v < 32; ++v) {
        std::uint32_t reversed = 0;
        for (std::uint32_t b = 0; b < 5; ++b) reversed |= ((v >> b) & 1u) << (4 - b);
        table[v] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}();

// The read state of a stream between tokens. The unread flag bits of the
// current word sit in the low bits of `word`, next bit first, with one marker
// bit set just above them: `word` is 1 when the word is used up, and the
// number of zero bits below the lowest set bit is the number of literals that
// follow before the next 1 flag (or the end of the word).
//
// The hot loop keeps this state in local variables that never have their
// address taken: the block's bytes may alias anything, so state kept in
// memory would be reloaded after every store. Rare paths get the state by
// value and hand it back in their result.
struct Cursor {
    std::size_t position;
    std::uint32_t word;
};

// Loads the next flag word from the read position when the current one is
// used up: that is exactly where the writer reserved it.
[[gnu::always_inline]] inline bool refill(const std::uint8_t* data, std::size_t size, std::size_t& position,
                                          std::uint32_t& word, DecodeError& error) {
    if (word != 1) return true;
    if (size - position < 2) return missing(error, "flag word", position);
    word = (static_cast<std::uint32_t>(data[position]) | (static_cast<std::uint32_t>(data[position + 1]) << 8)) |
           WORD_MARKER;
    position += 2;
    return true;
}

// Appends the next flag word to the bits left in `word`. Only for bits that
// follow one another with no data byte between them, and only when more of
// them are needed than the word holds: the next word is then fetched at the
// read position as the writer's rule says, just a little early. The word
// holds fewer than 16 real bits here, so both fit below the marker.
[[gnu::always_inline]] inline void extend(const std::uint8_t* data, std::size_t& position, std::uint32_t& word) {
    const auto bits = static_cast<std::uint32_t>(31 - __builtin_clz(word));
    const std::uint32_t next =
        static_cast<std::uint32_t>(data[position]) | (static_cast<std::uint32_t>(data[position + 1]) << 8);
    word = (word & ((1u << bits) - 1)) | (next << bits) | (1u << (bits + 16));
    position += 2;
}

struct FieldResult {
    bool ok;
    Cursor cursor;
    std::uint32_t value;
};

// A field of `count` bits (at most 5) written most significant first, bit by
// bit across a word boundary.
[[gnu::noinline]] FieldResult slowField(const std::uint8_t* data, std::size_t size, Cursor cursor,
                                        std::uint32_t count, DecodeError& error) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!refill(data, size, cursor.position, cursor.word, error)) return {false, cursor, 0};
        value = (value << 1) | (cursor.word & 1u);
        cursor.word >>= 1;
    }
    return {true, cursor, value};
}

// The same when the word holds them all: read at once, reversed by a table.
[[gnu::always_inline]] inline bool field(const std::uint8_t* data, std::size_t size, std::size_t& position,
                                         std::uint32_t& word, std::uint32_t count, std::uint32_t& value,
                                         DecodeError& error) {
    if ((word >> count) == 0 && size - position >= 2) extend(data, position, word);
    if ((word >> count) != 0) {
        value = REVERSED_5_BITS[word & 31u] >> (5 - count);
        word >>= count;
        return true;
    }
    const FieldResult result = slowField(data, size, {position, word}, count, error);
    position = result.cursor.position;
    word = result.cursor.word;
    value = result.value;
    return result.ok;
}

// The length code bit by bit, across a word boundary. Every code starts with
// a 0; the number of zeros before the first 1 (or five zeros) picks the form.
[[gnu::noinline]] FieldResult slowLength(const std::uint8_t* data, std::size_t size, Cursor cursor,
                                         DecodeError& error) {
    std::uint32_t zeros = 0;
    for (;;) {
        if (!refill(data, size, cursor.position, cursor.word, error)) return {false, cursor, 0};
        const std::uint32_t b = cursor.word & 1u;
        cursor.word >>= 1;
        if (b == 1) break;
        if (++zeros == 5) break;
    }
    if (zeros == 0) return {fail(error, cursor.position, "length code starts with bit 1"), cursor, 0};
    if (zeros == 5) {
        if (cursor.position >= size) return {missing(error, "length byte", cursor.position), cursor, 0};
        const std::uint32_t low = data[cursor.position];
        ++cursor.position;
        return {true, cursor, LONG_LENGTH_BASE + low};
    }
    if (zeros == 4) {
        const FieldResult low = slowField(data, size, cursor, 3, error);
        return {low.ok, low.cursor, MIDDLE_LENGTH_BASE + low.value};
    }
    return {true, cursor, zeros + 2};
}

// Reads a block stream's items in order and decodes them into the block.
bool decodeStream(const std::uint8_t* const data, const std::size_t size, std::uint8_t* const block,
                  const std::size_t capacity, std::size_t& blockLength, DecodeError& error,
                  UnusualTokens& unusual) {
    if (size < 2) return missing(error, "first flag word", 0);
    if (data[0] != 0) {
        return fail(error, 0, "first byte is " + hexByte(data[0]) +
                                  ", not 0: bits 0..7 of the first flag word are never used");
    }
    std::size_t position = 2;
    std::size_t produced = 0;
    // The first word offers only its bits 8..15.
    std::uint32_t word = data[1] | 0x100u;

    for (;;) {
        if (!refill(data, size, position, word, error)) return false;

        // Literal flags up to the next 1 flag, or to the end of the word.
        // Literals are the commonest token: they are copied in such batches
        // rather than one flag at a time, and the copy is made whether the
        // batch is empty or not, which is cheaper than deciding.
        const auto literalFlags = static_cast<std::uint32_t>(__builtin_ctz(word));
        word >>= literalFlags;
        if (size - position >= LITERAL_BATCH && capacity - produced >= LITERAL_BATCH) {
            // At most 16 literals: one fixed copy, of which the bytes past
            // them are overwritten later.
            std::memcpy(block + produced, data + position, LITERAL_BATCH);
            position += literalFlags;
            produced += literalFlags;
        } else {
            for (std::uint32_t i = 0; i < literalFlags; ++i) {
                if (position >= size) return missing(error, "literal byte", position);
                if (produced == capacity) return tooLong(error, position, capacity);
                block[produced++] = data[position++];
            }
        }
        if (word == 1) continue;
        word >>= 1;  // the 1 flag of a match or an escape

        if (!refill(data, size, position, word, error)) return false;
        // An ordinary match whose flag bits (the form bit, a long
        // distance's high part and the length code) all lie in this word is
        // read with one table look-up; its data bytes then simply follow in
        // order. Everything else takes the step-by-step path below.
        std::uint32_t distance = 0;
        std::uint32_t length = 0;
        const MatchHeader header = MATCH_HEADERS[word & (MATCH_HEADERS.size() - 1)];
        if (header.bits != 0 && (word >> header.bits) != 0 && size - position >= 2) {
            word >>= header.bits;
            distance = (static_cast<std::uint32_t>(header.high) << 8) | data[position++];
            if (distance == 0) return fail(error, position - 1, "distance 0");
            if (distance == 2) ++unusual.shortDistanceTwo;
            length = header.length != 0 ? header.length : LONG_LENGTH_BASE + data[position++];
        } else {
            const std::uint32_t isLong = word & 1u;
            word >>= 1;
            if (isLong == 0) {
                if (position >= size) return missing(error, "distance byte", position);
                distance = data[position++];
                if (distance == 0) return fail(error, position - 1, "distance 0");
                if (distance == 2) ++unusual.shortDistanceTwo;
            } else {
                std::uint32_t high = 0;
                if (!field(data, size, position, word, 5, high, error)) return false;
                if (position >= size) return missing(error, high == 0 ? "escape byte" : "distance byte", position);
                const std::uint8_t low = data[position++];
                if (high == 0) {
                    // An escape: the long form with a high part no distance has.
                    if (low == ESCAPE_END) {
                        // Only the marker may be left: unused flag bits are 0.
                        if ((word & (word - 1)) != 0) return fail(error, position, "flag bits set after the end marker");
                        if (position != size) {
                            return fail(error, position, std::to_string(size - position) + " bytes after the end marker");
                        }
                        blockLength = produced;
                        return true;
                    }
                    if (low != ESCAPE_RUN) {
                        return fail(error, position - 1, "escape byte " + hexByte(low) + " is neither 0x00 nor 0x01");
                    }
                    // The run length field: 0 + 4 bits, or 1 + 4 bits + a byte.
                    std::uint32_t runField = 0;
                    if (!field(data, size, position, word, 5, runField, error)) return false;
                    if ((runField & 0x10u) != 0) {
                        if (position >= size) return missing(error, "run length byte", position);
                        runField = ((runField & 0x0Fu) << 8) | data[position++];
                        if (runField <= SHORT_RUN_FIELD_MAX) ++unusual.shortRunInLongField;
                    }
                    const std::uint32_t runLength = RUN_BASE + runField;
                    if (position >= size) return missing(error, "run value", position);
                    const std::uint8_t value = data[position++];
                    if (runLength > capacity - produced) return tooLong(error, position, capacity);
                    std::memset(block + produced, value, runLength);
                    produced += runLength;
                    continue;
                }
                distance = (high << 8) | low;
            }

            // The length code. Its bits follow one another with no data byte
            // between them, so a table reads it at once from the next 8 bits.
            // When the code reaches past the word (the table then reads the
            // marker as one of its bits, and the code it gives needs more bits
            // than there are), the next word is joined on first.
            if (!refill(data, size, position, word, error)) return false;
            LengthCode code = LENGTH_CODES[word & 0xFFu];
            if (code.bits == 0) return fail(error, position, "length code starts with bit 1");
            if ((word >> code.bits) == 0 && size - position >= 2) {
                extend(data, position, word);
                code = LENGTH_CODES[word & 0xFFu];
            }
            if ((word >> code.bits) != 0) {
                word >>= code.bits;
                if (code.length != 0) {
                    length = code.length;
                } else {
                    if (position >= size) return missing(error, "length byte", position);
                    length = LONG_LENGTH_BASE + data[position++];
                }
            } else {
                const FieldResult result = slowLength(data, size, {position, word}, error);
                if (!result.ok) return false;
                position = result.cursor.position;
                word = result.cursor.word;
                length = result.value;
            }
        }

        // A match copies its bytes one at a time, each from `distance`
        // positions before it, so with a distance shorter than the length the
        // later bytes repeat what the same match has just produced.
        if (distance > produced) return copiesFromBefore(error, position, distance, produced);
        if (length > capacity - produced) return tooLong(error, position, capacity);
        if (distance < length && distance > 1) ++unusual.overlappingCopies;
        std::uint8_t* const to = block + produced;
        const std::uint8_t* const from = to - distance;
        if (distance >= PIECE && capacity - produced >= length + 2 * PIECE) {
            // Each piece reads bytes at least PIECE before the ones it
            // writes, all of them in place, also when the copy overlaps
            // itself. Most matches are short: two pieces cover them.
            std::memcpy(to, from, PIECE);
            std::memcpy(to + PIECE, from + PIECE, PIECE);
            for (std::uint32_t done = 2 * PIECE; done < length; done += PIECE) {
                std::memcpy(to + done, from + done, PIECE);
            }
        } else if (distance == 1) {
            std::memset(to, *from, length);
        } else {
            // Whole periods of `distance` bytes: each piece reads only bytes
            // that are already in place.
            for (std::uint32_t done = 0; done < length;) {
                const std::uint32_t piece = std::min(distance, length - done);
                std::memcpy(to + done, from + done, piece);
                done += piece;
            }
        }
        produced += length;
    }
}

}  // namespace

std::string describe(const DecodeError& error) {
    return "offset " + std::to_string(error.offset) + ": " + error.reason;
}

bool decodeBlockStream(std::span<const std::uint8_t> stream, std::span<std::uint8_t> block,
                       std::size_t& blockLength, DecodeError& error, UnusualTokens* unusual) {
    UnusualTokens seen;
    const bool ok = decodeStream(stream.data(), stream.size(), block.data(), block.size(), blockLength,
                                 error, seen);
    if (ok && unusual != nullptr) {
        unusual->shortDistanceTwo += seen.shortDistanceTwo;
        unusual->shortRunInLongField += seen.shortRunInLongField;
        unusual->overlappingCopies += seen.overlappingCopies;
    }
    return ok;
}

bool decodeBlockStream(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out,
                       DecodeError& error, UnusualTokens* unusual) {
    const std::size_t before = out.size();
    out.resize(before + BLOCK_SIZE);
    std::size_t length = 0;
    const bool ok = decodeBlockStream(stream, std::span(out).subspan(before), length, error, unusual);
    out.resize(ok ? before + length : before);
    return ok;
}

}  // namespace vorlex
