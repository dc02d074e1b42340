/*
 * Blocks SIGINT, SIGTERM and SIGHUP in the calling thread for the object's lifetime, saving the
 * previous mask and setting it back exactly in the destructor.
 */
#include "worker_signals.h"

#include <pthread.h>

#include <initializer_list>

namespace packtools {

StopSignalsBlocked::StopSignalsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signalNumber);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
}

StopSignalsBlocked::~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace packtools
