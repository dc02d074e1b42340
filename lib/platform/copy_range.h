// The plain way to copy a stretch of one file into another: read a piece,
// write it, on every system. file_handle's copyRange falls back on it where
// the kernel cannot copy the bytes itself.
#pragma once

#include <cstdint>

namespace packtools::platform {

// As copyRange (file_handle.h), through a buffer of its own.
int copyRangeByReading(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset, std::uint64_t length,
                       std::uint64_t& copied);

}  // namespace packtools::platform
