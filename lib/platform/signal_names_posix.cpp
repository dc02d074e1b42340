/*
 * Prefixes "SIG" to the abbreviation that sigabbrev_np gives, or returns "signal " and the number
 * when it gives null.
 */
#include "signal_names.h"

#include <cstring>

namespace packtools::platform {

std::string signalName(int signal) {
    const char* const name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

}  // namespace packtools::platform
