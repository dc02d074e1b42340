/* packtools/append.h: adding files to archives, one at a time or many in
 * one batch.
 *
 * Appending is what the datappend program does, with every guarantee it
 * gives: both archive files are locked (exclusive flock, the data file's
 * and then the directory file's) for the whole append; missing archive files
 * are created; a rollback journal is written and synced before the first
 * change and removed once both files are synced, so an append is all or
 * nothing across a crash, a kill or a power loss; the journal an interrupted
 * append left is rolled back first; and datappend's refusals stand (a data
 * file that is not one or is too short, a full slot table of 19,997 stored
 * files, data past the 4 GiB offset limit, the archive's own files as files
 * to add, a data path whose derived directory path is itself, like X.dir).
 *
 * A batch adds any number of files and buffers under one lock, one journal
 * and one sync round, and is all or nothing as a whole. After a commit both
 * files are byte for byte what the same sequence of datappend runs, one per
 * item in order, would leave, notices included. Appending 1,000 small
 * files in a batch is much faster than 1,000 runs (see docs/benchmarks.md).
 *
 * Names: an entry's name field holds 12 bytes, filled with spaces. A file
 * added by path is named as datappend names it: the text after the last
 * backslash (not slash) of the path as given, kept as bytes and cut to 12.
 * A buffer is added under the name given, cut to 12 bytes. A name already
 * in the directory is added all the same (with a notice): look-ups find the
 * older entry.
 *
 * Signals: the library installs no signal handler. A program that wants
 * Ctrl-C to stop an append cleanly installs its own (without SA_RESTART, so
 * that a wait for a lock ends) and gives the library an interrupt check:
 * the append asks it at its safe points (before the first change, between
 * the pieces of every copy, before the journal is removed) and, when asked
 * to stop, rolls back and returns PT_ERROR_INTERRUPTED.
 *
 * What a failed call leaves behind: nothing. Every failing begin, append
 * or commit, and every abort, leaves both archive files byte for byte as
 * they were (files that the batch created are removed), with no journal,
 * and releases the locks. The one exception is a failure of the rollback
 * itself (the disk is gone, say): then the message says so and names the
 * journal, which the next append or batch on the archive applies before
 * anything else. A crash or a power loss at any moment leaves either the
 * old archive or the whole batch, once that next append has run.
 *
 * Thread-safety: a batch is used by one thread at a time. Appends to
 * different archives run at the same time. Appends to one archive take
 * turns through the locks, also within one process (so one thread must not
 * begin a second batch on an archive while it holds one open there: it would
 * wait for itself). */
#ifndef PACKTOOLS_APPEND_H
#define PACKTOOLS_APPEND_H

#include <stddef.h>

#include "packtools/archive.h"
#include "packtools/errors.h"
#include "packtools/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What an append tells besides its result. */
typedef enum pt_notice_kind {
    /* At begin: an interrupted append's journal was found and rolled back
     * (or an incomplete one removed). */
    PT_NOTICE_RECOVERED = 0,
    /* An item's name field is already in the directory, from an older entry
     * or an earlier item: look-ups by name will find that one. */
    PT_NOTICE_NAME_TAKEN = 1,
    /* An item's file could not be opened (missing, unreadable, a folder or
     * a pipe): it was added as an entry of size 0 whose offset is the data
     * file's length, and no slot was filled, as datappend does. datappend
     * prints "empty file PATH." on standard output for it. */
    PT_NOTICE_UNOPENED = 2,
    /* At begin: another program holds a lock on the archive (an append, or
     * a reader such as an engine, an editor or datinfo) and the batch has
     * waited a second for it. Told once; the batch goes on waiting as long
     * as its settings allow. The text says which file is in use. Callers
     * that do not know a kind should print the text or ignore it: later
     * versions may add kinds. */
    PT_NOTICE_WAITING = 3
} pt_notice_kind;

/* Receives one notice: its kind, the item it is about (its position in the
 * batch, from 0; 0 for PT_NOTICE_RECOVERED), the item's path or name (the
 * data path for PT_NOTICE_RECOVERED) and the line datappend prints on
 * standard error for it, without "datappend: " before it and without a line
 * ending. The strings live only for the duration of the call. */
typedef void (*pt_notice_callback)(void* user, pt_notice_kind kind, size_t item, const char* path,
                                   const char* text);

