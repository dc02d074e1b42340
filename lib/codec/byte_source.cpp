#include "byte_source.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include "file_handle.h"
#include "system_errors.h"

namespace vorlex {

bool MemorySource::readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::string&) {
    assert(offset <= bytes_.size() && into.size() <= bytes_.size() - offset);
    std::memcpy(into.data(), bytes_.data() + offset, into.size());
    return true;
}

bool FileSource::readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::string& failure) {
    assert(offset <= length_ && into.size() <= length_ - offset);
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t got = packtools::platform::readAt(fd_, into.data() + done, into.size() - done,
                                                        static_cast<off_t>(start_ + offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            failure = "read failed: " + packtools::platform::errorText(errno);
            return false;
        }
        if (got == 0) {
            failure = "the file shrank while it was being read";
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace vorlex
