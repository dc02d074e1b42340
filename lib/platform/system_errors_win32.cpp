// The Windows C runtime's strerror knows the classic errno values only; the
// others that the library meets get their texts here.
#include "system_errors.h"

#include <cstring>

namespace packtools::platform {

std::string errorText(int error) {
    switch (error) {
    case ESTALE: return "Stale file handle";
    case FILE_IN_USE: return "File is in use by another program";
    case ELOOP: return "Too many levels of symbolic links";
    case EOPNOTSUPP: return "Operation not supported";
    case ENOTSUP: return "Operation not supported";
    case ETIMEDOUT: return "Connection timed out";
    default: return std::strerror(error);
    }
}

}  // namespace packtools::platform
