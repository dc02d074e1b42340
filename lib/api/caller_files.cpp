#include "caller_files.h"

#include <cerrno>

#include "archive_io.h"

namespace packtools::api {
namespace {

// The caller's result as an errno value: anything the caller did not mean
// as one (a negative number, say) reads as a plain I/O error.
int asErrno(int result) { return result > 0 ? result : EIO; }

}  // namespace

int CallbackBytes::measure() {
    std::uint64_t length = 0;
    if (const int result = callbacks_.length(callbacks_.user, &length); result != 0) return asErrno(result);
    length_ = length;
    return 0;
}

int CallbackBytes::readExactAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
    if (offset > length_ || into.size() > length_ - offset) return datappend::END_OF_FILE;
    if (into.empty()) return 0;
    const int result = callbacks_.read_at(callbacks_.user, offset, into.data(), into.size());
    return result == 0 ? 0 : asErrno(result);
}

bool CallerSource::readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::string& failure) {
    if (const int error = bytes_.readExactAt(start_ + offset, into); error != 0) {
        failure = error == datappend::END_OF_FILE ? "the file shrank while it was being read"
                                                  : "read failed: " + datappend::describeError(error);
        return false;
    }
    return true;
}

}  // namespace packtools::api
