/* packtools/archive.h: reading archives made by datappend.
 *
 * An archive is two files: the data file (a header, a table of data
 * offsets, then every stored file's bytes) and the directory file beside it
 * (a header, then one 36-byte entry per stored file: a 12-byte name filled
 * with spaces, the size and the offset of the bytes in the data file).
 * Stored files are kept byte for byte; a build tool usually stores vorlex
 * containers, which pt_archive_decode_entry decodes.
 *
 * An archive opens from its data file's path, from two buffers in memory
 * (a memory-mapped pack), or through the caller's read functions (an
 * engine with its own file system). Opening
 * reads the headers and the offset table; entries are read from the
 * directory as they are asked for, a few thousand at a time, so the memory a
 * handle needs does not grow with the directory; stored bytes are read only
 * when asked for.
 *
 * Thread-safety: once open, an archive handle is only read. The functions
 * that take a `const pt_archive*` may be called from several threads at
 * once on the same handle; decoding needs one pt_decompressor per thread.
 * Opening and closing are thread-safe for different handles.
 *
 * Typical use (error handling left out):
 *
 *     pt_archive* a;
 *     pt_decompressor* d = pt_decompressor_create();
 *     size_t i, n;
 *     uint64_t size;
 *     pt_archive_open("GAME.DAT", &a, NULL);
 *     pt_archive_find(a, "LEVEL1.MAP", &i);
 *     pt_archive_entry_info(a, d, i, NULL, &size, NULL);
 *     buffer = malloc(size);
 *     pt_archive_decode_entry(a, d, i, buffer, size, &n, NULL);
 *     pt_archive_close(a);
 *     pt_decompressor_free(d);
 *
 * Appending is in packtools/append.h. */
#ifndef PACKTOOLS_ARCHIVE_H
#define PACKTOOLS_ARCHIVE_H

#include <stddef.h>
#include <stdint.h>

#include "packtools/codec.h"
#include "packtools/errors.h"
#include "packtools/export.h"
#include "packtools/files.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Length of the name field of a directory entry. */
#define PT_ENTRY_NAME_SIZE 12

typedef struct pt_archive pt_archive;

/* One directory entry as it lies in the directory file. */
typedef struct pt_entry {
    /* The name field: the name's first 12 bytes, filled with spaces, with
     * no terminating zero. */
    unsigned char name[PT_ENTRY_NAME_SIZE];
    /* Bytes stored for the entry. */
    uint32_t size;
    /* Where they start in the data file. */
    uint32_t data_offset;
} pt_entry;

/* Opens the archive whose data file is at `data_path`. The directory file's
 * path is derived as datappend derives it: the data path up to the first
 * dot of its last component (a leading dot does not count), then ".dir";
 * "GAME.DAT" gives "GAME.dir". Both files are opened read-only and held
 * under shared locks until pt_archive_close, the locks datinfo takes: an
 * append waits for the reader, and the reader never sees half an append.
 *
 * Returns PT_OK and sets *archive; PT_ERROR_MISSING when either file does
 * not exist; PT_ERROR_IO when either is not a regular file or unreadable
 * (the message is datinfo's in both cases: "cannot read the data file PATH:
 * REASON"); PT_ERROR_NO_MEMORY; PT_ERROR_ARGUMENT. The archive need not be
 * sound to open: pt_archive_check says what is wrong. On failure *archive
 * is NULL and no file stays open.
 *
 * The data file's folder may hold other data files whose directory file is
 * this one (R.1.DAT and R.2.DAT both derive R.dir): then entries that the
 * data file's offset table does not show to be its own are not handed out
 * (see pt_archive_read_entry). The open does not look: the folder is listed
 * once, by the first call that needs to tell entries apart (a read of an
 * entry, its place or info, a check, pt_archive_sharing_data_files), so
 * that opening costs the same in a folder of thousands of files.
 *
 * May wait, without limit, while an append holds the archive
 * (pt_archive_open_with sets a limit). Allocates the handle and the data
 * file's first 80,006 bytes; free with pt_archive_close. Thread-safe. */
PT_API pt_status pt_archive_open(const char* data_path, pt_archive** archive, pt_error* error);

