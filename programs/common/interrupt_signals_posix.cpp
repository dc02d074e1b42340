#include "interrupt_signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace programs {

namespace {

// The one piece of state a signal handler may touch.
volatile sig_atomic_t noted = 0;

// The first signal is the one the run ends by; later ones change nothing.
void noteSignal(int signal) {
    if (noted == 0) noted = signal;
}

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void installInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : STOP_SIGNALS) sigaddset(&action.sa_mask, signal);
    action.sa_flags = 0;  // no SA_RESTART: blocking calls end with EINTR
    for (const int signal : STOP_SIGNALS) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

void ignoreFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

void ignoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

int interruptSignal() { return noted; }

int pendingSignal(void*) { return noted; }

void endBySignal(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
    // Only reached if the signal could not end the process.
    _exit(128 + signal);
}

}  // namespace programs
