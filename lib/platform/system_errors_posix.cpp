#include "system_errors.h"

#include <cstring>

namespace packtools::platform {

// Returns strerror's text for an errno value, copied into a std::string.
std::string errorText(int error) { return std::strerror(error); }

}  // namespace packtools::platform
