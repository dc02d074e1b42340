/* packtools/errors.h: what every call returns.
 *
 * Each function returns a pt_status: PT_OK, or the reason it failed. The
 * functions that read data also fill a caller-owned pt_error with where in
 * the input the fault lies and the same one-line message the command-line
 * programs print, so a program can report a damaged file exactly as
 * unvorlex or datinfo would. Nothing is kept in global state (no errno, no
 * "last error"), so errors are as thread-safe as the calls that report
 * them. */
#ifndef PACKTOOLS_ERRORS_H
#define PACKTOOLS_ERRORS_H

#include <stdint.h>

#include "packtools/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum pt_status {
    PT_OK = 0,
    /* An argument breaks the function's contract: a NULL pointer where one
     * is required, an index past the entry count, an unknown form. */
    PT_ERROR_ARGUMENT = 1,
    /* The caller's output buffer is shorter than the result. Use the bound
     * or size functions to size it. */
    PT_ERROR_OUTPUT_TOO_SMALL = 2,
    /* The bytes do not decode, or the archive cannot be read as one: the
     * pt_error gives the offset and the reason. */
    PT_ERROR_DATA = 3,
    /* Stored bytes that are neither a container nor a bare chain and whose
     * header does not claim to be one: plain data, not a damaged file. */
    PT_ERROR_NOT_COMPRESSED = 4,
    /* No entry has the name asked for. */
    PT_ERROR_NOT_FOUND = 5,
    /* A file could not be opened, locked or read: the pt_error names it and
     * gives the system's reason. From the file calls of codec.h: the input
     * file opened but cannot be used or read (a folder, a pipe, a failed
     * read, a file that changed size meanwhile); the message is the reason
     * alone. */
    PT_ERROR_IO = 6,
    /* Memory ran short, or a thread could not start. */
    PT_ERROR_NO_MEMORY = 7,
    /* An input of 2^31 bytes or more: the format's 32-bit length fields
     * cannot describe it. */
    PT_ERROR_TOO_LARGE = 8,
    /* Anything else the library did not expect; a fault in the library. */
    PT_ERROR_INTERNAL = 9,
    /* An append was refused, as datappend refuses it: the archive's files
     * are not archive files or are too short, the slot table is full, the
     * data would pass the 4 GiB offset limit, a file to add is one of the
     * archive's own, a file changed while it was added, or a rollback
     * journal does not fit the archive. Also an output file that is one of
     * an archive's own files, which reading never changes. The pt_error
     * says which. */
    PT_ERROR_REFUSED = 10,
    /* The caller's interrupt check asked an append to stop (the archive is
     * as it was), or a call that writes a file (its unfinished output is
     * removed, an output it replaces is as it was). */
    PT_ERROR_INTERRUPTED = 11,
    /* The input file of a file call could not be opened (missing, not
     * readable, ...); the message is the system's reason. */
    PT_ERROR_CANNOT_OPEN = 12,
    /* The output file of a file call could not be opened or created for
     * writing; the message is the system's reason. */
    PT_ERROR_CANNOT_CREATE = 13,
    /* The output file of a file call was refused (it is the input itself,
     * or a pipe where the call needs a file that can seek), or writing,
     * syncing or putting it in place failed; the message is the reason. */
    PT_ERROR_OUTPUT = 14,
    /* A call that writes a file was asked not to replace an existing one,
     * and the output name exists. */
    PT_ERROR_EXISTS = 15,
    /* The archive is in use: a lock that the call needs was not granted
     * within the time the caller allowed (another append holds it, or a
     * reader: an engine, an editor, a datinfo run). The message names the
     * file whose lock it is. Nothing was changed. */
    PT_ERROR_BUSY = 16,

    /* An archive's data file or directory file does not exist (opening an
     * archive): the message names the missing file. A file that exists but
     * cannot be read (a folder, no permission) is PT_ERROR_IO. */
    PT_ERROR_MISSING = 17
} pt_status;

/* Longest message a pt_error holds, its terminating zero included. Longer
 * messages are cut to fit. */
#define PT_ERROR_MESSAGE_SIZE 256

/* Where and why a call failed. The caller owns it (on the stack, usually);
 * every function that takes one may be given NULL instead. On PT_OK it is
 * left with status PT_OK and an empty message. */
typedef struct pt_error {
    pt_status status;
    /* 1 when `offset` means something: the fault lies in the input data. */
    int has_offset;
    /* Byte offset of the fault from the start of the input (the buffer, the
     * file, or the stored file inside an archive's data file). */
    uint64_t offset;
    /* One line without a line ending: the reason as unvorlex or datinfo
     * prints it (unvorlex prints "offset N: " before it). */
    char message[PT_ERROR_MESSAGE_SIZE];
} pt_error;

/* Receives the whole message of a failure: the text of pt_error's message,
 * which that struct cuts to PT_ERROR_MESSAGE_SIZE - 1 bytes, here never cut
 * (a failure names the paths it is about, and paths can be much longer).
 * Without a program's name before it and without a line ending. The string
 * lives only for the duration of the call. */
typedef void (*pt_failure_callback)(void* user, const char* text);

/* A short English description of a status, such as "output buffer too
 * small". Returns a static string (never NULL, also for unknown values);
 * allocates nothing; thread-safe. */
PT_API const char* pt_status_message(pt_status status);

#ifdef __cplusplus
}
#endif

#endif
