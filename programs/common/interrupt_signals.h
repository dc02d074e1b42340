// How the programs stop when they are asked to: SIGINT (Ctrl-C), SIGTERM
// and SIGHUP.
//
// The handlers only note the signal. The library holds no signal state: the
// program gives it an interrupt check that reads the note, which the library
// asks at its safe points (for an append: before its first change, between
// the pieces of the copy, before the journal is removed; for a file call:
// between blocks and after a call cut short by the signal); it undoes what
// it changed as after a failed write, and the program then ends by the same
// signal, so that the shell or build tool that started it sees an
// interruption, not a failure. The library's own threads block these
// signals, so they reach the program's thread. A second signal is only noted too: it never cuts the undo short,
// and the run ends by the first. A signal that was ignored when the program
// started (a shell's background job ignores SIGINT) stays ignored. The
// handlers are installed without SA_RESTART, so a wait for a lock or a read
// from a slow device ends with EINTR and the run can stop.
//
//
// On Windows (interrupt_signals_win32.cpp) Ctrl-C, Ctrl-Break and the
// console window closing are noted the same way, as SIGINT, SIGBREAK and
// SIGTERM; see there.
#pragma once

namespace programs {

void installInterruptHandlers();

// Ignores SIGPIPE, for a program whose printed lines must never turn a
// completed run into a killed one (datappend: a message that cannot be
// printed because nobody reads the output any more must not undo the
// append's status).
void ignoreBrokenPipes();

// Past a file-size limit (RLIMIT_FSIZE) a write must fail with EFBIG, which
// the run undoes and reports, instead of SIGXFSZ killing the process halfway
// through. Windows has no such limit.
void ignoreFileSizeLimit();

// A pt_file_interrupt_callback and pt_interrupt_callback: the noted signal.
int pendingSignal(void* user);

// The signal that asked the run to stop, or 0 (also when no handler was
// installed).
int interruptSignal();

// Restores the signal's default action and raises it: the process ends as if
// the signal had not been caught.
[[noreturn]] void endBySignal(int signal);

}  // namespace programs
