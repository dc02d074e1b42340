/* packtools/sync.h: making an archive hold exactly a given list of files,
 * replacing it whole and at once, and reusing what did not change.
 *
 * An archive only grows: an append cannot drop an entry or change one. A
 * sync writes the archive that the given items make when they are added,
 * in order, to a new archive (so both files are byte for byte what a batch
 * onto a missing archive leaves), under temporary names beside the old
 * files, and then puts both in place at once. A crash, a kill or a power
 * loss at any point leaves the old pair or the new pair, never one of each:
 * a switch journal written before the first rename lets the next append,
 * batch or sync on the archive complete it. Readers that hold the old files
 * open go on reading them; the switch waits for their locks, as an append
 * does.
 *
 * Reuse: an item whose name an old entry has, and whose stored bytes would
 * be that entry's, is not read again or compressed again: its bytes are
 * copied from the old data file (inside the kernel where it can). Stored
 * "as is", the bytes must be equal; compressed, the old entry must be a
 * chain of the asked form that decodes to the item's bytes (the encoder is
 * deterministic, so compressing again would give the same bytes). When the
 * archive already is the result, nothing is written at all: both files keep
 * their bytes and their inodes.
 *
 * Memory: items are read, compressed and written one after another, each a
 * block at a time, so memory does not grow with the items' sizes (buffers
 * given with pt_sync_add_buffer are held until the commit, as the batch
 * holds them).
 *
 * Refusals (PT_ERROR_REFUSED, the archive as it was): two items with the
 * same 12-byte name field; a file that cannot be read, is not a regular
 * file or changes while it is read; more items than the slot table holds;
 * data past the 4 GiB offset limit; files in the archive's place that are
 * not archive files; a directory file that other data files share (a sync
 * replaces it whole); and what pt_batch_begin refuses.
 *
 * Thread-safety: a sync handle is used by one thread at a time. Its commit
 * takes the archive's locks as an append does. */
#ifndef PACKTOOLS_SYNC_H
#define PACKTOOLS_SYNC_H

#include <stddef.h>

#include "packtools/append.h"
#include "packtools/codec.h"
#include "packtools/errors.h"
#include "packtools/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pt_sync pt_sync;

/* pt_sync_settings.flags: store each item compressed, in `form`. */
#define PT_SYNC_COMPRESS 1u

/* Settings of a sync; `size` is sizeof the struct as the caller was built
 * with it (later versions add fields at the end). A zeroed struct with only
 * `size` set stores the items as they are and waits for locks forever. */
typedef struct pt_sync_settings {
    size_t size;
    /* As pt_batch_settings: PT_WAIT_FOREVER (or any negative value), 0, or
     * milliseconds, counted from the start of the commit. */
    long lock_timeout_ms;
    unsigned flags;   /* PT_SYNC_COMPRESS, or 0 */
    pt_form form;     /* with PT_SYNC_COMPRESS: PT_FORM_CONTAINER or PT_FORM_BARE */
    unsigned threads; /* threads that compress one item; 0: one per core */
    /* Since 1.3 (a struct of 1.2's size gets the default, NULL): called by
     * a failing pt_sync_commit, just before it returns, with the whole
     * message, of which pt_error holds at most PT_ERROR_MESSAGE_SIZE - 1
     * bytes. */
    pt_failure_callback failure;
    void* failure_user;
} pt_sync_settings;

/* What a commit did. */
typedef struct pt_sync_report {
    int up_to_date; /* 1: the archive already was the result; nothing was written */
    size_t reused;  /* items whose stored bytes were copied from the old archive */
    size_t items;   /* items in the archive now */
} pt_sync_report;

/* Starts a sync of the archive whose data file is at `data_path`. Nothing
 * is opened, locked or read before the commit. `options` (notices, the
 * interrupt check) and `settings` may be NULL. Returns PT_OK and sets
 * *sync; PT_ERROR_ARGUMENT (also for a `size` smaller than the first
 * version's struct, an unknown flag or form); PT_ERROR_NO_MEMORY.
 * Allocates the handle. */
PT_API pt_status pt_sync_begin(const char* data_path, const pt_append_options* options,
                               const pt_sync_settings* settings, pt_sync** sync, pt_error* error);

/* Adds the file at `path` under `name` (NULL: named as pt_batch_add_file
 * names it, by the text after the last backslash of the path, cut to 12
 * bytes). The file is read at the commit. Returns PT_OK,
 * PT_ERROR_NO_MEMORY or PT_ERROR_ARGUMENT. */
PT_API pt_status pt_sync_add_file(pt_sync* sync, const char* path, const char* name, pt_error* error);

/* Adds `size` bytes from `data` under `name` (cut to 12 bytes); they are
 * copied. Returns PT_OK, PT_ERROR_NO_MEMORY, PT_ERROR_TOO_LARGE (4 GiB or
 * more) or PT_ERROR_ARGUMENT. */
PT_API pt_status pt_sync_add_buffer(pt_sync* sync, const char* name, const void* data, size_t size,
                                    pt_error* error);

/* Makes the archive hold exactly the items added, in that order, and ends
 * the sync (the handle is freed, whatever the result). `report` may be
 * NULL. Returns PT_OK; PT_ERROR_REFUSED (see above); PT_ERROR_IO;
 * PT_ERROR_BUSY (the lock timeout ran out); PT_ERROR_INTERRUPTED (the
 * interrupt check asked to stop; before the switch the old archive stands,
 * after it the new one); PT_ERROR_NO_MEMORY. On failure the archive is as
 * it was, and the temporary files are removed; a failure while the new
 * files are being put in place leaves the switch journal, and the next run
 * on the archive completes the switch (the message says so). */
PT_API pt_status pt_sync_commit(pt_sync* sync, pt_sync_report* report, pt_error* error);

/* Ends the sync without touching the archive and frees the handle. NULL is
 * allowed. */
PT_API void pt_sync_abort(pt_sync* sync);

#ifdef __cplusplus
}
#endif

#endif