/* pt_archive_open, and every message the handle gives afterwards in full:
 * when the open fails, `failure` (when not NULL; see pt_failure_callback)
 * is called once with the whole message just before returning, and the
 * handle keeps the callback, so that every later call on it that fills a
 * pt_error with a failure (a read that fails, an entry that is refused, an
 * output that cannot be written) calls it too, once per message, from the
 * calling thread, just before returning. A program can then print its lines
 * however long the paths in them are. With several threads on one handle,
 * the callback must be safe to call from each of them. */
PT_API pt_status pt_archive_open_whole_message(const char* data_path, pt_archive** archive,
                                               pt_failure_callback failure, void* failure_user, pt_error* error);

/* Opens an archive from its two files' bytes in memory: `data` (the data
 * file, `data_size` bytes) and `directory` (the directory file). Nothing is
 * copied: both buffers must stay unchanged until pt_archive_close. No file
 * is touched. `name`, which may be NULL, is the data file's path as check
 * messages should name it ("memory" when NULL); the directory file is named
 * from it as pt_archive_open would derive it.
 *
 * Returns PT_OK and sets *archive; PT_ERROR_NO_MEMORY; PT_ERROR_ARGUMENT
 * (a NULL buffer with a size other than 0). Every result of the other
 * functions equals the one pt_archive_open gives for the same bytes in
 * files (with no folder, the directory is never taken for a shared one).
 * Allocates the handle and a copy of the headers and offset table.
 * Thread-safe. */
PT_API pt_status pt_archive_open_memory(const void* data, size_t data_size, const void* directory,
                                        size_t directory_size, const char* name, pt_archive** archive,
                                        pt_error* error);

/* Closes the files and releases their locks (for an archive opened from a
 * path), then frees the handle; NULL is allowed. No other call may use the
 * handle then. */
PT_API void pt_archive_close(pt_archive* archive);

/* The number of whole entries in the directory file: (length - 16) / 36.
 * (The count field in the header may differ; pt_archive_check warns.)
 * Allocates nothing; thread-safe. */
PT_API size_t pt_archive_entry_count(const pt_archive* archive);

/* Copies entry `index` (0 for the first appended) into *entry. Returns
 * PT_OK, PT_ERROR_ARGUMENT for an index past the count, or PT_ERROR_IO when
 * the directory file cannot be read. Allocates nothing; thread-safe. */
PT_API pt_status pt_archive_entry(const pt_archive* archive, size_t index, pt_entry* entry);

/* The path of the data file as it was given to pt_archive_open (or the name
 * given to pt_archive_open_memory), and the directory file's path derived
 * from it. The strings belong to the handle and live until
 * pt_archive_close. Allocate nothing; thread-safe. */
PT_API const char* pt_archive_data_path(const pt_archive* archive);
PT_API const char* pt_archive_directory_path(const pt_archive* archive);

/* The rollback journal that an interrupted append left on the archive (the
 * path of the data file's or the directory file's journal), or NULL when
 * there is none. Such an archive is as the interrupted append left it: its
 * newest entry may be incomplete until the next append rolls it back
 * (pt_archive_check reports it as an error). It may also be the switch
 * journal of an interrupted sync (packtools/sync.h): the archive then reads
 * as its old pair of files until the next append, batch or sync completes
 * the switch; a pair of one old and one new file is refused at the open. Always NULL for an archive in
 * memory. The string belongs to the handle. Allocates nothing; thread-safe. */
PT_API const char* pt_archive_leftover_journal(const pt_archive* archive);

/* How many other data files in the data file's folder use this archive's
 * directory file (R.1.DAT and R.2.DAT both derive R.dir): 0 for the usual
 * archive of one data file, and always for an archive in memory. When it is
 * not 0, the directory holds other data files' entries too, and
 * pt_archive_entry_place tells them apart. The first call on a handle that
 * needs it lists the folder (see pt_archive_open); the answer is kept.
 * Thread-safe. */
PT_API size_t pt_archive_sharing_data_files(const pt_archive* archive);

