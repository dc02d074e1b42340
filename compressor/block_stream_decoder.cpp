/*
 * Decodes one block stream into a caller-given buffer, or records the first format error with its
 * byte offset. A flag bit picks a literal or a match; a second bit picks a one-byte distance or a
 * 13-bit long one, and a long distance with high part 0 is an escape for the end marker or a run
 * token. Flag bits come from 16-bit little-endian words placed between data bytes and read only
 * when the previous word is used up. The first word's low byte must be 0. Success needs an end
 * marker that ends the stream exactly; unusual valid encodings can be counted.
 */
#include "block_stream_decoder.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "container_format.h"

namespace vorlex {

namespace {

constexpr std::uint32_t RUN_BASE = 14;
constexpr std::uint32_t SHORT_RUN_FIELD_MAX = 15;
constexpr std::uint32_t LONG_LENGTH_BASE = 14;
constexpr std::uint32_t MIDDLE_LENGTH_BASE = 6;
constexpr std::uint8_t ESCAPE_END = 0x00;
constexpr std::uint8_t ESCAPE_RUN = 0x01;

std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Reads a block stream's items in order and decodes them into the block.
// Flag bits are kept in `word_` shifted so that the next bit is bit 0;
// `bitsLeft_` counts how many of its bits are still unread.
class StreamDecoder {
public:
    StreamDecoder(std::span<const std::uint8_t> stream, std::span<std::uint8_t> block,
                  UnusualTokens* unusual)
        : data_(stream.data()), size_(stream.size()), block_(block.data()), capacity_(block.size()),
          unusual_(unusual) {}

    bool run(std::size_t& blockLength, DecodeError& error);

private:
    // Failures are rare: everything that builds a message stays out of line.
    [[gnu::noinline, gnu::cold]] bool fail(std::size_t offset, std::string reason) {
        error_->offset = offset;
        error_->reason = std::move(reason);
        return false;
    }

    [[gnu::noinline, gnu::cold]] bool missing(const char* what, std::size_t offset) {
        return fail(offset, std::string("truncated: ") + what + " missing");
    }

    [[gnu::noinline, gnu::cold]] bool tooLong() {
        return fail(position_, "block decodes to more than " + std::to_string(capacity_) + " bytes");
    }

    bool bit(std::uint32_t& value) {
        if (bitsLeft_ == 0) {
            // position_ never passes size_, because this refill and byte both check before
            // advancing, so the subtraction cannot wrap.
            if (size_ - position_ < 2) return missing("flag word", position_);
            // Flag words are little-endian, and their bit 0 is read first.
            word_ = static_cast<std::uint32_t>(data_[position_]) |
                    (static_cast<std::uint32_t>(data_[position_ + 1]) << 8);
            position_ += 2;
            bitsLeft_ = 16;
        }
        value = word_ & 1u;
        word_ >>= 1;
        --bitsLeft_;
        return true;
    }

    // A field of `count` bits written most significant first.
    bool bitsMsbFirst(std::uint32_t count, std::uint32_t& value) {
        value = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t b = 0;
            if (!bit(b)) return false;
            value = (value << 1) | b;
        }
        return true;
    }

    bool byte(std::uint8_t& value, const char* what) {
        if (position_ >= size_) return missing(what, position_);
        value = data_[position_++];
        return true;
    }

    bool readLength(std::uint32_t& length);
    bool readRun(std::uint32_t& length, std::uint8_t& value);
    bool copy(std::uint32_t distance, std::uint32_t length);

