#include "copy_range.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "file_handle.h"

namespace packtools::platform {

int copyRangeByReading(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset, std::uint64_t length,
                       std::uint64_t& copied) {
    constexpr std::uint64_t PIECE = 256 * 1024;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(length, PIECE)));
    while (copied < length) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, buffer.size()));
        const ssize_t got = readAt(from, buffer.data(), wanted, static_cast<off_t>(fromOffset + copied));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) return 0;  // the end of `from`
        for (std::size_t written = 0; written < static_cast<std::size_t>(got);) {
            const ssize_t put = writeAt(to, buffer.data() + written, static_cast<std::size_t>(got) - written,
                                        static_cast<off_t>(toOffset + copied + written));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                if (put == 0) errno = EIO;
                return -1;
            }
            written += static_cast<std::size_t>(put);
        }
        copied += static_cast<std::uint64_t>(got);
    }
    return 0;
}

}  // namespace packtools::platform
