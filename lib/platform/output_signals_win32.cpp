// The process-wide clean-up of unfinished outputs on Windows: none. Windows
// ends a console program on Ctrl-C or a closing window without running
// signal handlers on its outputs; the programs install their own console
// handler (programs/common), whose note makes the library discard its
// outputs through the interrupt check. An output opened with
// cleanUpOnSignals gets no entry here (claim() gives -1), as the header
// allows.
#include "output_signals.h"

namespace packtools::output_signals {

void install() {}
int claim() { return -1; }
void armUnlink(int, int, const char*) {}
void armTruncate(int, int) {}
void disarm(int) {}
void release(int) {}

}  // namespace packtools::output_signals
