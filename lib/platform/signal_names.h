// The name of a signal, as a failure reports it: "SIGINT".
#pragma once

#include <string>

namespace packtools::platform {

// "SIG" and its abbreviation, or "signal N" for one without a name.
std::string signalName(int signal);

}  // namespace packtools::platform
