#include "block_decoder.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdio>

// This file depends on nothing but the standard library, so that a fuzz target
// may compile it on its own.

namespace vorlex::test {

namespace {

// The format's numbers, restated here rather than taken from the compressor so
// that a wrong constant there shows up as a failed round trip.
constexpr std::size_t FULL_BLOCK = 58240;        // longest block, and the length of every block but the last
constexpr std::size_t CONTAINER_HEADER = 12;     // bodyLength, inputLength, recordCount
constexpr std::size_t SHORTEST_STREAM = 3;       // the end marker alone: 00 03 00
constexpr std::uint32_t SHORT_RUN_FIELD_MAX = 15;
constexpr std::uint32_t RUN_BASE = 14;
constexpr std::uint32_t LONG_LENGTH_BASE = 14;
constexpr std::uint32_t MIDDLE_LENGTH_BASE = 6;
constexpr std::uint8_t ESCAPE_END = 0x00;
constexpr std::uint8_t ESCAPE_RUN = 0x01;
// The closing record of a container: the stream of the one-byte block 0x00
// with recordSize 6 and continuation 0. It stands for no input byte.
constexpr std::array<std::uint8_t, 7> CLOSING_RECORD = {0x06, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00};

// Little-endian loads: every multi-byte field the decoder reads goes through these.
std::uint16_t loadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t loadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

std::string atOffset(std::size_t offset) { return " at offset " + std::to_string(offset); }

std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Reads a block stream's items in order. Flag bits come from 16-bit
// little-endian words, lowest bit first. The first word lies at offset 0 but
// offers only its bits 8..15, so reading starts with 8 bits left and the read
// position at 2. Every later word is fetched at the read position at the
// moment a bit is needed and the current word is used up: that is exactly
// where the writer reserved it, after the data bytes that followed the
// previous word's last bit.
class StreamReader {
public:
    // The stream holds at least the first word.
    explicit StreamReader(std::span<const std::uint8_t> stream)
        : stream_(stream), word_(loadU16(stream.data())) {
        assert(stream.size() >= 2);
    }

    bool bit(std::uint32_t& value, std::string& error) {
        if (bitsLeft_ == 0) {
            if (stream_.size() - position_ < 2) {
                return fail(error, "truncated: flag word missing" + atOffset(position_));
            }
            word_ = loadU16(stream_.data() + position_);
            position_ += 2;
            bitsLeft_ = 16;
        }
        value = (word_ >> (16 - bitsLeft_)) & 1u;
        --bitsLeft_;
        return true;
    }

    // A field of `count` bits written most significant first.
    bool bitsMsbFirst(std::uint32_t count, std::uint32_t& value, std::string& error) {
        value = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t b = 0;
            if (!bit(b, error)) return false;
            value = (value << 1) | b;
        }
        return true;
    }

    bool byte(std::uint8_t& value, const char* what, std::string& error) {
        if (position_ >= stream_.size()) {
            return fail(error, std::string("truncated: ") + what + " missing" + atOffset(position_));
        }
        value = stream_[position_++];
        return true;
    }

    // Bits of the current word that no token used; the writer leaves them 0.
    bool unusedBitsAreZero() const { return bitsLeft_ == 0 || (word_ >> (16 - bitsLeft_)) == 0; }