/* Asked at each safe point of an append: 0 to go on; otherwise the append
 * stops, rolls back and fails with PT_ERROR_INTERRUPTED. Return the number
 * of the signal that asked to stop (SIGINT, ...) for datappend's message
 * "interrupted by SIGINT"; any other positive value works too. Typically it
 * reads a flag that the program's signal handler sets. */
typedef int (*pt_interrupt_callback)(void* user);

/* Options of an append or a batch; NULL, or a zeroed struct, for none. */
typedef struct pt_append_options {
    pt_notice_callback notice; /* may be NULL */
    void* notice_user;
    pt_interrupt_callback interrupted; /* may be NULL: never stop */
    void* interrupted_user;
} pt_append_options;

typedef struct pt_batch pt_batch;

/* How long a batch waits for the archive's locks: forever (the default). */
#define PT_WAIT_FOREVER (-1L)

/* pt_batch_settings.flags: */
/* Lets a batch create a data file whose directory file already serves
 * another data file in the same folder (R.2.DAT beside R.1.DAT, both
 * deriving R.dir), so that the two share it on purpose. Without it such a
 * begin is refused: a data file built under a temporary name ("GAME.DAT.tmp"
 * derives GAME.dir too) would otherwise append to GAME.DAT's directory. */
#define PT_BATCH_SHARE_DIRECTORY 1u
/* Stores every item compressed, in pt_batch_settings.form (PT_FORM_CONTAINER
 * or PT_FORM_BARE), byte for byte what pt_compress gives for its bytes. The
 * commit reads and compresses the items as it writes them: the batch never
 * holds the stored bytes of more than a few small items at once (about 16
 * MiB waiting to be written, whatever the items' sizes), and compresses on
 * pt_batch_settings.threads threads. */
#define PT_BATCH_COMPRESS 2u
/* A file added by path that cannot be opened or read, is not a regular
 * file, or changes while it is stored refuses the commit (PT_ERROR_REFUSED,
 * the archive as it was), as a build tool wants. Without it such a file
 * that cannot be opened adds an empty entry, as datappend does. */
#define PT_BATCH_STRICT_FILES 4u

/* Settings of a batch beyond pt_append_options. `size` is sizeof the struct
 * as the caller was built with it, so that later versions can add fields at
 * the end: set it with sizeof, zero the rest (a zeroed struct with only
 * `size` set asks for the defaults). */
typedef struct pt_batch_settings {
    size_t size;
    /* Milliseconds to wait for the archive's locks: PT_WAIT_FOREVER (also
     * any negative value), 0 for not at all, or a limit. When it runs out
     * the begin fails with PT_ERROR_BUSY. */
    long lock_timeout_ms;
    /* PT_BATCH_SHARE_DIRECTORY, PT_BATCH_COMPRESS, PT_BATCH_STRICT_FILES,
     * or'ed; or 0. */
    unsigned flags;
    /* The fields below came with version 1.3; a struct of the first
     * version's size (three fields) gets their defaults. */
    /* With PT_BATCH_COMPRESS: PT_FORM_CONTAINER (also the value 0's
     * default) or PT_FORM_BARE. */
    pt_form form;
    /* Threads that compress; 0: one per core. */
    unsigned threads;
    /* Told on the committing thread as the commit reads the items: `done`
     * of `total` input bytes so far. May be NULL. */
    pt_file_progress_callback progress;
    void* progress_user;
    /* Called (when not NULL) by a failing pt_batch_begin_with or
     * pt_batch_commit, just before it returns, with the whole message, of
     * which pt_error holds at most PT_ERROR_MESSAGE_SIZE - 1 bytes: a
     * program prints it whole however long its paths are. */
    pt_failure_callback failure;
    void* failure_user;
} pt_batch_settings;

/* Begins a batch on the archive whose data file is at `data_path` (the
 * directory file's path is derived as datappend derives it: "GAME.DAT"
 * gives "GAME.dir"). Opens both files, creating missing ones, waits for
 * their exclusive locks and rolls back what an interrupted append left
 * (telling it with PT_NOTICE_RECOVERED). The locks hold until
 * pt_batch_commit or pt_batch_abort; nothing is written before the commit.
 *
 * Returns PT_OK and sets *batch; PT_ERROR_IO (a file cannot be opened,
 * created or locked); PT_ERROR_REFUSED (X.dir as data path, the directory
 * file is the data file, a journal that fits no file of the archive);
 * PT_ERROR_INTERRUPTED (while waiting for a lock); PT_ERROR_NO_MEMORY;
 * PT_ERROR_ARGUMENT. The message is datappend's line without
 * "datappend: ". On failure *batch is NULL and nothing is left behind.
 * Allocates the handle. Thread-safe; may wait for another append. */
