// Syncing an archive: replacing it whole with one that holds exactly the
// given files, in the given order, reusing what did not change.
//
// The result is byte for byte the archive that appending the same items to
// a new archive, one after another, makes: the data file's header and slot
// table, each item's gap and data area, the directory file's entries. An
// archive cannot drop an entry, so a sync writes the new pair of files under
// temporary names beside the old ones and then puts both in place at once
// (switch_journal.h): a crash, a kill or a power loss leaves the old pair or
// the new pair, never one of each, and readers that hold the old files open
// go on reading them.
//
// The run, in three steps:
//   1. Under the archive's exclusive locks (after recovering what an
//      interrupted run left): the old entries are read, and each item whose
//      name an old entry has is compared with that entry's stored bytes. An
//      entry stores what the item would store when the bytes are equal, or,
//      for a compressed form, when the stored chain is of that form and
//      decodes to the item's bytes: the encoder is deterministic, so
//      compressing again would give those very bytes. When every item is
//      reused at the offset it would get and nothing else differs, the
//      archive is already the result: nothing is written.
//   2. Without locks, so that readers and the game go on meanwhile: the new
//      files are written front to back, reused stored bytes copied from the
//      old data file (by the kernel where it can), the rest read or
//      compressed as they are written, so memory does not grow with the
//      items' sizes. Both are synced.
//   3. Under the locks again: the switch. The result depends on the items
//      alone, so an append that another run made meanwhile is replaced as
//      well, as a build's output replaces what was there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "append.h"
#include "archive_io.h"
#include "item_source.h"

namespace datappend {

struct SyncItem {
    std::string name;  // the entry's name (its first 12 bytes are stored)
    std::string path;  // the file to store, unless fromBuffer
    bool fromBuffer = false;
    std::vector<std::uint8_t> bytes;
};

struct SyncSettings {
    StoredForm form = StoredForm::AsIs;
    unsigned threads = 1;  // for compressing one item's blocks
};

struct SyncResult {
    AppendResult result;
    bool upToDate = false;     // nothing was written
    std::size_t reused = 0;    // items whose stored bytes were copied
};

// What the archive at dataPath becomes: exactly `items`. The lines a run
// prints besides its result (a recovery, a wait for a lock) go to `notices`.
SyncResult syncArchive(const std::string& dataPath, const std::vector<SyncItem>& items, const SyncSettings& settings,
                       ArchiveIo& io, std::vector<AppendNotice>& notices);

}  // namespace datappend