/* Where an entry's stored bytes are, as pt_archive_entry_place tells. */
typedef enum pt_entry_place {
    /* In this data file: its bytes can be read (unless pt_archive_check
     * reports an error about it, see pt_archive_read_entry). */
    PT_ENTRY_HERE = 0,
    /* Its bytes would run past the end of the data file. */
    PT_ENTRY_PAST_THE_END = 1,
    /* Shared directory file: the entry fits no slot of this data file's
     * offset table, so its bytes (if any) lie in another data file. */
    PT_ENTRY_ELSEWHERE = 2,
    /* Shared directory file: the entry may be this data file's or another
     * data file's entry at the same offset; nothing in the files decides. */
    PT_ENTRY_UNDECIDED = 3
} pt_entry_place;

/* Tells where entry `index`'s bytes are, as `datinfo list` shows it: with a
 * shared directory file, whether the entry is this data file's at all;
 * then whether its bytes lie inside the data file. Returns PT_OK with
 * *place; PT_ERROR_IO when the directory file cannot be read;
 * PT_ERROR_ARGUMENT. With a shared directory file, the first call reads
 * the whole directory (in chunks) to match the entries to the offset table
 * and keeps the result, a few values per slot. Thread-safe. */
PT_API pt_status pt_archive_entry_place(const pt_archive* archive, size_t index, pt_entry_place* place,
                                        pt_error* error);

/* Copies up to `count` entries, from entry `first` on, into `entries`, and
 * when `places` is not NULL each one's place (as pt_archive_entry_place)
 * into `places`, and sets *copied: fewer when the directory ends first
 * (none when `first` is the entry count or past it). One read of the
 * directory file per few thousand entries, where pt_archive_entry and
 * pt_archive_entry_place take one per entry: the way to walk a large
 * directory. Returns PT_OK; PT_ERROR_IO when the directory file cannot be
 * read ("cannot read the directory file PATH: REASON"; the entries before
 * the failed read are copied); PT_ERROR_ARGUMENT. Allocates a buffer of a
 * few thousand entries while it runs; thread-safe. */
PT_API pt_status pt_archive_entries(const pt_archive* archive, size_t first, size_t count, pt_entry* entries,
                                    pt_entry_place* places, size_t* copied, pt_error* error);

/* Finds the entry named exactly `name` (a zero-terminated string of at most
 * 12 bytes) and sets *index. The name is compared as the format stores it:
 * filled with spaces to 12 bytes, against each entry's name field, byte for
 * byte and case-sensitively, so "A.BIN" and "A.BIN   " are the same name.
 * When several entries match, the first one (the oldest) wins.
 *
 * A name longer than 12 bytes cannot be stored, so no entry has it: the
 * call fails with PT_ERROR_ARGUMENT rather than hand out the entry that its
 * first 12 bytes name, which is another file ("texture_grass_99.png" is
 * not "texture_gras"). pt_archive_find_prefix matches that way on purpose.
 *
 * Returns PT_OK; PT_ERROR_NOT_FOUND; PT_ERROR_ARGUMENT (also for a name of
 * more than 12 bytes); PT_ERROR_NO_MEMORY; PT_ERROR_IO when the directory
 * file cannot be read (*index is left alone on failure). The first lookup
 * on a handle reads the whole directory (in chunks) into an index of the
 * names, 48 to 96 bytes a distinct name, kept until pt_archive_close; every
 * lookup after it costs the same whatever the number of entries.
 * Thread-safe. */
PT_API pt_status pt_archive_find(const pt_archive* archive, const char* name, size_t* index);

/* Copies the stored bytes of entry `index` as they are (entry.size bytes)
 * into `output`, which holds `output_capacity` bytes, and sets *written.
 *
 * An entry is handed out only where `datinfo extract` would hand it out:
 * PT_ERROR_DATA, with datinfo's message, when its bytes run past the end of
 * the data file, when pt_archive_check reports an error about it (it
 * overlaps another, lies in the header, ...), or, with a shared directory
 * file, when it is another data file's or cannot be told from one. Seeing
 * that reads the whole directory (in chunks) on every call.
 *
 * Returns PT_OK; PT_ERROR_OUTPUT_TOO_SMALL; PT_ERROR_DATA as above;
 * PT_ERROR_IO when reading fails; PT_ERROR_ARGUMENT. On failure *written is
 * 0. Allocates a little while it runs; thread-safe. */
