// Rollback journals: what makes an append all or nothing across a crash, a
// kill or a power loss.
//
// Each archive file has its own journal, a small file next to it that
// exists only while an append is under way (or after one died). It records
// what the append is about to change in that file: the old length (0 when
// the run created the file), the old entry count and, for the data file, the
// slot it fills. A CRC-32 over the record tells a whole journal from a torn
// one.
//
// An append writes both journals and syncs them and their folder before its
// first change to either archive file, syncs both files when it is done and
// then removes the data file's journal first: that removal is the moment the
// append counts as done. The directory file's journal names the data file's
// journal and carries the same transaction number, so whoever finds a
// directory journal can tell the two cases apart: the data journal is still
// there (the append never finished: roll the directory file back) or it is
// gone (the append finished: only the journal is left to remove).
//
// Two archives may share one directory file (release.1.DAT and release.2.DAT
// both use release.dir). A run holds the locks of its data file and of the
// directory file, always in that order, and before anything else it recovers
// the directory file's journal, whichever archive left it, and then its own
// data file's journal. So a run on one archive rolls back the directory part
// of a run on the other that died, before it appends; the data part waits for
// the next run on that archive. No recovery ever cuts away an entry that
// another run appended later, because every run recovers before it appends.
//
// A journal has a short name in the archive file's folder: the file's name
// followed by ".journal", and when that would pass the 255-byte limit of a
// file name, a cut of the name with a hash of the whole name instead, so an
// archive file whose name is at the limit still gets a journal.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive_io.h"

namespace datappend {

// The journal of the archive file at this path (data file or directory file),
// in the same folder.
std::string journalPathFor(std::string_view archiveFilePath);

// The two journals of the archive whose data file is at dataPath: the data
// file's own, and the one of its directory file (directoryPathFor(dataPath)).
std::string dataJournalPathFor(std::string_view dataPath);
std::string directoryJournalPathFor(std::string_view dataPath);

// True when either journal of the archive exists: an append was interrupted
// and the next run on the archive will roll its changes back. A directory
// journal may come from another archive that shares the directory file; it
// is a half-done append to this directory file all the same.
bool hasLeftoverJournal(std::string_view dataPath);

inline constexpr std::array<std::uint8_t, 8> JOURNAL_MAGIC{0x4C, 0x42, 0x20, 0x4A, 0x4E, 0x4C, 0x1A, 0x00};
inline constexpr std::uint32_t JOURNAL_OF_DATA_FILE = 1;
inline constexpr std::uint32_t JOURNAL_OF_DIRECTORY_FILE = 2;
// The longest file name a journal may name, and the longest its own may be.
inline constexpr std::size_t FILE_NAME_LIMIT = 255;

struct JournalRecord {
    std::uint32_t kind = JOURNAL_OF_DATA_FILE;
    std::uint64_t transaction = 0;         // the same in both journals of one append
    std::uint64_t oldLength = 0;           // 0: the run created the file
    std::array<std::uint8_t, 4> oldCount{};  // the entry count field as it was
    std::uint32_t filledSlot = 0;          // offset of the slot the run fills, 0 for none
    std::string dataJournalName;           // directory journal: the data journal's file name
};

// A journal's bytes: JOURNAL_MAGIC, kind u32, transaction u64, old length
// u64, old count (4 bytes), filled slot u32, name length u16, the name, and
// the CRC-32 of everything before it.
std::vector<std::uint8_t> encodeJournal(const JournalRecord& record);

// False for anything but a whole, intact journal.
bool decodeJournal(std::span<const std::uint8_t> bytes, JournalRecord& record);

// CRC-32 (the reflected polynomial 0xEDB88320).
std::uint32_t journalChecksum(std::span<const std::uint8_t> bytes);

}  // namespace datappend
