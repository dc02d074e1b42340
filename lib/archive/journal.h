// Rollback journals: what makes an append all or nothing across a crash, a
// kill or a power loss.
//
// An append's journal lies next to the directory file (release.dir.journal
// for release.dir), with a copy next to the data file (release.DAT.journal),
// and exists only while the append is under way, or after one died. It
// records, for each of the two archive files, the file itself (device and
// inode), its old length (0 when the run created the file), the length the
// run will leave it at, its old and new entry count fields and, in the data
// file, the run of slots the append fills (first slot and number). It also
// names both files by the absolute paths beside which their journals lie. A
// CRC-32 over the record tells a whole journal from a torn one.
//
// The run writes the journal and its copy, syncs them and their folders
// before the first change to either archive file, syncs both files when it
// is done and then removes the journal: that removal is the moment the
// append counts as done. The copy goes after it; a copy whose journal is
// gone is stale and the next run removes it.
// A journal that is torn or invalid was never complete, so the archive was
// not touched yet; it is simply removed.
//
// A journal is applied only to the very files it was written for: the same
// device and inode, a length between the old one and the one the run would
// have reached, an entry count that is the old or the new one, and a slot
// table that fits the slots filled. Anything else (a file restored from a
// backup, a journal copied along with a folder, a journal planted in the
// folder) fits no file: the run refuses and changes nothing, and says which
// journal and why. A journal is never discarded automatically, even when its
// files are gone: only the user knows whether they are.
//
// Journals are found by the file, not by the path a run typed: when an
// archive file's own name is a symbolic link its journal lies beside the
// file it leads to; a folder reached through a link, a relative or an
// absolute path all lead to the same folder and so to the same journal; and
// two hard links in one folder derive the same directory file. A data file
// reached through a link from another folder comes with a directory file of
// its own there: the copy beside the data file is what a run on the data
// file's own path finds. The data file's part of a journal is undone only
// while its copy is there, by whichever run holds the data file's lock
// first, which then removes the copy; a run that later finds the journal
// beside the other directory file rolls back that directory file alone.
//
// Two archives may share one directory file (release.1.DAT and release.2.DAT
// both use release.dir). A run holds the lock of its data file and then the
// lock of the directory file, and before anything else it recovers what it
// finds:
// - the directory file's journal, left by a run on this archive (the same
//   data file, by device and inode): both files are rolled back;
// - the directory file's journal, left by a run on the other archive: the
//   directory file is rolled back at once, and the data file's part, while
//   its copy is there, replaces the copy as a journal of the data file alone
//   (a data journal), because only a run that holds that data file's lock
//   may change it. The data file's path comes from the journal and must
//   lead to the very file the journal names (device and inode), so no
//   journal can make a run write outside the folders of the files it
//   protects;
// - the journal beside its data file: the data file is rolled back (a data
//   journal, or a copy whose journal still lies beside the other directory
//   file).
// Every run recovers before it appends, so no recovery ever cuts away an
// entry appended later, and no run ever waits for a lock out of order.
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

#include <sys/stat.h>

#include "archive_io.h"
#include "switch_journal.h"

