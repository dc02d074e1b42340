#include "archive_format.h"

#include <algorithm>
#include <vector>

#include "little_endian.h"

namespace datappend {

int createDataFile(const ArchiveFile& dataFile) {
    std::vector<std::uint8_t> contents(DATA_FILE_INITIAL_SIZE, 0);
    std::copy(DATA_MAGIC.begin(), DATA_MAGIC.end(), contents.begin());
    return dataFile.writeAt(0, contents);
}

int createDirectoryFile(const ArchiveFile& directoryFile) {
    std::array<std::uint8_t, HEADER_SIZE> contents{};
    std::copy(DIR_MAGIC.begin(), DIR_MAGIC.end(), contents.begin());
    return directoryFile.writeAt(0, contents);
}

std::int32_t findFreeSlot(std::span<const std::uint8_t, SLOT_TABLE_END> dataFileStart) {
    for (std::uint32_t offset = SLOT_TABLE_OFFSET; offset < SLOT_TABLE_END; offset += SLOT_SIZE) {
        if (loadU32(dataFileStart.data() + offset) == 0) return static_cast<std::int32_t>(offset);
    }
    return NO_FREE_SLOT;
}

std::uint32_t countEntries(std::uint64_t directoryLength) {
    if (directoryLength < HEADER_SIZE) return 0;
    return static_cast<std::uint32_t>((directoryLength - HEADER_SIZE) / DIR_ENTRY_SIZE);
}

std::uint32_t newEntryCount(std::uint32_t storedCount, std::uint32_t entries) {
    // entries + 1 wraps to 0 only for a directory file of some 154 GB; the
    // count is a u32 and follows u32 arithmetic there as everywhere.
    return entries >= storedCount ? entries + 1 : storedCount;
}

std::uint32_t gapLength(std::uint64_t dataLength) {
    return GAP_BASE - static_cast<std::uint32_t>(dataLength % DATA_ALIGNMENT);
}

std::array<std::uint8_t, DIR_ENTRY_SIZE> encodeDirectoryEntry(const DirectoryEntry& entry) {
    std::array<std::uint8_t, DIR_ENTRY_SIZE> bytes{};
    const std::string_view name = entry.name.substr(0, ENTRY_NAME_SIZE);
    std::fill_n(bytes.begin(), ENTRY_NAME_SIZE, static_cast<std::uint8_t>(' '));
    std::copy(name.begin(), name.end(), bytes.begin());
    storeU32(bytes.data() + 16, entry.size);
    storeU32(bytes.data() + 32, entry.dataOffset);
    return bytes;
}

int writeDirectoryEntry(const ArchiveFile& directoryFile, std::uint64_t end, const DirectoryEntry& entry) {
    return directoryFile.writeAt(end, encodeDirectoryEntry(entry));
}

}  // namespace datappend
