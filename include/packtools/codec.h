/* packtools/codec.h: compressing and decompressing vorlex files in memory.
 *
 * A vorlex file is a chain of block records, each holding one block of at
 * most 58240 input bytes encoded on its own. It comes in two forms:
 *   - a container (PT_FORM_CONTAINER): a 12-byte header with the input's
 *     length, the records, and a fixed 7-byte closing record; what
 *     `vorlex IN OUT` writes;
 *   - a bare chain (PT_FORM_BARE): the records alone; what
 *     `vorlex IN OUT -bare` writes.
 *
 * Compression gives, for the same bytes, the very bytes vorlex writes.
 * Decompression is as strict as unvorlex: it refuses every input unvorlex
 * refuses, at the same offset with the same message, and decodes every
 * other input to the same bytes.
 *
 * Typical use:
 *
 *     pt_compressor* c = pt_compressor_create(1);
 *     size_t cap = pt_compress_bound(n, PT_FORM_CONTAINER), written;
 *     unsigned char* out = malloc(cap);
 *     pt_compress(c, in, n, PT_FORM_CONTAINER, out, cap, &written, NULL);
 *     ... more buffers through the same c ...
 *     pt_compressor_free(c);
 *
 * Files are compressed and decoded without holding them in memory by
 * pt_compress_file and pt_decompress_file (see the end of this header).
 */
#ifndef PACKTOOLS_CODEC_H
#define PACKTOOLS_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include "packtools/errors.h"
#include "packtools/export.h"
#include "packtools/files.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum pt_form {
    PT_FORM_CONTAINER = 0,
    PT_FORM_BARE = 1
} pt_form;

/* How pt_decompress reads its input. */
typedef enum pt_form_choice {
    /* A container when its header agrees with the input (bodyLength is the
     * input's length less 4, recordCount fits inputLength, the input ends
     * in the closing record), a bare chain otherwise; as unvorlex does. */
    PT_DETECT = 0,
    /* A bare chain, whatever the first bytes look like; as unvorlex -bare. */
    PT_READ_BARE = 1
} pt_form_choice;

/* The longest input a vorlex file can describe: 2^31 - 1 bytes, as a
 * size_t. C++ gets a static_cast, so that code built with -Wold-style-cast
 * can use it. */
#ifdef __cplusplus
#define PT_MAX_INPUT_SIZE (static_cast<size_t>(0x7FFFFFFF))
#else
#define PT_MAX_INPUT_SIZE ((size_t)0x7FFFFFFF)
#endif

/* ---- Compression ------------------------------------------------------ */

/* The largest output pt_compress can write for `input_size` bytes in
 * `form`: every block encoded as literals. A buffer of this size never
 * gives PT_ERROR_OUTPUT_TOO_SMALL. Returns 0 when input_size exceeds
 * PT_MAX_INPUT_SIZE or form is unknown. Allocates nothing; thread-safe. */
PT_API size_t pt_compress_bound(size_t input_size, pt_form form);

/* An opaque compression context. It holds the match index (some hundreds
 * of KB, allocated on first use and kept), so compressing many buffers
 * through one context pays for that memory once. */
typedef struct pt_compressor pt_compressor;

/* Creates a context that encodes with up to `thread_count` threads (0: one
 * per processor core). Threads serve inputs of more than one block (58240
 * bytes); the output does not depend on the thread count. Returns NULL when
 * memory is short. Allocates the context; free it with pt_compressor_free.
 * Thread-safe; the context it returns is not (see pt_compress). */
PT_API pt_compressor* pt_compressor_create(unsigned thread_count);

/* Frees a context and everything it holds; NULL is allowed. Not
 * thread-safe for the same context. */
PT_API void pt_compressor_free(pt_compressor* compressor);

/* Compresses `input_size` bytes at `input` into `form` at `output`, which
 * holds `output_capacity` bytes, and sets *written to the output's length.
 * The result equals what vorlex writes for a file of these bytes (with
 * "-bare" for PT_FORM_BARE). `input` may be NULL when input_size is 0.
 *
 * Returns PT_OK; PT_ERROR_OUTPUT_TOO_SMALL when the output does not fit
 * (pt_compress_bound gives a size that always does); PT_ERROR_TOO_LARGE
 * above PT_MAX_INPUT_SIZE; PT_ERROR_NO_MEMORY; PT_ERROR_ARGUMENT. On
 * failure *written is 0 and the output's contents are unspecified.
 *
 * Allocates the context's match index on first use and, with more than one
 * thread and more than one block, the threads and their buffers for this
 * call. One call at a time per context: a context is not thread-safe, but
 * separate contexts may be used on separate threads at once. */
PT_API pt_status pt_compress(pt_compressor* compressor, const void* input, size_t input_size, pt_form form,
                             void* output, size_t output_capacity, size_t* written, pt_error* error);