PT_API pt_status pt_batch_begin(const char* data_path, const pt_append_options* options, pt_batch** batch,
                                pt_error* error);

/* pt_batch_begin with settings (NULL: the defaults, as pt_batch_begin).
 * Besides pt_batch_begin's results: PT_ERROR_BUSY when the lock timeout ran
 * out (nothing was changed, nothing created); PT_ERROR_ARGUMENT for a
 * `size` smaller than the first version's struct.
 *
 * Both calls refuse (PT_ERROR_REFUSED, nothing created) to begin on an
 * archive whose data file is missing while its directory file holds
 * entries: those entries point into a data file that is gone (deleted by a
 * clean step, say), and a new one would give them other files' bytes. The
 * message says what to do: restore the data file, or remove the directory
 * file to start a new archive. When another data file in the folder uses
 * that directory file (see PT_BATCH_SHARE_DIRECTORY) the message names it.
 * pt_append_file keeps datappend's rule and creates the data file. */
PT_API pt_status pt_batch_begin_with(const char* data_path, const pt_append_options* options,
                                     const pt_batch_settings* settings, pt_batch** batch, pt_error* error);

/* Adds the file at `path` to the batch. It is opened and read at the
 * commit, not now, a piece at a time, so a batch holds no file's bytes in
 * memory and at most one file open. Returns PT_OK, PT_ERROR_NO_MEMORY or
 * PT_ERROR_ARGUMENT (the batch is unchanged then). */
PT_API pt_status pt_batch_add_file(pt_batch* batch, const char* path, pt_error* error);

/* pt_batch_add_file, with the entry's name given (cut to 12 bytes) instead
 * of taken from the path: for a tool that names entries by the text after
 * the last slash or backslash, say. */
PT_API pt_status pt_batch_add_file_named(pt_batch* batch, const char* path, const char* name, pt_error* error);

/* Adds `size` bytes from `data` under `name` (a zero-terminated string,
 * cut to 12 bytes). The batch copies them: the buffer may be reused at
 * once, and the batch holds the bytes until the commit. Returns PT_OK,
 * PT_ERROR_NO_MEMORY, PT_ERROR_TOO_LARGE (4 GiB or more) or
 * PT_ERROR_ARGUMENT. */
PT_API pt_status pt_batch_add_buffer(pt_batch* batch, const char* name, const void* data, size_t size,
                                     pt_error* error);

/* Writes every item to the archive, in the order added, and ends the batch:
 * the locks are released and the handle is freed, whatever the result.
 *
 * Returns PT_OK once everything is on stable storage (notices are told
 * during the call: PT_NOTICE_NAME_TAKEN and PT_NOTICE_UNOPENED, item by
 * item, in datappend's order); or, with the archive as it was,
 * PT_ERROR_REFUSED, PT_ERROR_IO (a read, write or sync failed; also when a
 * file to add could be opened but not measured or read), PT_ERROR_INTERRUPTED
 * or PT_ERROR_NO_MEMORY. A batch with no items is what no run of
 * datappend does: it returns PT_OK and leaves the archive as pt_batch_abort
 * does (files that begin created are removed). */
PT_API pt_status pt_batch_commit(pt_batch* batch, pt_error* error);

/* Ends the batch without writing: the archive stays as it was (files that
 * pt_batch_begin created are removed), the locks are released and the
 * handle is freed. NULL is allowed. */
PT_API void pt_batch_abort(pt_batch* batch);

/* Writes the path of the directory file that belongs to the data file at
 * `data_path`, derived as pt_batch_begin derives it ("GAME.DAT" gives
 * "GAME.dir"), zero-terminated, into `output` (`output_capacity` bytes), and
 * sets *length to its length without the zero. Returns PT_OK;
 * PT_ERROR_OUTPUT_TOO_SMALL (*length is set all the same: the capacity
 * needed is *length + 1); PT_ERROR_REFUSED when the data path is its own
 * directory path (like "X.dir"), which every append refuses;
 * PT_ERROR_ARGUMENT. Touches no file; allocates nothing the caller sees;
 * thread-safe. */