PT_API pt_status pt_archive_read_entry(const pt_archive* archive, size_t index, void* output, size_t output_capacity,
                                       size_t* written, pt_error* error);

/* Copies part of the stored bytes of entry `index`: up to `count` bytes
 * from `offset` within them (fewer when the entry ends first, none when
 * `offset` is at or past its end) into `output`, and sets *written. For
 * entries too large to hold in memory at once, read piece by piece. A read
 * of 0 bytes only sees whether the entry may be handed out.
 *
 * Refuses what pt_archive_read_entry refuses, with the same results, and
 * returns PT_OK, PT_ERROR_IO or PT_ERROR_ARGUMENT as it does. On failure
 * *written is 0. Allocates a little while it runs; thread-safe. */
PT_API pt_status pt_archive_read_entry_part(const pt_archive* archive, size_t index, uint64_t offset, void* output,
                                            size_t count, size_t* written, pt_error* error);

/* Tells whether entry `index` holds a vorlex file, read as unvorlex reads a
 * file (see PT_DETECT), and what it decodes to, as pt_decompress_info does:
 * PT_OK with *form and *decoded_size (either pointer may be NULL);
 * PT_ERROR_DATA for a damaged container (its header claims one, but it does
 * not decode; the error gives the offset within the stored bytes and
 * unvorlex's message); PT_ERROR_NOT_COMPRESSED for bytes that neither
 * decode nor claim to be a container (an empty entry included), which a
 * reader takes as they are stored; PT_ERROR_IO, and PT_ERROR_DATA for an
 * entry past the end of the data file or another data file's entry (as
 * `datinfo list` tells them; other errors of pt_archive_check do not stop
 * it).
 *
 * Uses the decompressor's memory (one call at a time per decompressor) and
 * allocates nothing on success (with a shared directory file, a little to
 * tell the entries apart). Thread-safe for the archive. */
PT_API pt_status pt_archive_entry_info(const pt_archive* archive, pt_decompressor* decompressor, size_t index,
                                       pt_form* form, uint64_t* decoded_size, pt_error* error);

/* Decodes entry `index` into `output` as pt_decompress does with PT_DETECT,
 * and sets *written. Results as pt_archive_entry_info, plus
 * PT_ERROR_OUTPUT_TOO_SMALL; on failure *written is 0 and the output holds
 * an unspecified prefix. Refuses what pt_archive_read_entry refuses, as
 * it does. Allocates only while it sees that the entry may be handed out;
 * one call at a time per decompressor; thread-safe for the archive. */
PT_API pt_status pt_archive_decode_entry(const pt_archive* archive, pt_decompressor* decompressor, size_t index,
                                         void* output, size_t output_capacity, size_t* written, pt_error* error);

/* Decodes entry `index` into new memory in one pass: the buffer starts at
 * the size a container's header claims (trusted only up to 64 MiB or 8
 * times the stored size; the decoding checks the claim) and grows as the
 * decoding delivers more, so the entry is not decoded twice to size it
 * first. Sets *output to memory from malloc holding *size bytes (NULL for
 * an empty decoding): release it with pt_free. Results, checks and
 * messages as pt_archive_decode_entry (without PT_ERROR_OUTPUT_TOO_SMALL),
 * plus PT_ERROR_NO_MEMORY; on failure *output is NULL, *size 0 and nothing
 * stays allocated. Needs no decompressor (it holds one block while it
 * runs); thread-safe for the archive. */
PT_API pt_status pt_archive_decode_entry_alloc(const pt_archive* archive, size_t index, void** output, size_t* size,
                                               pt_error* error);

/* ---- Entries in place, and entries piece by piece ---------------------
 *
 * For engines: an archive in memory (a mapped pack) hands out an entry's
 * stored bytes where they lie, and any archive hands out an entry's bytes,
 * decoded or stored, a piece at a time through an entry reader, with
 * memory bounded by one block whatever the entry's size. */