/* ---- Decompression ---------------------------------------------------- */

/* An opaque decompression context: the memory the decoder works in (one
 * record and one block, about 120 KB), allocated when the context is
 * created. With it, pt_decompress allocates nothing when it succeeds. */
typedef struct pt_decompressor pt_decompressor;

/* Creates a decompression context. Returns NULL when memory is short.
 * Allocates the context; free it with pt_decompressor_free. Thread-safe;
 * the context it returns is not. */
PT_API pt_decompressor* pt_decompressor_create(void);

/* Frees a context; NULL is allowed. */
PT_API void pt_decompressor_free(pt_decompressor* decompressor);

/* Tells what `input` holds: sets *form to the form it reads as under
 * `choice` and *decoded_size to the number of bytes it decodes to, so the
 * caller can size the buffer for pt_decompress. Either pointer may be NULL.
 * To be exact and strict, this reads and checks the whole chain as
 * pt_decompress does (without writing the bytes anywhere), and fails where
 * pt_decompress would, with the same error. A container's size can be read
 * without decoding from its header (bytes 4 to 7) when trusting it is good
 * enough.
 *
 * Returns PT_OK, PT_ERROR_DATA (the error holds offset and message),
 * PT_ERROR_NO_MEMORY or PT_ERROR_ARGUMENT. Allocates nothing on success
 * (a failure may allocate briefly to build its message). One call at a time
 * per context. */
PT_API pt_status pt_decompress_info(pt_decompressor* decompressor, const void* input, size_t input_size,
                                    pt_form_choice choice, pt_form* form, uint64_t* decoded_size, pt_error* error);

/* Decodes `input` into `output` (`output_capacity` bytes) and sets *written
 * to the decoded length. Every check of unvorlex applies; a failure gives
 * PT_ERROR_DATA with the offset in the input and unvorlex's message. When
 * the decoded bytes do not fit, PT_ERROR_OUTPUT_TOO_SMALL (a data error met
 * before the output filled up is reported instead). *form, when not NULL,
 * receives the form read.
 *
 * On failure *written is 0 and the output holds an unspecified prefix of
 * the decoded bytes. Allocates nothing on success (a failure may allocate
 * briefly to build its message). One call at a time per context; separate
 * contexts may decode on separate threads at once. */
PT_API pt_status pt_decompress(pt_decompressor* decompressor, const void* input, size_t input_size,
                               pt_form_choice choice, void* output, size_t output_capacity, size_t* written,
                               pt_form* form, pt_error* error);


/* Decodes `input` as pt_decompress does into new memory, in one pass (the
 * buffer starts at the size a container's header claims, trusted up to
 * 64 MiB or 8 times the input's size, and grows as the decoding delivers
 * more). Sets *output to memory from malloc holding *size bytes (NULL for
 * an empty decoding; release it with pt_free) and *form, which may be
 * NULL, to the form read. Results as pt_decompress (without
 * PT_ERROR_OUTPUT_TOO_SMALL); on failure *output is NULL, *size 0 and
 * nothing stays allocated. Needs no context; thread-safe. */
PT_API pt_status pt_decompress_alloc(const void* input, size_t input_size, pt_form_choice choice, void** output,
                                     size_t* size, pt_form* form, pt_error* error);

/* Releases memory the library allocated for the caller
 * (pt_archive_decode_entry_alloc, pt_decompress_alloc); NULL is allowed. */
PT_API void pt_free(void* memory);

/* ---- Decoding piece by piece ------------------------------------------ */

/* A vorlex file in memory decoded a piece at a time into the caller's
 * buffers, for bytes that should not all be held at once (streaming audio,
 * a large level). It decodes what pt_decompress decodes, as strictly: the
 * same failure, at the same offset with the same message, is reported when
 * the reading reaches the record at fault. Every decoded byte before that
 * record is handed out first (as unvorlex writes to a pipe before it
 * fails), so a caller that must not use the bytes of a damaged file checks
 * it first with pt_decompress_info, or holds back what it was given until
 * the end. */
typedef struct pt_decode_stream pt_decode_stream;

/* Opens a stream over `input_size` bytes at `input`, read as `choice`
 * says (see pt_decompress). Nothing is copied: the bytes must stay
 * unchanged until pt_decode_stream_close. Nothing is read yet: a damaged
 * input fails at the read that reaches the fault. Returns PT_OK and sets
 * *stream; PT_ERROR_NO_MEMORY; PT_ERROR_ARGUMENT (then *stream is NULL).
 * Allocates the handle; thread-safe. */
PT_API pt_status pt_decode_stream_open(const void* input, size_t input_size, pt_form_choice choice,
                                       pt_decode_stream** stream, pt_error* error);

