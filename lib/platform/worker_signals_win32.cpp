// Windows has no signal masks: a console event runs its handler on a thread
// of its own and reaches no worker thread, so there is nothing to block.
#include "worker_signals.h"

namespace packtools {

StopSignalsBlocked::StopSignalsBlocked() = default;
StopSignalsBlocked::~StopSignalsBlocked() = default;

}  // namespace packtools
