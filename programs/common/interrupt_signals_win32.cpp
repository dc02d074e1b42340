// How the programs stop on Windows: Ctrl-C, Ctrl-Break, and the console
// window closing (or the user logging off, or the system shutting down).
//
// Windows has no signals for these: the console calls a handler, on a thread
// of its own, for each event. The handler only notes the event, as the
// POSIX handlers note a signal, under the C runtime's number for it (SIGINT
// for Ctrl-C, SIGBREAK for Ctrl-Break, SIGTERM for the others), and the
// library's interrupt check finds the note at its next safe point (a wait
// for a lock looks at it every few milliseconds). When the window closes,
// Windows ends the process as soon as the handler returns, so the handler
// waits there (up to the few seconds Windows grants) until the program has
// cleaned up and ends itself.
//
// The process then ends with STATUS_CONTROL_C_EXIT, the status Windows gives
// a console program that Ctrl-C ended. There are no broken-pipe signals: a
// write to a pipe nobody reads fails, and the program says so.
#include "interrupt_signals.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace programs {

namespace {

std::atomic<int> noted{0};
// Set once the program has cleaned up and is about to end.
HANDLE finished = nullptr;
// How long a closing window waits for the clean-up; Windows ends the process
// after about five seconds whatever the handler does.
constexpr DWORD CLOSE_WAIT_MS = 4000;

BOOL WINAPI noteEvent(DWORD event) {
    int signal = SIGTERM;
    if (event == CTRL_C_EVENT) signal = SIGINT;
    if (event == CTRL_BREAK_EVENT) signal = SIGBREAK;
    int none = 0;
    noted.compare_exchange_strong(none, signal);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        if (finished != nullptr) WaitForSingleObject(finished, CLOSE_WAIT_MS);
    }
    return TRUE;
}

}  // namespace

void installInterruptHandlers() {
    finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(noteEvent, TRUE);
}

void ignoreBrokenPipes() {}

void ignoreFileSizeLimit() {}

int pendingSignal(void*) { return noted.load(); }

int interruptSignal() { return noted.load(); }

void endBySignal(int) {
    if (finished != nullptr) SetEvent(finished);
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace programs
