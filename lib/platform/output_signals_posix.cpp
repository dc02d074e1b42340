/*
 * Keeps a table of eight clean-up entries that cleanUpAndRaise carries out on SIGINT, SIGTERM or
 * SIGHUP, then raises the same signal again with its default action. An output claims an entry,
 * arms it, disarms it and releases it. Arming clears the action first and stores it last, so the
 * handler never reads a half-set entry.
 */
#include "output_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace packtools::output_signals {

namespace {

enum Action : int { NOTHING, UNLINK, TRUNCATE };

// A ninth claim while all eight entries are taken returns -1.
constexpr int ENTRY_COUNT = 8;
constexpr std::size_t NAME_CAPACITY = 256;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

struct Entry {
    std::atomic<bool> taken{false};
    std::atomic<int> action{NOTHING};
    std::atomic<int> fd{-1};
    // Written only while action is NOTHING; the handler reads it after
    // seeing UNLINK, which was stored after the name.
    char name[NAME_CAPACITY] = {};
};

Entry entries[ENTRY_COUNT];
std::atomic<bool> installed{false};
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void cleanUpAndRaise(int signalNumber) {
    // The handler's calls may set errno, so the interrupted code gets its own value back.
    const int savedErrno = errno;
    for (Entry& entry : entries) {
        // exchange: when two signals land on two threads, each entry is
        // cleaned up once.
        const int action = entry.action.exchange(NOTHING);
        if (action == UNLINK) {
            unlinkat(entry.fd.load(), entry.name, 0);
        } else if (action == TRUNCATE) {
            (void)ftruncate(entry.fd.load(), 0);
        }
    }
    // End by the same signal: the default action, raised again. It stays
    // pending until this handler returns and the signal is unblocked.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    // With SIG_DFL in place before raise, the second delivery ends the process instead of entering
    // this handler again.
    sigaction(signalNumber, &byDefault, nullptr);
    raise(signalNumber);
    errno = savedErrno;
}

}  // namespace

void install() {
    if (installed.exchange(true)) return;
    struct sigaction handler {};
    handler.sa_handler = cleanUpAndRaise;
    sigemptyset(&handler.sa_mask);
    // All three signals are blocked while the handler runs, so a second one waits rather than
    // cutting the clean-up short.
    for (const int signalNumber : SIGNALS) sigaddset(&handler.sa_mask, signalNumber);
    handler.sa_flags = SA_RESTART;
    for (const int signalNumber : SIGNALS) {
        struct sigaction current {};
        if (sigaction(signalNumber, nullptr, &current) != 0) continue;
        if (current.sa_handler == SIG_IGN) continue;
        sigaction(signalNumber, &handler, nullptr);
    }
}

int claim() {
    for (int i = 0; i < ENTRY_COUNT; ++i) {
        bool expected = false;
        if (entries[i].taken.compare_exchange_strong(expected, true)) return i;
    }
    return -1;
}

void armUnlink(int entry, int folderFd, const char* name) {
    if (entry < 0) return;
    Entry& e = entries[entry];
    // Cleared first so the handler ignores the entry while name and fd change; UNLINK is stored
    // only after both.
    e.action.store(NOTHING);
    const std::size_t length = std::strlen(name);
    assert(length < NAME_CAPACITY);
    // With assert off, a name that is too long leaves the entry at NOTHING.
    if (length >= NAME_CAPACITY) return;
    std::memcpy(e.name, name, length + 1);
    e.fd.store(folderFd);
    e.action.store(UNLINK);
}

void armTruncate(int entry, int fd) {
    if (entry < 0) return;
    Entry& e = entries[entry];
    e.action.store(NOTHING);
    e.fd.store(fd);
    e.action.store(TRUNCATE);
}

void disarm(int entry) {
    if (entry >= 0) entries[entry].action.store(NOTHING);
}

void release(int entry) {
    if (entry < 0) return;
    // The action is cleared before taken is freed, so whoever claims the entry next never finds it
    // armed.
    entries[entry].action.store(NOTHING);
    entries[entry].taken.store(false);
}

}  // namespace packtools::output_signals
