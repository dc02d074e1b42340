// The text of an errno value, and the values that some systems lack.
#pragma once

#include <cerrno>
#include <string>

// A file that went away while the run waited for it; the Windows C runtime
// has no such value, and the library needs one.
#ifndef ESTALE
#define ESTALE 1001
#endif

namespace packtools::platform {

// What the C library says of the errno value, as strerror does; on Windows
// also for the values its C runtime has no text for.
std::string errorText(int error);

}  // namespace packtools::platform