    std::size_t position() const { return position_; }

private:
    std::span<const std::uint8_t> stream_;
    std::uint32_t word_;
    std::uint32_t bitsLeft_ = 8;
    std::size_t position_ = 2;
};

// The length code after a match's distance: 0 1 (3), 0 0 1 (4), 0 0 0 1 (5),
// 0 0 0 0 1 + 3 bits (6..13), 0 0 0 0 0 + byte (14..269). Every code starts
// with a 0.
bool readLength(StreamReader& reader, std::uint32_t& length, std::string& error) {
    std::uint32_t zeros = 0;
    for (;;) {
        std::uint32_t b = 0;
        if (!reader.bit(b, error)) return false;
        if (b == 1) break;
        if (++zeros == 5) break;
    }
    if (zeros == 0) return fail(error, "length code starts with bit 1" + atOffset(reader.position()));
    if (zeros == 5) {
        std::uint8_t low = 0;
        if (!reader.byte(low, "length byte", error)) return false;
        length = LONG_LENGTH_BASE + low;
    } else if (zeros == 4) {
        std::uint32_t field = 0;
        if (!reader.bitsMsbFirst(3, field, error)) return false;
        length = MIDDLE_LENGTH_BASE + field;
    } else {
        length = zeros + 2;
    }
    return true;
}

// The run token after its escape byte 0x01: bit 0 + 4 bits for run - 14 up to
// 15, or bit 1 + 4 bits + byte for the 12-bit value; then the byte value.
bool readRun(StreamReader& reader, std::uint32_t& length, std::uint8_t& value, std::string& error) {
    std::uint32_t isLong = 0;
    std::uint32_t field = 0;
    if (!reader.bit(isLong, error) || !reader.bitsMsbFirst(4, field, error)) return false;
    if (isLong == 1) {
        std::uint8_t low = 0;
        if (!reader.byte(low, "run length byte", error)) return false;
        field = (field << 8) | low;
        if (field <= SHORT_RUN_FIELD_MAX) {
            return fail(error, "run length " + std::to_string(RUN_BASE + field) +
                                   " written in the long field" + atOffset(reader.position()));
        }
    }
    length = RUN_BASE + field;
    return reader.byte(value, "run value", error);
}

// Decodes one stream into `out`, whose bytes from `blockStart` on are this
// block's; matches may copy only from those.
bool decodeInto(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out,
                const std::size_t blockStart, std::string& error) {
    if (stream.size() < 2) return fail(error, "truncated: first flag word missing");
    if (stream[0] != 0) {
        return fail(error, "first byte is " + hexByte(stream[0]) +
                               ", not 0: bits 0..7 of the first flag word are never used");
    }
    StreamReader reader(stream);
    const auto produced = [&] { return out.size() - blockStart; };
    const auto fits = [&](std::size_t count) {
        if (produced() + count <= FULL_BLOCK) return true;
        return fail(error, "block decodes to more than " + std::to_string(FULL_BLOCK) + " bytes" +
                               atOffset(reader.position()));
    };

    for (;;) {
        std::uint32_t isMatch = 0;
        if (!reader.bit(isMatch, error)) return false;
        if (isMatch == 0) {
            std::uint8_t value = 0;
            if (!reader.byte(value, "literal byte", error)) return false;
            if (!fits(1)) return false;
            out.push_back(value);
            continue;
        }

        std::uint32_t isLong = 0;
        if (!reader.bit(isLong, error)) return false;
        std::uint32_t distance = 0;
        if (isLong == 0) {
            std::uint8_t low = 0;
            if (!reader.byte(low, "distance byte", error)) return false;
            if (low == 0 || low == 2) {
                return fail(error, "distance " + std::to_string(low) + atOffset(reader.position() - 1));
            }
            distance = low;
        } else {
            std::uint32_t high = 0;
            std::uint8_t low = 0;
            if (!reader.bitsMsbFirst(5, high, error)) return false;
            if (!reader.byte(low, high == 0 ? "escape byte" : "distance byte", error)) return false;
            if (high == 0) {
                // An escape: the long form with a high part no distance has.
                if (low == ESCAPE_END) {
                    if (!reader.unusedBitsAreZero()) {
                        return fail(error, "flag bits set after the end marker");
                    }
                    if (reader.position() != stream.size()) {
                        return fail(error, std::to_string(stream.size() - reader.position()) +
                                               " bytes after the end marker" +
                                               atOffset(reader.position()));
                    }
                    return true;
                }
                if (low != ESCAPE_RUN) {
                    return fail(error, "escape byte " + hexByte(low) + " is neither 0x00 nor 0x01" +
                                           atOffset(reader.position() - 1));
                }
                std::uint32_t runLength = 0;
                std::uint8_t value = 0;
                if (!readRun(reader, runLength, value, error)) return false;
                if (!fits(runLength)) return false;
                out.insert(out.end(), runLength, value);
                continue;
            }
            distance = (high << 8) | low;
        }

        std::uint32_t length = 0;
        if (!readLength(reader, length, error)) return false;
        if (distance > produced()) {
            return fail(error, "match of distance " + std::to_string(distance) + " after " +
                                   std::to_string(produced()) +
                                   " bytes copies from before the block's start" +
                                   atOffset(reader.position()));
        }
        if (!fits(length)) return false;
        // One byte at a time: with a distance shorter than the length the
        // copy repeats bytes it has just produced.
        for (std::uint32_t t = 0; t < length; ++t) {
            const std::uint8_t value = out[out.size() - distance];
            out.push_back(value);
        }
    }
}

// One record of a chain: u16 recordSize (stream length + 2), the stream, and
// the continuation byte at offset recordSize.
struct Record {
    std::size_t offset = 0;
    std::span<const std::uint8_t> whole;   // recordSize + 1 bytes
    std::span<const std::uint8_t> stream;
    std::uint8_t continuation = 0;
};

// Reads the record at `offset` and moves `offset` past it.
bool readRecord(std::span<const std::uint8_t> file, std::size_t& offset, Record& record,
                std::string& error) {
    record.offset = offset;
    if (file.size() - offset < 2) {
        return fail(error, "truncated: record size field missing" + atOffset(offset));
    }
    const std::size_t recordSize = loadU16(file.data() + offset);
    if (recordSize < 2 + SHORTEST_STREAM) {
        return fail(error, "record size " + std::to_string(recordSize) +
                               " cannot hold a block stream" + atOffset(offset));
    }
    if (file.size() - offset < recordSize + 1) {
        return fail(error, "truncated: record of size " + std::to_string(recordSize) +
                               " and its continuation byte do not fit" + atOffset(offset));
    }
    record.whole = file.subspan(offset, recordSize + 1);
    record.stream = file.subspan(offset + 2, recordSize - 2);
    record.continuation = file[offset + recordSize];
    if (record.continuation > 1) {
        return fail(error, "continuation byte " + hexByte(record.continuation) + " is neither 0 nor 1" +
                               atOffset(offset + recordSize));
    }
    offset += recordSize + 1;
    if (record.continuation == 1 && offset == file.size()) {
        return fail(error, "the file ends after a continuation byte 1" + atOffset(offset - 1));
    }
    return true;
}

// Checks the length of each decoded block as the chain goes on: every block
// holds at least one byte, and only the last may be shorter than a full one.
class BlockLengths {
public:
    bool add(std::size_t length, std::size_t recordOffset, std::string& error) {
        if (length == 0) return fail(error, "empty block in the record" + atOffset(recordOffset));
        if (previous_ != 0 && previous_ < FULL_BLOCK) {
            return fail(error, "a block of " + std::to_string(previous_) +
                                   " bytes is followed by another record" + atOffset(recordOffset));
        }
        previous_ = length;
        return true;
    }

private:
    std::size_t previous_ = 0;
};

bool decodeRecord(const Record& record, std::vector<std::uint8_t>& out, BlockLengths& lengths,
                  std::string& error) {
    const std::size_t before = out.size();
    if (!decodeInto(record.stream, out, before, error)) {
        error = "record" + atOffset(record.offset) + ": " + error;
        return false;
    }
    return lengths.add(out.size() - before, record.offset, error);
}

bool containerInto(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                   std::string& error) {
    if (file.size() < CONTAINER_HEADER) return fail(error, "truncated: container header missing");
    const std::uint32_t bodyLength = loadU32(file.data());
    const std::uint32_t inputLength = loadU32(file.data() + 4);
    const std::uint32_t recordCount = loadU32(file.data() + 8);
    if (bodyLength != file.size() - 4) {
        return fail(error, "bodyLength " + std::to_string(bodyLength) + " in a file of " +
                               std::to_string(file.size()) + " bytes");
    }

    // Records with continuation 1 hold the input's blocks; the one record
    // with continuation 0 is the closing block and ends the file.
    const std::size_t start = out.size();
    std::size_t offset = CONTAINER_HEADER;
    std::uint64_t records = 0;
    BlockLengths lengths;
    for (;;) {
        Record record;
        if (!readRecord(file, offset, record, error)) return false;
        ++records;
        if (record.continuation == 0) {
            if (!std::equal(record.whole.begin(), record.whole.end(), CLOSING_RECORD.begin(),
                            CLOSING_RECORD.end())) {
                return fail(error, "the record with continuation 0 is not the closing block" +
                                       atOffset(record.offset));
            }
            break;
        }
        if (!decodeRecord(record, out, lengths, error)) return false;
    }
    if (offset != file.size()) {
        return fail(error, std::to_string(file.size() - offset) +
                               " bytes after the closing block" + atOffset(offset));
    }
    if (records != recordCount) {
        return fail(error, "recordCount " + std::to_string(recordCount) + " but the file holds " +
                               std::to_string(records) + " records");
    }
    if (out.size() - start != inputLength) {
        return fail(error, "inputLength " + std::to_string(inputLength) + " but the blocks hold " +
                               std::to_string(out.size() - start) + " bytes");
    }
    return true;
}

bool bareChainInto(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                   std::string& error) {
    if (file.empty()) return fail(error, "truncated: empty file");
    // An empty input leaves no record whose continuation byte could be
    // turned to 0, so its chain is that one byte alone.
    if (file.size() == 1 && file[0] == 0) return true;

    std::size_t offset = 0;
    BlockLengths lengths;
    for (;;) {
        Record record;
        if (!readRecord(file, offset, record, error)) return false;
        if (!decodeRecord(record, out, lengths, error)) return false;
        if (record.continuation == 0) break;
    }
    if (offset != file.size()) {
        return fail(error, std::to_string(file.size() - offset) +
                               " bytes after the last record" + atOffset(offset));
    }
    return true;
}

// Runs one of the decoders and leaves `out` as it was when it fails.
template <typename Decode>
bool appendOrRestore(Decode decode, std::span<const std::uint8_t> input,
                     std::vector<std::uint8_t>& out, std::string& error) {
    const std::size_t before = out.size();
    if (decode(input, out, error)) return true;
    out.resize(before);
    return false;
}

}  // namespace

bool decodeBlockStream(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out,
                       std::string& error) {
    const std::size_t blockStart = out.size();
    return appendOrRestore(
        [blockStart](std::span<const std::uint8_t> s, std::vector<std::uint8_t>& o, std::string& e) {
            return decodeInto(s, o, blockStart, e);
        },
        stream, out, error);
}

bool decodeContainer(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                     std::string& error) {
    return appendOrRestore(containerInto, file, out, error);
}

bool decodeBareChain(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                     std::string& error) {
    return appendOrRestore(bareChainInto, file, out, error);
}

}  // namespace vorlex::test
