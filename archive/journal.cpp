/*
 * Turns an archive file's path into its journal's path, and journal records into bytes and back.
 * journalPathFor keeps the folder and adds ".journal" to the name; when that would pass
 * FILE_NAME_LIMIT, it cuts the name and inserts a hash of the whole name. encodeJournal writes the
 * fields little-endian after the magic and ends with a CRC-32 of everything before it.
 * decodeJournal accepts only a record whose length, magic, name length, checksum and kind all
 * hold. hasLeftoverJournal reports whether either journal of an archive is present.
 */
#include "journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "archive_paths.h"
#include "little_endian.h"

namespace datappend {

namespace {

constexpr std::string_view JOURNAL_SUFFIX = ".journal";
// Magic, kind, transaction, old length, old count, filled slot, name length.
constexpr std::size_t JOURNAL_FIXED_SIZE = 8 + 4 + 8 + 8 + 4 + 4 + 2;
constexpr std::size_t CHECKSUM_SIZE = 4;

// The low 32-bit word comes first, matching appendU64.
std::uint64_t loadU64(const std::uint8_t* in) {
    return static_cast<std::uint64_t>(loadU32(in)) | static_cast<std::uint64_t>(loadU32(in + 4)) << 32;
}

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    storeU32(bytes.data(), value);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendU64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    appendU32(out, static_cast<std::uint32_t>(value));
    appendU32(out, static_cast<std::uint32_t>(value >> 32));
}

// FNV-1a, 64 bits: tells apart the names that a cut would make equal.
std::uint64_t nameHash(std::string_view name) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (const char c : name) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001B3u;
    }
    return hash;
}

bool exists(const std::string& path) {
    struct stat status {};
    // lstat also finds a journal that is a dangling symbolic link, so it still counts as left
    // over.
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

std::string journalPathFor(std::string_view archiveFilePath) {
    const std::size_t slash = archiveFilePath.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view folder = archiveFilePath.substr(0, nameStart);
    const std::string_view name = archiveFilePath.substr(nameStart);
    std::string journal(archiveFilePath);
    // A name of 247 bytes still fits, since 247 + 8 = 255; a name of 248 bytes takes the hashed
    // form.
    if (name.size() + JOURNAL_SUFFIX.size() <= FILE_NAME_LIMIT) return journal.append(JOURNAL_SUFFIX);
    // "~" and 16 hex digits of the whole name's hash replace the name's end.
    char hash[18];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(nameHash(name)));
    // 255 - 8 - 17 = 230 bytes of the name are kept, so the result is exactly 255 bytes long.
    const std::size_t kept = FILE_NAME_LIMIT - JOURNAL_SUFFIX.size() - 17;
    journal.assign(folder);
    journal.append(name.substr(0, kept)).append(hash, 17).append(JOURNAL_SUFFIX);
    return journal;
}

std::string dataJournalPathFor(std::string_view dataPath) { return journalPathFor(dataPath); }

std::string directoryJournalPathFor(std::string_view dataPath) {
    return journalPathFor(directoryPathFor(dataPath));
}

bool hasLeftoverJournal(std::string_view dataPath) {
    return exists(dataJournalPathFor(dataPath)) || exists(directoryJournalPathFor(dataPath));
}

std::uint32_t journalChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only after a 1 bit is shifted out.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<std::uint8_t> encodeJournal(const JournalRecord& record) {
    std::vector<std::uint8_t> bytes(JOURNAL_MAGIC.begin(), JOURNAL_MAGIC.end());
    bytes.reserve(JOURNAL_FIXED_SIZE + record.dataJournalName.size() + CHECKSUM_SIZE);
    appendU32(bytes, record.kind);
    appendU64(bytes, record.transaction);
    appendU64(bytes, record.oldLength);
    bytes.insert(bytes.end(), record.oldCount.begin(), record.oldCount.end());
    appendU32(bytes, record.filledSlot);
    const auto nameLength = static_cast<std::uint16_t>(record.dataJournalName.size());
    // Low byte first, which is the order decodeJournal reads back from bytes 36 and 37.
    bytes.push_back(static_cast<std::uint8_t>(nameLength));
    bytes.push_back(static_cast<std::uint8_t>(nameLength >> 8));
    bytes.insert(bytes.end(), record.dataJournalName.begin(), record.dataJournalName.end());
    // The checksum covers the magic, the fixed fields and the name.
    appendU32(bytes, journalChecksum(bytes));
    return bytes;
}

bool decodeJournal(std::span<const std::uint8_t> bytes, JournalRecord& record) {
    if (bytes.size() < JOURNAL_FIXED_SIZE + CHECKSUM_SIZE) return false;
    if (!std::equal(JOURNAL_MAGIC.begin(), JOURNAL_MAGIC.end(), bytes.begin())) return false;
    const std::uint8_t* const in = bytes.data();
    const std::size_t nameLength = static_cast<std::size_t>(in[36]) | static_cast<std::size_t>(in[37]) << 8;
    // The size must match exactly, so a torn journal or one with trailing bytes is rejected before
    // its checksum is computed.
    if (nameLength > FILE_NAME_LIMIT || bytes.size() != JOURNAL_FIXED_SIZE + nameLength + CHECKSUM_SIZE) return false;
    const std::size_t checked = JOURNAL_FIXED_SIZE + nameLength;
    if (loadU32(in + checked) != journalChecksum(bytes.first(checked))) return false;
    record.kind = loadU32(in + 8);
    // An intact record of an unknown kind is still refused.
    if (record.kind != JOURNAL_OF_DATA_FILE && record.kind != JOURNAL_OF_DIRECTORY_FILE) return false;
    record.transaction = loadU64(in + 12);
    record.oldLength = loadU64(in + 20);
    std::copy_n(in + 28, 4, record.oldCount.begin());
    record.filledSlot = loadU32(in + 32);
    record.dataJournalName.assign(reinterpret_cast<const char*>(in + JOURNAL_FIXED_SIZE), nameLength);
    return true;
}

}  // namespace datappend
