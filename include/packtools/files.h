/* packtools/files.h: what the calls that write a file of their own take.
 *
 * Compressing a file into a file, decoding one, or copying an archive entry
 * out writes an output file. Such an output appears under its name only
 * when it is complete: it is written to a temporary file beside it and
 * renamed over it at the end, so a failed or interrupted call leaves the
 * old output as it was (an output that cannot be replaced by a rename, such
 * as a device, is written in place). Inputs are read a piece at a time, so
 * memory stays bounded whatever the file's size.
 *
 * The library installs no signal handler. A program that wants Ctrl-C to
 * stop such a call cleanly installs its own (without SA_RESTART, so that a
 * read from a slow device ends) and gives the call an interrupt check, which
 * it asks between the pieces of its work; when asked to stop, the call
 * removes its unfinished output and returns PT_ERROR_INTERRUPTED. The
 * threads such a call starts block SIGINT, SIGTERM and SIGHUP, so that
 * those signals reach the program's own threads. The calls that take these
 * options: pt_compress_file and pt_decompress_file (codec.h). */
#ifndef PACKTOOLS_FILES_H
#define PACKTOOLS_FILES_H

#include <stdint.h>

#include "packtools/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Asked between the pieces of the work: 0 to go on; otherwise the call
 * stops, cleans up and fails with PT_ERROR_INTERRUPTED. Return the number
 * of the signal that asked to stop (SIGINT, ...); any other positive value
 * works too. Typically it reads a flag that the program's signal handler
 * sets. It may be asked from another thread than the caller's. */
typedef int (*pt_file_interrupt_callback)(void* user);

/* Told as the work goes on: `done` of `total` input bytes are finished.
 * Called from the caller's thread, at most once per piece of the work. */
typedef void (*pt_file_progress_callback)(void* user, uint64_t done, uint64_t total);

/* Options of a call that writes a file; NULL, or a zeroed struct, for
 * none. */
typedef struct pt_file_options {
    pt_file_interrupt_callback interrupted; /* may be NULL: never stop */
    void* interrupted_user;
    pt_file_progress_callback progress; /* may be NULL */
    void* progress_user;
} pt_file_options;

#ifdef __cplusplus
}
#endif

#endif
