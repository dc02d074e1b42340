#include "decode_to_new_memory.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "api_boundary.h"
#include "container_format.h"
#include "little_endian.h"

namespace packtools::api {
namespace {

constexpr std::uint64_t TRUSTED_CLAIM = std::uint64_t{64} << 20;
constexpr std::size_t FIRST_CAPACITY = std::size_t{1} << 16;

// malloc'd bytes that are freed unless handed over.
struct Allocation {
    std::uint8_t* bytes = nullptr;
    std::size_t capacity = 0;
    ~Allocation() { std::free(bytes); }

    bool grow(std::size_t wanted) {
        void* moved = std::realloc(bytes, wanted);
        if (moved == nullptr) return false;
        bytes = static_cast<std::uint8_t*>(moved);
        capacity = wanted;
        return true;
    }
};

}  // namespace

std::size_t decodedSizeGuess(vorlex::ByteSource& source) {
    const std::uint64_t stored = source.length();
    std::uint64_t guess = 3 * stored;
    if (stored >= vorlex::CONTAINER_HEADER_SIZE) {
        std::array<std::uint8_t, vorlex::CONTAINER_HEADER_SIZE> header{};
        std::string failure;
        if (!source.readAt(0, header, failure)) return 0;
        if (datappend::loadU32(header.data()) == stored - 4) {
            guess = std::min<std::uint64_t>(datappend::loadU32(header.data() + 4), std::max(TRUSTED_CLAIM, 8 * stored));
        }
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(guess, std::numeric_limits<std::size_t>::max() / 2));
}

pt_status readToNewMemory(SourceStream& stream, std::size_t guess, void** output, std::size_t* size,
                          pt_error* error) {
    Allocation memory;
    if (guess > 0 && !memory.grow(guess)) return fail(error, PT_ERROR_NO_MEMORY, "out of memory");
    std::size_t used = 0;
    // When the buffer is full (the guess was exact), the next bytes are read
    // here first: most often there are none, and the buffer needs no growing.
    std::array<std::uint8_t, 4096> overflow{};
    for (;;) {
        const bool full = used == memory.capacity;
        std::uint8_t* const into = full ? overflow.data() : memory.bytes + used;
        const std::size_t room = full ? overflow.size() : memory.capacity - used;
        std::size_t written = 0;
        if (const pt_status status = stream.read(into, room, written, error); status != PT_OK) return status;
        if (written == 0) break;
        if (full) {
            const std::size_t wanted = std::max({2 * memory.capacity, FIRST_CAPACITY, used + written});
            if (!memory.grow(wanted)) return fail(error, PT_ERROR_NO_MEMORY, "out of memory");
            std::memcpy(memory.bytes + used, overflow.data(), written);
        }
        used += written;
    }
    // The spare room goes back, unless there is none to give.
    if (used == 0) {
        std::free(memory.bytes);
        memory.bytes = nullptr;
    } else if (used < memory.capacity) {
        memory.grow(used);  // (a failed shrink keeps the larger block)
    }
    *output = memory.bytes;
    *size = used;
    memory.bytes = nullptr;
    return succeed(error);
}

}  // namespace packtools::api