/* Sets *bytes to where the stored bytes of entry `index` lie in the data
 * file's buffer given to pt_archive_open_memory, and *size to their count
 * (entry.size); nothing is copied. The bytes are the caller's buffer: they
 * live as long as it does. Only an entry that pt_archive_read_entry would
 * copy is handed out, with the same checks and results.
 *
 * Returns PT_OK; PT_ERROR_DATA as pt_archive_read_entry; PT_ERROR_IO when
 * the directory cannot be read; PT_ERROR_ARGUMENT for an archive opened
 * from its files (read its entries with pt_archive_read_entry or an entry
 * reader), a NULL pointer or an index past the count. On failure *bytes is
 * NULL and *size 0. Allocates only while it sees, on the first call, which
 * entries may be handed out; thread-safe. */
PT_API pt_status pt_archive_entry_bytes(const pt_archive* archive, size_t index, const void** bytes, size_t* size,
                                        pt_error* error);

/* What an entry reader hands out. */
typedef enum pt_entry_content {
    /* The bytes the entry's vorlex file (container or bare chain) decodes
     * to, as pt_archive_decode_entry decodes them: a damaged one fails with
     * PT_ERROR_DATA, bytes that are no vorlex file (an empty entry
     * included) with PT_ERROR_NOT_COMPRESSED, when the reading reaches the
     * fault. */
    PT_ENTRY_DECODED = 0,
    /* The stored bytes as they are, as pt_archive_read_entry copies them. */
    PT_ENTRY_STORED = 1,
    /* Decoded when the entry holds a vorlex file, stored when its bytes are
     * no vorlex file, as `datinfo extract -d` writes them: the way to read
     * every entry of a pack through one call. A damaged vorlex file still
     * fails with PT_ERROR_DATA. Opening reads stored bytes that do not
     * claim a container header through once, to see whether they decode. */
    PT_ENTRY_DECODED_OR_STORED = 2
} pt_entry_content;

typedef struct pt_entry_reader pt_entry_reader;

/* Opens a reader of entry `index`'s bytes as `content` says. Only an entry
 * that pt_archive_read_entry would copy is opened, with the same checks and
 * results. The reader reads the archive's buffer or its data file (with
 * positioned reads, which leave the handle's other users alone); it must be
 * closed before the archive is.
 *
 * Returns PT_OK and sets *reader; PT_ERROR_DATA as pt_archive_read_entry;
 * PT_ERROR_IO when the directory or, with PT_ENTRY_DECODED_OR_STORED, the
 * data file cannot be read; PT_ERROR_NO_MEMORY; PT_ERROR_ARGUMENT. On
 * failure *reader is NULL. A damaged vorlex file is not a failure here: it
 * fails at the read that reaches the fault. Allocates the reader (and, on
 * the first call for the archive, what tells which entries may be handed
 * out); thread-safe for the archive. */
PT_API pt_status pt_entry_reader_open(const pt_archive* archive, size_t index, pt_entry_content content,
                                      pt_entry_reader** reader, pt_error* error);

/* Whether the reader decodes (1) or hands out the stored bytes (0): with
 * PT_ENTRY_DECODED_OR_STORED, what opening found. Allocates nothing. */
PT_API int pt_entry_reader_decodes(const pt_entry_reader* reader);

/* Copies the entry's next bytes into `output`, as many as there are up to
 * `output_capacity` (at least 1), and sets *written. PT_OK with *written 0
 * means the entry ended (a decoded one where it should, having passed every
 * check of unvorlex); PT_OK with fewer bytes than asked for happens only
 * before a failure or the end.
 *
 * A decoded entry fails as pt_archive_decode_entry fails for it, with the
 * same status, offset (within the stored bytes) and message, once every
 * decoded byte before the record at fault was handed out (as unvorlex
 * writes to a pipe before it fails); later reads give the failure again.
 * PT_ERROR_IO when the data file cannot be read; PT_ERROR_NO_MEMORY (close
 * the reader then); PT_ERROR_ARGUMENT. On failure *written is 0, and the
 * archive's failure callback is told.
 *
 * The first read of a decoding reader allocates its working memory, one
 * record and one block (about 120 KB), whatever the entry's size; nothing
 * else is allocated (a failure may allocate briefly to build its message).
 * One call at a time per reader; readers of one archive may be read on
 * separate threads at once. */
