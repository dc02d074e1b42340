/*
 * Parses an archive's data file and directory file from their raw bytes and checks the layout that
 * ties them together. Both begin with a 16-byte header of magic, count and a reserved field. The
 * data file then holds a table of 19997 little-endian offsets, two reserved bytes and the data
 * areas, and the directory holds 36-byte entries. checkArchive fills ArchiveContents as it parses
 * and returns at the first broken rule. snapshot turns a folder tree into a map that
 * before-and-after runs can compare.
 */
#include "archive_checker.h"

#include <fstream>
#include <iterator>

namespace archive_test {

namespace {

constexpr std::size_t kHeader = 16;
constexpr std::size_t kEntry = 36;
constexpr std::size_t kSlots = 19997;
// 16 header bytes plus 19997 slots of 4 bytes end at 80004; two reserved bytes bring the first
// gap's start to 80006.
constexpr std::size_t kInitialData = 80006;
const Bytes kDataMagic{0x4C, 0x42, 0x20, 0x44, 0x41, 0x54, 0x1A, 0x00};
const Bytes kDirMagic{0x4C, 0x42, 0x20, 0x44, 0x49, 0x52, 0x1A, 0x00};

// An empty range (from >= to) counts as all zero.
bool allZero(const Bytes& bytes, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace

// Little-endian: bytes 01 02 03 04 give 0x04030201; at() throws std::out_of_range when the four
// bytes pass the end.
std::uint32_t loadU32(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes.at(offset)) | static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16 |
           static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24;
}

// Low byte first, the inverse of loadU32.
void storeU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string checkArchive(const Bytes& data, const Bytes& directory, ArchiveContents& contents) {
    // Reset first, so after a failure the caller sees only what was parsed before it.
    contents = {};
    if (data.size() < kInitialData) return "data file shorter than 80006 bytes";
    if (!std::equal(kDataMagic.begin(), kDataMagic.end(), data.begin())) return "data magic";
    if (directory.size() < kHeader) return "directory file shorter than 16 bytes";
    if (!std::equal(kDirMagic.begin(), kDirMagic.end(), directory.begin())) return "directory magic";
    if ((directory.size() - kHeader) % kEntry != 0) return "directory length is not 16 + 36n";
    // Example: a 88-byte directory gives (88 - 16) / 36 = 2 entries.
    const std::size_t n = (directory.size() - kHeader) / kEntry;

    contents.directoryCount = loadU32(directory, 8);
    contents.dataCount = loadU32(data, 8);
    if (loadU32(directory, 12) != 0 || loadU32(data, 12) != 0) return "reserved header field not 0";
    if (contents.directoryCount != n) return "directory count " + std::to_string(contents.directoryCount) +
                                             " for " + std::to_string(n) + " entries";
    // Only the low 16 bits are kept in the data count: 65537 entries must store 1.
    if (contents.dataCount != (n & 0xFFFF)) return "data count " + std::to_string(contents.dataCount);

    for (std::size_t k = 0; k < kSlots; ++k) {
        const std::uint32_t value = loadU32(data, kHeader + 4 * k);
        // The first zero slot ends the used run; any nonzero slot after it is an error, so used
        // slots stay contiguous from slot 0.
        if (value == 0) {
            for (std::size_t rest = k; rest < kSlots; ++rest) {
                if (loadU32(data, kHeader + 4 * rest) != 0) return "used slot after a free one: " + std::to_string(rest);
            }
            break;
        }
        contents.usedSlots.push_back(value);
    }
    if (data[80004] != 0 || data[80005] != 0) return "reserved bytes after the slot table";
    // More than 19997 entries always fail here, since the table cannot hold them.
    if (contents.usedSlots.size() != n) return std::to_string(contents.usedSlots.size()) + " used slots for " +
                                               std::to_string(n) + " entries";

    // Tracks the end of the previous data area, starting where the first gap begins.
    std::size_t end = kInitialData;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = kHeader + kEntry * i;
        StoredEntry entry;
        entry.name.assign(directory.begin() + static_cast<std::ptrdiff_t>(at),
                          directory.begin() + static_cast<std::ptrdiff_t>(at + 12));
        entry.size = loadU32(directory, at + 16);
        entry.dataOffset = loadU32(directory, at + 32);
        if (!allZero(directory, at + 12, at + 16) || !allZero(directory, at + 20, at + 32)) {
            return "entry " + std::to_string(i) + ": reserved bytes not 0";
        }
        if (entry.dataOffset != contents.usedSlots[i]) return "entry " + std::to_string(i) + ": dataOffset differs from its slot";
        if (entry.dataOffset % 16 != 0) return "entry " + std::to_string(i) + ": dataOffset not a multiple of 16";
        // Example: end 80006 and dataOffset 80096 give a gap of 90; an offset below end is
        // rejected before the wrapped gap is used.
        const std::size_t gap = entry.dataOffset - end;
        if (entry.dataOffset < end || gap < 81 || gap > 96) return "entry " + std::to_string(i) + ": gap of " + std::to_string(gap);
        if (!allZero(data, end, entry.dataOffset)) return "entry " + std::to_string(i) + ": gap not zero";
        // Widened before adding, so offset plus size cannot wrap in 32 bits.
        end = std::size_t{entry.dataOffset} + entry.size;
        if (end > data.size()) return "entry " + std::to_string(i) + ": data past the end of the data file";
        contents.entries.push_back(entry);
    }
    // Trailing bytes are rejected; with no entries the data file must be exactly 80006 bytes.
    if (end != data.size()) return "data file does not end with the last data area";
    return "";
}

std::map<std::string, Bytes> snapshot(const std::filesystem::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        // lexically: relative() would follow a symbolic link to its target's name.
        const std::string name = item.path().lexically_relative(folder).string();
        // Checked before the other kinds, since is_directory and is_regular_file follow a link to
        // its target.
        if (item.is_symlink()) {
            const std::string target = "link -> " + std::filesystem::read_symlink(item.path()).string();
            files[name] = Bytes(target.begin(), target.end());
        } else if (item.is_directory()) {
            files[name] = Bytes{'<', 'f', 'o', 'l', 'd', 'e', 'r', '>'};
        } else if (item.is_regular_file()) {
            std::ifstream in(item.path(), std::ios::binary);
            files[name] = Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            files[name] = Bytes{'<', 's', 'p', 'e', 'c', 'i', 'a', 'l', '>'};
        }
    }
    return files;
}

}  // namespace archive_test
