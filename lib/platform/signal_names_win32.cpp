// Signal names on Windows: the C runtime's few signals, and the console's
// Ctrl-Break as SIGBREAK.
#include "signal_names.h"

#include <csignal>

namespace packtools::platform {

std::string signalName(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGBREAK: return "SIGBREAK";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGSEGV: return "SIGSEGV";
    default: return "signal " + std::to_string(signal);
    }
}

}  // namespace packtools::platform
