#include "api_boundary.h"

#include <algorithm>
#include <cstring>

namespace packtools::api {

namespace {

void fill(pt_error* error, pt_status status, bool hasOffset, std::uint64_t offset, std::string_view message) {
    if (error == nullptr) return;
    error->status = status;
    error->has_offset = hasOffset ? 1 : 0;
    error->offset = hasOffset ? offset : 0;
    const std::size_t length = std::min(message.size(), sizeof error->message - 1);
    if (length > 0) std::memcpy(error->message, message.data(), length);
    error->message[length] = '\0';
}

}  // namespace

pt_status fail(pt_error* error, pt_status status, std::string_view message) {
    fill(error, status, false, 0, message);
    return status;
}

pt_status failAt(pt_error* error, pt_status status, std::uint64_t offset, std::string_view message) {
    fill(error, status, true, offset, message);
    return status;
}

pt_status succeed(pt_error* error) {
    fill(error, PT_OK, false, 0, {});
    return PT_OK;
}

}  // namespace packtools::api

extern "C" const char* pt_status_message(pt_status status) {
    switch (status) {
    case PT_OK: return "success";
    case PT_ERROR_ARGUMENT: return "invalid argument";
    case PT_ERROR_OUTPUT_TOO_SMALL: return "output buffer too small";
    case PT_ERROR_DATA: return "damaged or invalid data";
    case PT_ERROR_NOT_COMPRESSED: return "not a vorlex container or bare chain";
    case PT_ERROR_NOT_FOUND: return "no such entry";
    case PT_ERROR_IO: return "file cannot be opened or read";
    case PT_ERROR_NO_MEMORY: return "out of memory";
    case PT_ERROR_TOO_LARGE: return "input too large";
    case PT_ERROR_INTERNAL: return "internal error";
    case PT_ERROR_REFUSED: return "append refused";
    case PT_ERROR_INTERRUPTED: return "interrupted";
    case PT_ERROR_CANNOT_OPEN: return "input file cannot be opened";
    case PT_ERROR_CANNOT_CREATE: return "output file cannot be created";
    case PT_ERROR_OUTPUT: return "output file cannot be written";
    case PT_ERROR_EXISTS: return "output file already exists";
    case PT_ERROR_BUSY: return "archive in use";
    case PT_ERROR_MISSING: return "no such file";
    }
    return "unknown status";
}