/* Copies the next decoded bytes into `output`, as many as there are up to
 * `output_capacity` (at least 1), and sets *written. PT_OK with *written 0
 * means the input ended where it should and passed every check; PT_OK with
 * fewer bytes than asked for happens only before a failure or the end.
 * PT_ERROR_DATA with the offset in the input and unvorlex's message, once
 * every byte before the record at fault was handed out; later reads give
 * it again. PT_ERROR_NO_MEMORY (close the stream then);
 * PT_ERROR_ARGUMENT. On failure *written is 0.
 *
 * The first read allocates the stream's working memory, one record and one
 * block (about 120 KB), whatever the input's size; nothing else is
 * allocated (a failure may allocate briefly to build its message). One
 * call at a time per stream; separate streams may be read on separate
 * threads at once. */
PT_API pt_status pt_decode_stream_read(pt_decode_stream* stream, void* output, size_t output_capacity,
                                       size_t* written, pt_error* error);

/* Frees a stream and its memory; NULL is allowed. The input is the
 * caller's again. */
PT_API void pt_decode_stream_close(pt_decode_stream* stream);


/* ---- Files ------------------------------------------------------------ */

/* The file calls read their input a block at a time and write through an
 * output file as files.h describes: memory stays bounded whatever the
 * file's size, and the output appears under its name only when complete.
 * The input must be a file that can seek (its length is needed first); a
 * pipe or socket is refused before it is opened.
 *
 * Which file failed, and how, is told by the status, and the pt_error's
 * message is the reason alone, without the file's name (so that a long
 * path is never cut):
 *   PT_ERROR_CANNOT_OPEN    the input could not be opened;
 *   PT_ERROR_IO             the input opened but cannot be used or read;
 *   PT_ERROR_TOO_LARGE      the input (compression: 2^31 bytes or more);
 *   PT_ERROR_DATA           the input's bytes (decoding: offset and reason);
 *   PT_ERROR_CANNOT_CREATE  the output could not be opened or created;
 *   PT_ERROR_OUTPUT         the output was refused, or writing or placing
 *                           it failed;
 *   PT_ERROR_NO_MEMORY      memory or a thread ran short;
 *   PT_ERROR_INTERRUPTED    the options' interrupt check said stop;
 *   PT_ERROR_ARGUMENT       a NULL context or path, an unknown form.
 * When a failure leaves the output not exactly as it was (an output written
 * in place is emptied; a temporary file could not be removed), the message
 * holds a second line, after a '\n', that says what is left of the output.
 * Otherwise every failure leaves the output name as it was and no
 * temporary file behind.
 *
 * `options` may be NULL. The interrupt check is asked before each block is
 * read, after each is written, before the output is put in place, and when
 * a read or write is cut short by a signal; the progress callback is told
 * once per block, with the input bytes done and the input's size, and a
 * completed decode tells the whole size once more at the end. Both are
 * called on the caller's thread. The threads a call starts block SIGINT,
 * SIGTERM and SIGHUP, so those signals reach the caller's threads.
 *
 * Thread-safety: one call at a time per context, as for the buffer calls;
 * two calls must not write the same output path at once. */

/* Compresses the file at input_path into output_path in `form`, the very
 * bytes `vorlex` writes (with "-bare" for PT_FORM_BARE), on the context's
 * threads. The output must be a file that can seek (a pipe is refused: the
 * length is patched in at the end). Returns PT_OK or a status above.
 * Allocates for the call the block buffers of its threads (a few hundred
 * KB per thread), freed before it returns. */
PT_API pt_status pt_compress_file(pt_compressor* compressor, const char* input_path, const char* output_path,
                                  pt_form form, const pt_file_options* options, pt_error* error);

/* Decodes the file at input_path into output_path, as `unvorlex` does:
 * every check of pt_decompress applies, and an output that is not a regular
 * file (a pipe, a device) is written as the bytes come. With output_path
 * NULL nothing is written: the whole file is read and checked only, as
 * `unvorlex -t` does. On PT_OK sets *form and *decoded_size when they are
 * not NULL. Works in the context's buffers; allocates the output's write
 * buffer (256 KB) for the call. */
PT_API pt_status pt_decompress_file(pt_decompressor* decompressor, const char* input_path,
                                    const char* output_path, pt_form_choice choice, pt_form* form,
                                    uint64_t* decoded_size, const pt_file_options* options, pt_error* error);

/* As pt_decompress_file, but the decoded bytes go to the process's standard
 * output (descriptor 1) as they come. A failure cannot take back what was
 * written; the status tells the caller not to trust it. */
PT_API pt_status pt_decompress_file_to_standard_output(pt_decompressor* decompressor, const char* input_path,
                                                       pt_form_choice choice, pt_form* form,
                                                       uint64_t* decoded_size, const pt_file_options* options,
                                                       pt_error* error);

#ifdef __cplusplus
}
#endif

#endif
