// What every exported function does at its edge: no C++ exception crosses
// into the caller, and failures are written into the caller's pt_error.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "packtools/codec.h"
#include "packtools/errors.h"

namespace packtools::api {

// Sets *error (when given) to `status` with `message`, cut to fit.
pt_status fail(pt_error* error, pt_status status, std::string_view message);
// The same for a fault at `offset` of the input.
pt_status failAt(pt_error* error, pt_status status, std::uint64_t offset, std::string_view message);
// Sets *error (when given) to PT_OK with an empty message; returns PT_OK.
pt_status succeed(pt_error* error);

// The value a C caller passed for an enum, read as its underlying integer:
// C may pass any int, and in C++ loading an enum object outside the range of
// its enumerators is undefined (the sanitizers report it), so a value is
// checked this way before it is used as the enum.
template <typename Enum>
std::underlying_type_t<Enum> rawValue(const Enum& value) {
    std::underlying_type_t<Enum> raw;
    std::memcpy(&raw, &value, sizeof raw);
    return raw;
}

inline bool knownForm(const pt_form& form) {
    const auto raw = rawValue(form);
    return raw == PT_FORM_CONTAINER || raw == PT_FORM_BARE;
}

inline bool knownChoice(const pt_form_choice& choice) {
    const auto raw = rawValue(choice);
    return raw == PT_DETECT || raw == PT_READ_BARE;
}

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