PT_API pt_status pt_entry_reader_read(pt_entry_reader* reader, void* output, size_t output_capacity,
                                      size_t* written, pt_error* error);

/* Frees a reader and its memory; NULL is allowed. */
PT_API void pt_entry_reader_close(pt_entry_reader* reader);

/* What pt_archive_extract_entry does; combine with |. */
#define PT_EXTRACT_DECODE 1u  /* decode a vorlex file, as pt_archive_decode_entry */
#define PT_EXTRACT_REPLACE 2u /* replace an existing output file */

/* Writes entry `index` to the file `output_path`: its stored bytes, or with
 * PT_EXTRACT_DECODE the bytes its vorlex container or bare chain decodes
 * to. A NULL output_path writes to the process's standard output instead.
 *
 * The output is written as packtools/files.h says: into a temporary file
 * beside it that takes its name only when complete, so a failure leaves
 * nothing behind and an old file as it was. Without PT_EXTRACT_REPLACE an
 * existing name is never written over (nor a symbolic link followed): the
 * call fails with PT_ERROR_EXISTS, also when the name appears while the
 * output is written. With it, an output name that is a symbolic link has
 * the file it points to replaced; a caller that takes names from the
 * archive looks before (datinfo does). The output must be a regular file or
 * a new name: a
 * pipe, device or socket is refused at once (PT_ERROR_IO, "not a regular
 * file"), since opening a pipe would wait for a reader. An output that is
 * one of the archive's two files, under any name, is refused with
 * PT_ERROR_REFUSED: reading an archive never changes it.
 *
 * The entry is read a piece at a time (stored bytes a megabyte at a time, a
 * vorlex file one block at a time), so memory stays bounded whatever its
 * size; `options` (NULL for none) gives the interrupt check, asked between
 * the pieces, and the progress callback, told the stored bytes done.
 *
 * Returns PT_OK; what pt_archive_read_entry returns for an entry it refuses
 * (checked before the output is touched); with PT_EXTRACT_DECODE, what
 * pt_archive_decode_entry returns for bytes that do not decode
 * (PT_ERROR_DATA or PT_ERROR_NOT_COMPRESSED, with the offset); PT_ERROR_IO
 * when the data file cannot be read or the output cannot be created,
 * written or put in place; PT_ERROR_EXISTS; PT_ERROR_REFUSED;
 * PT_ERROR_INTERRUPTED; PT_ERROR_NO_MEMORY; PT_ERROR_ARGUMENT.
 *
 * Messages name the file they are about, as `datinfo extract` prints them:
 * "DATA_PATH: entry N ("NAME"): REASON" for the archive's side, "OUTPUT:
 * REASON" for the output's ("standard output" when output_path is NULL).
 * When a failed output could not be left as it was (an output written in
 * place and emptied, a temporary file that could not be removed), a second
 * message, "OUTPUT: WHAT WAS LEFT", goes to the handle's failure callback
 * (see pt_archive_open_whole_message) after the first.
 *
 * Thread-safe for the archive; the output must not be another thread's
 * output at the same time. */
PT_API pt_status pt_archive_extract_entry(const pt_archive* archive, size_t index, const char* output_path,
                                          unsigned flags, const pt_file_options* options, pt_error* error);

/* A folder that entries are extracted into by name, opened once: every
 * output of pt_archive_extract_entry_into lands in this folder, whatever
 * happens to its path meanwhile. */
typedef struct pt_output_folder pt_output_folder;

/* Opens the existing folder at `path` for pt_archive_extract_entry_into.
 * Returns PT_OK with *folder set (free it with pt_output_folder_close), or
 * PT_ERROR_IO ("PATH: REASON"; the reason is "Not a directory" for a file
 * that is not a folder), PT_ERROR_NO_MEMORY or PT_ERROR_ARGUMENT, with
 * *folder NULL. */