PT_API pt_status pt_directory_path_for(const char* data_path, char* output, size_t output_capacity, size_t* length);

/* ---- The entries already in the archive, seen from an open batch ------
 *
 * A batch holds both archive files under their exclusive locks from
 * pt_batch_begin to the commit or abort, so what these calls read is the
 * archive the commit will append to: no other append can slip in between
 * (checks made on an archive opened before the batch began may be stale).
 * They see the entries that were there when the batch began, never the
 * batch's own items. Each reads the files when it is called; none changes
 * them. One call at a time per batch, as for every batch call. */

/* Sets *count to the number of whole entries in the directory file:
 * (length - 16) / 36, as pt_archive_entry_count counts them. Returns PT_OK,
 * PT_ERROR_IO or PT_ERROR_ARGUMENT (*count is 0 then). Allocates nothing. */
PT_API pt_status pt_batch_entry_count(const pt_batch* batch, size_t* count, pt_error* error);

/* Copies existing entry `index` (0 for the first appended) into *entry.
 * Returns PT_OK, PT_ERROR_IO, or PT_ERROR_ARGUMENT (also for an index past
 * the count). Allocates nothing. */
PT_API pt_status pt_batch_entry(const pt_batch* batch, size_t index, pt_entry* entry, pt_error* error);

/* Copies the stored bytes of existing entry `index` (entry.size bytes) into
 * `output`, which holds `output_capacity` bytes, and sets *written. Returns
 * PT_OK; PT_ERROR_OUTPUT_TOO_SMALL; PT_ERROR_DATA when the entry's bytes lie
 * past the end of the data file (or inside its header); PT_ERROR_IO;
 * PT_ERROR_ARGUMENT. On failure *written is 0. Allocates nothing. The bytes
 * are read at the entry's offset in this batch's data file: where several
 * data files share one directory file (R.1.DAT and R.2.DAT both derive
 * R.dir), an entry may belong to another data file, and these are then
 * this data file's bytes at that offset, not the entry's. */
PT_API pt_status pt_batch_read_entry(const pt_batch* batch, size_t index, void* output, size_t output_capacity,
                                     size_t* written, pt_error* error);

/* Sets *holds to 1 when existing entry `index` holds what the commit would
 * store for the file at `path`: its bytes, or with PT_BATCH_COMPRESS a chain
 * of the batch's form that decodes to them (the encoder is deterministic,
 * so compressing the file again would give the very same bytes); else 0.
 * The file is read a piece at a time and the entry decoded a block at a
 * time: nothing is held whole. Returns PT_OK (also for an entry whose bytes
 * are damaged or lie outside the data file: it holds no file); PT_ERROR_REFUSED
 * when the file cannot be read or changed while it was compared;
 * PT_ERROR_IO; PT_ERROR_ARGUMENT. A tool that leaves out files identical to
 * what the archive holds asks this before adding them. */
PT_API pt_status pt_batch_entry_holds_file(const pt_batch* batch, size_t index, const char* path, int* holds,
                                           pt_error* error);

/* Appends one file, as `datappend DATA_PATH FILE_PATH` does: a batch of
 * one. Results as pt_batch_begin and pt_batch_commit. */
PT_API pt_status pt_append_file(const char* data_path, const char* file_path, const pt_append_options* options,
                                pt_error* error);

/* pt_append_file, and on any failure, just before returning, calls `failure`
 * (when not NULL; see pt_failure_callback in packtools/errors.h) once with
 * the whole message, without "datappend: " before it, so that a program can print
 * datappend's line however long its paths are. Not called on PT_OK.
 * Allocates nothing beyond what pt_append_file does; results,
 * thread-safety and what a failure leaves behind as pt_append_file. */
PT_API pt_status pt_append_file_whole_message(const char* data_path, const char* file_path,
                                              const pt_append_options* options, pt_failure_callback failure,
                                              void* failure_user, pt_error* error);

/* Appends `size` bytes from `data` under `name`: a batch of one buffer.
 * Results as pt_batch_begin, pt_batch_add_buffer and pt_batch_commit. */
PT_API pt_status pt_append_buffer(const char* data_path, const char* name, const void* data, size_t size,
                                  const pt_append_options* options, pt_error* error);

#ifdef __cplusplus
}
#endif

#endif