    const std::uint8_t* const data_;
    const std::size_t size_;
    std::uint8_t* const block_;
    const std::size_t capacity_;
    UnusualTokens* const unusual_;
    DecodeError* error_ = nullptr;
    // Position 2 with 8 bits left matches run, which loads only the first word's high byte because
    // its low byte must be 0.
    std::size_t position_ = 2;
    std::size_t produced_ = 0;
    std::uint32_t word_ = 0;
    std::uint32_t bitsLeft_ = 8;
};

// The length code after a match's distance. Every code starts with a 0; the
// number of zeros before the first 1 (or five zeros) picks the form.
bool StreamDecoder::readLength(std::uint32_t& length) {
    std::uint32_t zeros = 0;
    for (;;) {
        std::uint32_t b = 0;
        if (!bit(b)) return false;
        if (b == 1) break;
        // Five zeros end the scan without waiting for a 1.
        if (++zeros == 5) break;
    }
    if (zeros == 0) return fail(position_, "length code starts with bit 1");
    if (zeros == 5) {
        std::uint8_t low = 0;
        if (!byte(low, "length byte")) return false;
        length = LONG_LENGTH_BASE + low;
    } else if (zeros == 4) {
        std::uint32_t field = 0;
        if (!bitsMsbFirst(3, field)) return false;
        length = MIDDLE_LENGTH_BASE + field;
    } else {
        // One to three zeros give lengths 3 to 5.
        length = zeros + 2;
    }
    return true;
}

// The run token after its escape byte 0x01.
bool StreamDecoder::readRun(std::uint32_t& length, std::uint8_t& value) {
    std::uint32_t isLong = 0;
    std::uint32_t field = 0;
    if (!bit(isLong) || !bitsMsbFirst(4, field)) return false;
    if (isLong == 1) {
        std::uint8_t low = 0;
        if (!byte(low, "run length byte")) return false;
        field = (field << 8) | low;
        // A long field of 15 or less would fit the short form, so it is valid but counted.
        if (field <= SHORT_RUN_FIELD_MAX && unusual_ != nullptr) ++unusual_->shortRunInLongField;
    }
    // A short field of 5 gives 19. A long field with high part 2 and byte 0x10 is 0x210 = 528,
    // giving 542.
    length = RUN_BASE + field;
    return byte(value, "run value");
}

// A match copies its bytes one at a time, each from `distance` positions
// before it, so with a distance shorter than the length the later bytes
// repeat what the same match has just produced.
bool StreamDecoder::copy(std::uint32_t distance, std::uint32_t length) {
    // Only produced_ bytes lie before the copy point, so a larger distance would reach before the
    // block's start.
    if (distance > produced_) {
        return fail(position_, "match of distance " + std::to_string(distance) + " after " +
                                   std::to_string(produced_) +
                                   " bytes copies from before the block's start");
    }
    // produced_ never exceeds capacity_, so this difference cannot wrap.
    if (length > capacity_ - produced_) return tooLong();
    std::uint8_t* const to = block_ + produced_;
    const std::uint8_t* const from = to - distance;
    // Source and target do not overlap when the distance is at least the length.
    if (distance >= length) {
        std::memcpy(to, from, length);
    } else if (distance == 1) {
        std::memset(to, *from, length);
    } else {
        if (unusual_ != nullptr) ++unusual_->overlappingCopies;
        // Whole periods of `distance` bytes: each piece reads only bytes
        // that are already in place.
        for (std::uint32_t done = 0; done < length;) {
            // Distance 3 with length 8 copies pieces of 3, 3 and 2 bytes. Each piece reads bytes
            // from distance back that have already been written.
            const std::uint32_t piece = std::min(distance, length - done);
            std::memcpy(to + done, from + done, piece);
            done += piece;
        }
    }
    produced_ += length;
    return true;
}

bool StreamDecoder::run(std::size_t& blockLength, DecodeError& error) {
    error_ = &error;
    if (size_ < 2) return missing("first flag word", 0);
    if (data_[0] != 0) {
        return fail(0, "first byte is " + hexByte(data_[0]) +
                           ", not 0: bits 0..7 of the first flag word are never used");
    }
    word_ = data_[1];

    for (;;) {
        std::uint32_t isMatch = 0;
        if (!bit(isMatch)) return false;
        if (isMatch == 0) {
            std::uint8_t value = 0;
            if (!byte(value, "literal byte")) return false;
            // Checked before the write, so a full block rejects one more literal.
            if (produced_ == capacity_) return tooLong();
            block_[produced_++] = value;
            continue;
        }

        std::uint32_t isLong = 0;
        if (!bit(isLong)) return false;
        std::uint32_t distance = 0;
        if (isLong == 0) {
            std::uint8_t low = 0;
            if (!byte(low, "distance byte")) return false;
            // Here the offset points back at the zero byte itself.
            if (low == 0) return fail(position_ - 1, "distance 0");
            if (low == 2 && unusual_ != nullptr) ++unusual_->shortDistanceTwo;
            distance = low;
        } else {
            std::uint32_t high = 0;
            std::uint8_t low = 0;
            if (!bitsMsbFirst(5, high)) return false;
            // With high part 0 this byte is an escape rather than a distance, and the error label
            // reflects that.
            if (!byte(low, high == 0 ? "escape byte" : "distance byte")) return false;
            if (high == 0) {
                // An escape: the long form with a high part no distance has.
                if (low == ESCAPE_END) {
                    // word_ holds only the unread bits of the current flag word, so any bit still
                    // set means the padding after the marker is not zero.
                    if (word_ != 0) return fail(position_, "flag bits set after the end marker");
                    // The end marker must end the stream exactly.
                    if (position_ != size_) {
                        return fail(position_, std::to_string(size_ - position_) +
                                                   " bytes after the end marker");
                    }
                    blockLength = produced_;
                    return true;
                }
                if (low != ESCAPE_RUN) {
                    return fail(position_ - 1,
                                "escape byte " + hexByte(low) + " is neither 0x00 nor 0x01");
                }
                std::uint32_t runLength = 0;
                std::uint8_t value = 0;
                if (!readRun(runLength, value)) return false;
                if (runLength > capacity_ - produced_) return tooLong();
                std::memset(block_ + produced_, value, runLength);
                produced_ += runLength;
                continue;
            }
            // high is 1 to 31 here, so long distances range from 256 to 8191; high 3 with low 0xE8
            // gives 1000.
            distance = (high << 8) | low;
        }

        std::uint32_t length = 0;
        if (!readLength(length)) return false;
        if (!copy(distance, length)) return false;
    }
}

}  // namespace

// Produces text such as "offset 17: distance 0".
std::string describe(const DecodeError& error) {
    return "offset " + std::to_string(error.offset) + ": " + error.reason;
}

bool decodeBlockStream(std::span<const std::uint8_t> stream, std::span<std::uint8_t> block,
                       std::size_t& blockLength, DecodeError& error, UnusualTokens* unusual) {
    return StreamDecoder(stream, block, unusual).run(blockLength, error);
}

// Grows out by BLOCK_SIZE and decodes into the new tail. It then trims to the decoded length, or
// back to the old size on failure, so no partial block is left behind.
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