namespace datappend {

// The journal of the archive file at this path (data file or directory file),
// in the same folder.
std::string journalPathFor(std::string_view archiveFilePath);

// Where the journal of the archive file at this path lies: beside the path
// itself, or, when its last component is a symbolic link, beside the file
// the link leads to. Paths that reach the same file through linked folders
// or as relative and absolute paths lead to the same journal.
std::string journalLocationFor(const std::string& archiveFilePath);

// The two journals of the archive whose data file is at dataPath: the data
// file's own, and the one of its directory file (directoryPathFor(dataPath)).
std::string dataJournalPathFor(std::string_view dataPath);
std::string directoryJournalPathFor(std::string_view dataPath);

// True when either journal of the archive exists: an append was interrupted
// and the next run on the archive will roll its changes back. A directory
// journal may come from another archive that shares the directory file; it
// is a half-done append to this directory file all the same.
bool hasLeftoverJournal(std::string_view dataPath);

// The second format of the journal; the first, which named the data file
// only by its name in the folder, ended in 0x00 and is refused as foreign.
inline constexpr std::array<std::uint8_t, 8> JOURNAL_MAGIC{0x4C, 0x42, 0x20, 0x4A, 0x4E, 0x4C, 0x1A, 0x02};
// The longest file name a journal may have.
inline constexpr std::size_t FILE_NAME_LIMIT = 255;
// The longest data file path a journal may record.
inline constexpr std::size_t JOURNAL_PATH_LIMIT = 4095;

// A file's device and inode (on Windows: volume serial number and file
// index), as FileStatus gives it.
using FileIdentity = packtools::platform::FileIdentity;

// "device D, inode I", for messages.
std::string identityText(const FileIdentity& identity);

// The identity in what stat(2) says, for callers that examine a file with it.
FileIdentity identityOf(const struct stat& status);

// What an append changes in one archive file, and so what rolling it back
// means: cut it to oldLength (or remove it when oldLength is 0: the run
// created it), put oldCount back at offset 8 and, in the data file, free
// again the slots it filled among the slotCount slots from the one at offset
// firstSlot on (0: none): those that point at or past oldLength. A used slot
// among them that the append skipped points into the old data.
struct FileRollback {
    FileIdentity identity;
    std::uint64_t oldLength = 0;
    std::uint64_t newLength = 0;  // the length the append leaves
    std::array<std::uint8_t, 4> oldCount{};
    std::array<std::uint8_t, 4> newCount{};
    std::uint32_t firstSlot = 0;
    std::uint32_t slotCount = 0;
};

struct JournalRecord {
    std::string dataFilePath;       // the data file's absolute path, as its journal is found
    std::string directoryFilePath;  // the same for the directory file
    bool coversDirectory = true;   // false for a data journal
    FileRollback data;
    FileRollback directory;        // unused in a data journal
    SwitchRecord switching;        // for JournalState::SWITCH only (switch_journal.h)
};

// A journal's bytes: JOURNAL_MAGIC, kind u32 (1 both files, 2 data file
// only), for the data file and then the directory file each: device u64,
// inode u64, old length u64, new length u64, old count and new count (4
// bytes each), first slot u32 and slot count u32; then the data file's path
// and the directory file's path, each as its length u16 and its bytes, and
// the CRC-32 of everything before it.
std::vector<std::uint8_t> encodeJournal(const JournalRecord& record);

// False for anything but a whole, intact journal.
bool decodeJournal(std::span<const std::uint8_t> bytes, JournalRecord& record);

// True when bytes can be what is left of a journal whose writing was cut
// short (a prefix of its magic, or zeros where a power loss lost the
// contents), false for a file that cannot have been one: such a file is
// never removed.
bool mayBeTornJournal(std::span<const std::uint8_t> bytes);

// The longest journal there is.
inline constexpr std::size_t JOURNAL_MAX_SIZE = 8 + 4 + 2 * 48 + 2 * (2 + JOURNAL_PATH_LIMIT) + 4;

// CRC-32 (the reflected polynomial 0xEDB88320).
std::uint32_t journalChecksum(std::span<const std::uint8_t> bytes);

// Whether a journal is at a path, and whether it is whole.
enum class JournalState {
    ABSENT,
    INTACT,
    SWITCH,   // a whole switch journal (switch_journal.h): complete the switch
    TORN,     // cut short or invalid: removed, the archive was not touched yet
    FOREIGN,  // a file that cannot be a journal: never touched, the run refuses
};

// Reads the journal at path. Anything but a regular file (a FIFO, a device,
// a socket, a symbolic link) is FOREIGN at once: the opening never waits.
// 0 or an errno value.
int readJournal(ArchiveIo& io, const std::string& path, JournalState& state, JournalRecord& record);

// Writes the journal as a new file and syncs it (not its folder: the caller
// syncs the folder once for all it created there). A torn or stale journal
// already at the path is replaced only when `replace` is set, and only when
// it is a regular file. 0 or an errno.
int writeJournal(ArchiveIo& io, const std::string& path, const JournalRecord& record, bool replace);

// Removes the journal; one that is already gone counts as removed.
int removeJournal(ArchiveIo& io, const std::string& path);

// Whether the rollback fits the open file as it is now (see the top of this
// file). 0 or an errno; `misfit` is then empty, or says why it does not fit.
int checkRollbackFits(const ArchiveFile& file, const FileRollback& change, bool dataFile, std::string& misfit);

// Rolls one open archive file back as `change` says and syncs it, or removes
// it when the run had created it (`removed` is then set). 0 or an errno.
int rollBackFile(const ArchiveFile& file, const std::string& path, const FileRollback& change, bool& removed);

struct RecoveryResult {
    std::string failure;        // empty, or why the archive could not be recovered
    std::string failedPath;
    std::string report;         // one stderr line per journal found, or nothing
    bool removedAFile = false;  // an archive file was removed: open the files again
    // A sync's switch that fits this archive and is still to be completed:
    // the caller closes the archive files (a file that is open cannot be
    // replaced everywhere) and calls completeSwitch with these, then opens
    // the files again.
    bool switchPending = false;
    SwitchRecord switching;
    std::string switchJournal;
    std::string switchJournalCopy;
};

// Looks for the journals an interrupted append left and rolls back what they
// describe, as the comment at the top of this file explains. Called with the
// locks of both files held, before anything else is read from them.
RecoveryResult recoverArchive(ArchiveIo& io, const ArchiveFile& data, const std::string& dataPath,
                              const ArchiveFile& directory, const std::string& directoryPath);

// The absolute path by which the data file's journal is found: its folder
// with every link resolved and its own name, or, when the name is a symbolic
// link, the file it leads to. 0 or an errno value.
int absoluteJournalBase(const std::string& path, std::string& absolute);

}  // namespace datappend
