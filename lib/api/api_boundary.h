// What every exported function does at its edge: no C++ exception crosses
// into the caller, and failures are written into the caller's pt_error.
#pragma once

#include <cstdint>
#include <new>
#include <string_view>

#include "packtools/errors.h"

namespace packtools::api {

// Sets *error (when given) to `status` with `message`, cut to fit.
pt_status fail(pt_error* error, pt_status status, std::string_view message);
// The same for a fault at `offset` of the input.
pt_status failAt(pt_error* error, pt_status status, std::uint64_t offset, std::string_view message);
// Sets *error (when given) to PT_OK with an empty message; returns PT_OK.
pt_status succeed(pt_error* error);

// Runs `body`, which returns a pt_status, and turns an exception escaping it
// into PT_ERROR_NO_MEMORY (allocation) or PT_ERROR_INTERNAL (anything else).
template <typename Body>
pt_status guarded(pt_error* error, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(error, PT_ERROR_NO_MEMORY, "out of memory");
    } catch (...) {
        return fail(error, PT_ERROR_INTERNAL, "unexpected failure inside the library");
    }
}

}  // namespace packtools::api
