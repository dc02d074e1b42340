// The clean-up of unfinished outputs when SIGINT, SIGTERM or SIGHUP ends the
// process, for output files opened with cleanUpOnSignals (the library's own
// file calls never are: their callers hold the signal handling). Named
// temporary files are removed and in-place outputs truncated to zero
// length, then the process ends by the same signal with its default action,
// so that the shell or build tool sees what happened.
//
// The handler runs on whichever thread the signal lands on, so it reads only
// lock-free atomics and a fixed table filled in beforehand, and calls only
// async-signal-safe functions (unlinkat, ftruncate, sigaction, raise). An
// unnamed (O_TMPFILE) temporary file needs no entry: it disappears with the
// process.
//
// The table is process-wide by nature: a signal handler has no other way to
// find what to clean up. It has a few entries, one per OutputFile alive.
#pragma once

#include "worker_signals.h"

namespace packtools::output_signals {

// Installs the handler for SIGINT, SIGTERM and SIGHUP, once per process. A
// signal that is ignored when this is first called stays ignored, as a
// shell's background jobs expect.
void install();

// Takes a free entry of the table, or returns -1 when all are taken (the
// output then has no clean-up on signals, which only tests with many open
// outputs reach).
int claim();
// On a signal, remove the file `name` in the folder open as folderFd. The
// name is copied; it must be shorter than 256 bytes.
void armUnlink(int entry, int folderFd, const char* name);
// On a signal, truncate the open file fd to zero length.
void armTruncate(int entry, int fd);
// Nothing to do on a signal any more (the output is finished or gone).
void disarm(int entry);
// Gives the entry back.
void release(int entry);

// Blocks the three signals in the calling thread while it lives, for the
// steps that must not be cut between a file's creation and its entry, or
// between a rename and its disarm. A signal sent meanwhile is handled as
// soon as the steps are done.
using BlockedInThisThread = StopSignalsBlocked;

}  // namespace packtools::output_signals