PT_API pt_status pt_output_folder_open(const char* path, pt_output_folder** folder, pt_error* error);

/* Makes every file that PT_EXTRACT_NO_SYNC left unsynced in the folder, and
 * its name, durable: on Linux one sync of the folder's file system, which
 * for thousands of small files costs a fraction of syncing each. Returns
 * PT_OK, or PT_ERROR_IO ("PATH: sync failed: REASON"). */
PT_API pt_status pt_output_folder_sync(const pt_output_folder* folder, pt_error* error);

/* Closes the folder; NULL does nothing. */
PT_API void pt_output_folder_close(pt_output_folder* folder);

/* pt_archive_extract_entry_into: the new file is not synced on its own;
 * pt_output_folder_sync makes it durable later, together with the others.
 * A file that replaces an existing one is still synced before it takes the
 * name, so that a crash never leaves the name empty or half written. */
#define PT_EXTRACT_NO_SYNC 4u

/* Writes entry `index` to the file `name` in `folder`, as
 * pt_archive_extract_entry writes it to a path, with the same results and
 * messages (OUTPUT being the folder's path, a slash and the name), except:
 *
 * - `name` is one file name: empty, "." and "..", and a name that holds a
 *   slash or a backslash, fail with PT_ERROR_IO ("Invalid argument").
 * - The name is never followed. Without PT_EXTRACT_REPLACE an existing name
 *   (a symbolic link included) fails with PT_ERROR_EXISTS. With it, a
 *   regular file is replaced by a rename, never written in place (its other
 *   hard links keep the old bytes), and a symbolic link fails with
 *   PT_ERROR_IO ("a symbolic link; not followed or replaced"). A link put
 *   under the name while the entry is written is replaced, not followed:
 *   the temporary file is created in the folder through its descriptor and
 *   renamed onto the name.
 * - PT_EXTRACT_NO_SYNC is allowed (see above).
 *
 * Thread-safe for the archive and the folder; the name must not be another
 * thread's output at the same time. */
PT_API pt_status pt_archive_extract_entry_into(const pt_archive* archive, size_t index,
                                               const pt_output_folder* folder, const char* name, unsigned flags,
                                               const pt_file_options* options, pt_error* error);

/* Severity of a problem that pt_archive_check reports. */
typedef enum pt_severity {
    /* Stored files are unreachable or wrong. */
    PT_SEVERITY_ERROR = 0,
    /* Something the format allows, or that loses nothing. */
    PT_SEVERITY_WARNING = 1
} pt_severity;

/* Receives one problem: its severity and its text, one line without a line
 * ending, as `datinfo check` prints it after "error: " or "warning: ". The
 * text lives only for the duration of the call. */
typedef void (*pt_problem_callback)(void* user, pt_severity severity, const char* text);

/* Checks the two files against each other and the format, as `datinfo
 * check` does: markers, lengths, the counts, offsets past the end or into
 * the header, stored files that overlap, a leftover journal of an
 * interrupted append (errors); counts that differ, entries and slots that
 * disagree, duplicate names, empty entries, reserved fields, bytes that
 * belong to no entry (warnings). With `decode_entries` non-zero it also
 * decodes every stored vorlex file, as `datinfo check -d`, and reports a
 * damaged one as an error; that needs `decompressor` (else it may be NULL).
 *
 * Calls `report` (which may be NULL) once per problem, in datinfo's order,
 * and sets *errors and *warnings (either may be NULL) to their counts.
 * Returns PT_OK however many problems it found (the archive is sound when
 * *errors is 0); PT_ERROR_NO_MEMORY or PT_ERROR_ARGUMENT otherwise.
 * Allocates while it runs and frees everything before it returns.
 * Thread-safe for the archive; one call at a time per decompressor. */
PT_API pt_status pt_archive_check(const pt_archive* archive, int decode_entries, pt_decompressor* decompressor,
                                  pt_problem_callback report, void* user, size_t* errors, size_t* warnings);

/* ---- Lookup by a longer name, and an open with settings ---------------- */

