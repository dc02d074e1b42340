// The threads the library starts take none of the signals that ask a run to
// stop (SIGINT, SIGTERM, SIGHUP): the kernel then delivers them to one of the
// caller's threads, whose blocking calls end with EINTR and whose handler
// notes them where the interrupt check finds them.
//
// A new thread inherits the mask of the thread that creates it, so the
// mask is set around the creation: there is no moment at which the new
// thread takes a signal.
#pragma once

#include <signal.h>

namespace packtools {

// While it lives, the three signals are blocked in the calling thread; the
// threads created meanwhile keep them blocked for good.
class StopSignalsBlocked {
public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
#ifdef _WIN32
    int saved_ = 0;  // Windows has no signal masks (worker_signals_win32.cpp)
#else
    sigset_t saved_;  // the calling thread's previous mask
#endif
};

}  // namespace packtools
