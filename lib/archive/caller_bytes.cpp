/*
 * Serves reads of a caller-held buffer by copying out the requested range.
 */
#include "caller_bytes.h"

#include <cstring>

#include "archive_io.h"

namespace datappend {

int MemoryBytes::readExactAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
    // The check subtracts rather than adds, so offset plus size cannot overflow.
    if (offset > bytes_.size() || into.size() > bytes_.size() - offset) return END_OF_FILE;
    if (!into.empty()) std::memcpy(into.data(), bytes_.data() + offset, into.size());
    return 0;
}

}  // namespace datappend
