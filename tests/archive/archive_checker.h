// An independent reader of the archive formats, for checking what datappend
// wrote. It shares no code with the program: it parses both files from their
// bytes and reports the first broken invariant.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace archive_test {

using Bytes = std::vector<std::uint8_t>;

struct StoredEntry {
    std::string name;  // all 12 bytes of the field, fill included
    std::uint32_t size = 0;
    std::uint32_t dataOffset = 0;
};

struct ArchiveContents {
    std::uint32_t dataCount = 0;
    std::uint32_t directoryCount = 0;
    std::vector<std::uint32_t> usedSlots;
    std::vector<StoredEntry> entries;
};

// Parses an archive in which every append stored data and checks every
// invariant that ties its two files together: magics and reserved fields,
// directory length 16 + 36n, both counts n (the data file's the low 16
// bits), used slots an unbroken run of n from slot 0 with entry i's
// dataOffset in slot i, each data area after a gap of 81 to 96 zeros on a
// multiple of 16, and the data file ending with the last area. Returns ""
// when all hold, or what broke.
std::string checkArchive(const Bytes& data, const Bytes& directory, ArchiveContents& contents);

std::uint32_t loadU32(const Bytes& bytes, std::size_t offset);
void storeU32(Bytes& bytes, std::size_t offset, std::uint32_t value);

// Every entry of a folder, recursively: file contents, "link -> target" for
// symbolic links, "<folder>" for folders. Two snapshots compare equal when
// the folder holds the same names with the same bytes.
std::map<std::string, Bytes> snapshot(const std::filesystem::path& folder);

}  // namespace archive_test