/* pt_archive_find as it was before it became exact: only the first 12
 * bytes of `name` count (filled with spaces to 12 when shorter), so a
 * longer name finds the entry that its first 12 bytes name, which may be
 * another file. For tools that take names cut to the field as the format
 * cuts them on an append (datappend stores "texture_grass_99.png" as
 * "texture_gras"). Results, index and cost as pt_archive_find's, without
 * its PT_ERROR_ARGUMENT for a long name. Thread-safe. */
PT_API pt_status pt_archive_find_prefix(const pt_archive* archive, const char* name, size_t* index);

/* How long an open waits for the archive's locks: forever (the default). */
#define PT_WAIT_FOREVER (-1L)

/* Settings of pt_archive_open_with. `size` is sizeof the struct as the
 * caller was built with it, so that later versions can add fields at the
 * end: set it with sizeof and zero the rest (a zeroed struct with only
 * `size` set asks for the defaults, as pt_archive_open). */
typedef struct pt_open_settings {
    size_t size;
    /* Milliseconds to wait for the archive's shared locks while an append,
     * a batch or a sync holds them: PT_WAIT_FOREVER (also any negative
     * value), 0 for not at all, or a limit for both locks together. */
    long lock_timeout_ms;
    /* As pt_archive_open_whole_message's `failure`: told every message of
     * the open and of the handle's later calls in full. May be NULL. */
    pt_failure_callback failure;
    void* failure_user;
} pt_open_settings;

/* pt_archive_open with settings (NULL: the defaults, as pt_archive_open).
 * Besides pt_archive_open's results: PT_ERROR_BUSY when the lock timeout
 * ran out while another program held the archive (the message names the
 * file: "cannot read the data file PATH: in use by another program, which
 * held it longer than the run may wait"; nothing stays open);
 * PT_ERROR_ARGUMENT for a `size` smaller than this struct's. Thread-safe. */
PT_API pt_status pt_archive_open_with(const char* data_path, const pt_open_settings* settings, pt_archive** archive,
                                      pt_error* error);

/* One of an archive's two files read through the caller's own functions:
 * an archive inside another package, an asset manager, a virtual file
 * system. `size` is sizeof the struct as the caller was built with it (as
 * pt_open_settings's). Both functions return 0, or an errno value (EIO when
 * in doubt; any other non-zero value reads as EIO) when they fail. */
typedef struct pt_file_callbacks {
    size_t size;
    /* Passed to both functions; must stay valid until pt_archive_close. */
    void* user;
    /* Sets *length to the file's length in bytes. Called once, by the open. */
    int (*length)(void* user, uint64_t* length);
    /* Fills into[0, count) with the file's bytes from `offset` (offset +
     * count never passes the length), all of them or a failure. Called from
     * every thread that uses the handle, possibly several at once. */
    int (*read_at)(void* user, uint64_t offset, void* into, size_t count);
} pt_file_callbacks;

/* Opens an archive whose data file and directory file are read through
 * `data` and `directory` (both copied: the structs may go after the call).
 * It follows pt_archive_open_memory's rules: nothing is locked, no journal
 * is looked for, the directory is never taken for a shared one, and the
 * bytes must not change until pt_archive_close; `name` (NULL: "callbacks")
 * names the data file in messages. Every result of the other functions
 * equals the one pt_archive_open_memory gives for the same bytes, but a
 * read that fails is reported as a failed read of a file is: PT_ERROR_IO
 * ("cannot read the directory file NAME: REASON", "reading the data file
 * failed: REASON"). pt_archive_entry_bytes refuses such a handle.
 *
 * Returns PT_OK and sets *archive; PT_ERROR_ARGUMENT (a NULL struct or
 * function, a `size` smaller than the struct's); PT_ERROR_IO when a length
 * or a header cannot be read (the message names the file); PT_ERROR_NO_MEMORY.
 * Allocates the handle and a copy of the headers and offset table.
 * Thread-safe. */
PT_API pt_status pt_archive_open_callbacks(const pt_file_callbacks* data, const pt_file_callbacks* directory,
                                           const char* name, pt_archive** archive, pt_error* error);

#ifdef __cplusplus
}
#endif

#endif
