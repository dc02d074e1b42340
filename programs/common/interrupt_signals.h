// How datappend stops when it is asked to: SIGINT (Ctrl-C), SIGTERM and
// SIGHUP.
//
// The handlers only note the signal. The library holds no signal state: the
// program gives it an interrupt check that reads the note, which the append
// asks at its safe points (before its first change, between the pieces of
// the copy, before the journal is removed); it undoes what it changed as
// after a failed write, and the program then ends by the same signal, so
// that the shell or build tool that started it sees an interruption, not a
// failure. A second signal is only noted too: it never cuts the undo short,
// and the run ends by the first. A signal that was ignored when the program
// started (a shell's background job ignores SIGINT) stays ignored. The
// handlers are installed without SA_RESTART, so a wait for a lock or a read
// from a slow device ends with EINTR and the run can stop.
//
// SIGPIPE is ignored: a message that cannot be printed because nobody reads
// the output any more must not turn a completed append into a killed run.
#pragma once

namespace datappend {

void installInterruptHandlers();

// The signal that asked the run to stop, or 0 (also when no handler was
// installed).
int interruptSignal();

// Restores the signal's default action and raises it: the process ends as if
// the signal had not been caught.
[[noreturn]] void endBySignal(int signal);

}  // namespace datappend
