// The switch journal: what makes replacing both archive files at once all or
// nothing across a crash, a kill or a power loss.
//
// A sync writes the new data file and the new directory file in full under
// temporary names beside the old ones, syncs them, and then puts both in
// place with two renames. Two renames are two steps, so between them the
// archive would be a new directory file with the old data file. The switch
// journal closes that gap: it is written and synced, with its folder, after
// the new files are complete and before the first rename, and removed after
// both renames are durable. Whoever finds it next (any append, batch, sync
// or recovery on the archive, under the archive's locks, before anything
// else) completes the switch: every new file is complete by then, so the
// switch only ever goes forward. A journal torn by a power loss was never
// synced, so no rename happened yet: it is removed, and the old pair stands.
//
// It lies where an append's journal lies (beside the directory file, with a
// copy beside the data file), with a magic of its own: a program that knows
// only append journals takes it for a foreign file and refuses to touch the
// archive, rather than removing it as torn.
//
// Identity rules, as for append journals: it names both archive files by
// their absolute paths (every link resolved), each file by device and inode
// before and after the switch, and the temporary files by their names alone,
// which must be plain names in the archive file's own folder. It is applied
// only where each archive path holds its old file (or the new one already,
// when that rename was done) and each temporary name still holds the new
// file; anything else (a restored backup, a copied folder, a planted journal)
// fits nothing, and the run refuses without a change.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive_io.h"

namespace datappend {

inline constexpr std::array<std::uint8_t, 8> SWITCH_JOURNAL_MAGIC{0x4C, 0x42, 0x20, 0x4A, 0x4E, 0x4C, 0x1A, 0x03};

using SwitchIdentity = packtools::platform::FileIdentity;

// One archive file's part of a switch.
struct FileSwitch {
    std::string path;           // absolute, every link resolved
    std::string temporaryName;  // the new file's name in the same folder
    SwitchIdentity oldIdentity;
    SwitchIdentity newIdentity;
};

struct SwitchRecord {
    FileSwitch data;
    FileSwitch directory;
};

// The journal's bytes: SWITCH_JOURNAL_MAGIC; for the data file and then the
// directory file the old device and inode and the new ones (u64 each); then
// the data file's path, the directory file's path and the two temporary
// names, each as its length u16 and its bytes; and the CRC-32 of everything
// before it.
std::vector<std::uint8_t> encodeSwitchJournal(const SwitchRecord& record);

// False for anything but a whole, intact switch journal.
bool decodeSwitchJournal(std::span<const std::uint8_t> bytes, SwitchRecord& record);

// Writes the journal and its copy (when the data file's journal lies
// elsewhere), and makes them and their folders durable. 0 or an errno; on
// failure nothing of them is left.
int writeSwitchJournal(ArchiveIo& io, const SwitchRecord& record, const std::string& journalPath,
                       const std::string& copyPath);

// Puts the new files in place (the directory file first), makes the renames
// durable and removes the journal and its copy. What a sync does once the
// journal is written, and what a recovery does with a journal it finds.
// 0, or an errno; `misfit` is set instead when the files on disk are not
// the ones the journal was written for.
int completeSwitch(ArchiveIo& io, const SwitchRecord& record, const std::string& journalPath,
                   const std::string& copyPath, std::string& misfit);

// Why a switch journal that fits no files here was not applied, and what
// the user does about it: the message of the refusal.
std::string switchMisfitText(const std::string& why);

// The temporary name under which a sync writes the new version of the
// archive file at `absolutePath`: in its folder, starting with a dot and the
// file's name (cut with a hash when long), then ".sync-" and random letters.
std::string switchTemporaryPathFor(const std::string& absolutePath);

// Whether a name in a folder is a sync's temporary file for the archive file
// named `archiveName` there.
bool isSwitchTemporaryName(const std::string& name, const std::string& archiveName);

}  // namespace datappend
