// The two output forms of vorlex.
//
// Both are chains of block records:
//   u16 recordSize   stream length + 2, so the continuation byte lies at offset recordSize
//   block stream     as written by encodeBlock
//   u8 continuation  1 when another record follows in the file, 0 for the last one
//
// Container form:
//   u32 bodyLength   file length - 4, patched in once everything else is written
//   u32 inputLength  the input's length in bytes
//   u32 recordCount  block records after the header, the closing block included
//   block records    one per block, all with continuation 1
//   CLOSING_BLOCK    a constant record (the stream of a one-byte block 0x00) with
//                    continuation 0; it stands for no input byte
//
// Bare form: the block records alone; the last record's continuation byte is
// turned into 0 at the end of the run. An empty input gives the single byte 0.
#pragma once

#include <array>
#include <cstdint>

#include "block_encoder.h"

namespace vorlex {

inline constexpr std::uint32_t BLOCK_SIZE = 58240;
inline constexpr std::uint32_t BLOCK_BUFFER_SIZE = 4 * BLOCK_SIZE;
inline constexpr std::array<std::uint8_t, 7> CLOSING_BLOCK = {0x06, 0x00, 0x00, 0x06,
                                                              0x00, 0x00, 0x00};
inline constexpr std::uint32_t CONTAINER_HEADER_SIZE = 12;

// The record size field must hold the longest stream of a full block.
static_assert(maxStreamLength(BLOCK_SIZE) + 2 <= 0xFFFF);
static_assert(maxStreamLength(BLOCK_SIZE) <= BLOCK_BUFFER_SIZE);

// Inputs of 2^31 bytes or more do not fit the run's 32-bit length fields.
inline constexpr std::uint64_t INPUT_LIMIT = 0x80000000u;

// Record count of the container header for an input of inputLength bytes:
// one per full block, one for a partial block, one for the closing block.
constexpr std::uint32_t containerRecordCount(std::uint32_t inputLength) {
    return inputLength / BLOCK_SIZE + (inputLength % BLOCK_SIZE != 0 ? 1 : 0) + 1;
}

}  // namespace vorlex
