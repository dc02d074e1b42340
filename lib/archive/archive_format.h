// The two files of an archive.
//
// Data file: a 16-byte header (DATA_MAGIC, the entry count at offset 8 whose
// upper two bytes stay 0, a reserved u32), then the slot table of
// SLOT_CAPACITY u32 slots at offsets 16 to 80003, two reserved zero bytes,
// and from offset 80006 on the stored files, each after a gap of zeros that
// makes it start on a 16-byte boundary. A slot holds 0 while free and the
// offset of one data area once used. Slots are filled strictly in order, so
// the used ones form an unbroken run from slot 0 and the first 0 is the free
// slot; a used slot is never 0 because every data area lies past the table.
//
// Directory file: a 16-byte header (DIR_MAGIC, the entry count at offset 8, a
// reserved u32), then one DIR_ENTRY_SIZE entry per append, in order.
//
// An archive only grows: an append adds one directory entry and, when it
// stores data, one gap and data area and fills one slot. Only the two entry
// counts are ever rewritten in place, and the reserved header fields are
// written only when a file is created. Every integer is u32 little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "archive_io.h"

namespace datappend {

inline constexpr std::array<std::uint8_t, 8> DATA_MAGIC{0x4C, 0x42, 0x20, 0x44, 0x41, 0x54, 0x1A, 0x00};
inline constexpr std::array<std::uint8_t, 8> DIR_MAGIC{0x4C, 0x42, 0x20, 0x44, 0x49, 0x52, 0x1A, 0x00};
inline constexpr std::uint32_t HEADER_SIZE = 16;
inline constexpr std::uint32_t ENTRY_COUNT_OFFSET = 8;
inline constexpr std::uint32_t DIR_ENTRY_SIZE = 36;
inline constexpr std::uint32_t ENTRY_NAME_SIZE = 12;
inline constexpr std::uint32_t SLOT_CAPACITY = 19997;
inline constexpr std::uint32_t SLOT_SIZE = 4;
inline constexpr std::uint32_t SLOT_TABLE_OFFSET = HEADER_SIZE;
// One past the last slot byte; the two reserved bytes 80004 and 80005 follow.
inline constexpr std::uint32_t SLOT_TABLE_END = SLOT_TABLE_OFFSET + SLOT_SIZE * SLOT_CAPACITY;
inline constexpr std::uint32_t DATA_FILE_INITIAL_SIZE = 80006;
// Data areas start on multiples of this, after a gap of at least 81 zeros.
inline constexpr std::uint32_t DATA_ALIGNMENT = 16;
inline constexpr std::uint32_t GAP_BASE = 96;
// Offsets and sizes are u32: no data area may end beyond this.
inline constexpr std::uint64_t LARGEST_OFFSET = 0xFFFFFFFF;
inline constexpr std::int32_t NO_FREE_SLOT = -1;

struct DirectoryEntry {
    std::string_view name;    // only the first ENTRY_NAME_SIZE bytes are stored
    std::uint32_t size;       // bytes stored for this entry
    std::uint32_t dataOffset; // where its data area starts in the data file
};

// Writes the contents of a new data file (DATA_MAGIC, then zeros up to
// DATA_FILE_INITIAL_SIZE bytes) to an empty file. 0 or an errno value.
int createDataFile(const ArchiveFile& dataFile);

// Writes the contents of a new directory file (DIR_MAGIC and 8 zero bytes).
int createDirectoryFile(const ArchiveFile& directoryFile);

// The offset of the free slot, the first slot that holds 0, given the data
// file's first SLOT_TABLE_END bytes; NO_FREE_SLOT when all SLOT_CAPACITY slots
// are used. The search ends with the table: the two reserved bytes after it
// and the data areas are never taken for slots.
std::int32_t findFreeSlot(std::span<const std::uint8_t, SLOT_TABLE_END> dataFileStart);

// Whole entries in a directory file of this length: (length - 16) / 36, and 0
// for any length below 52. Counted as the stored count is: an unsigned u32.
std::uint32_t countEntries(std::uint64_t directoryLength);

// The directory's count after one more append: entries + 1, or the stored
// count when that is larger. A stored count never goes down, and it is never
// below the number of entries after the append.
std::uint32_t newEntryCount(std::uint32_t storedCount, std::uint32_t entries);

// Zeros written before a data area when the data file is dataLength bytes
// long: 96 - (dataLength mod 16), from 81 to 96, so the area starts on a
// multiple of 16 (after 96 zeros, not 0, when the length already is one).
std::uint32_t gapLength(std::uint64_t dataLength);

// The 36 bytes of an entry: the name's first 12 bytes padded with spaces (no
// terminating zero; a 12-byte name fills the field), 4 zeros, size, 12 zeros,
// dataOffset.
std::array<std::uint8_t, DIR_ENTRY_SIZE> encodeDirectoryEntry(const DirectoryEntry& entry);

// Writes the encoded entry at offset `end`, the directory file's length.
int writeDirectoryEntry(const ArchiveFile& directoryFile, std::uint64_t end, const DirectoryEntry& entry);

}  // namespace datappend
