// Zero-filled heap memory whose pages are really written at allocation.
//
// Fresh memory from calloc is mapped lazily: a page that is read before it is
// written first maps the kernel's shared zero page, and the later write must
// then replace that mapping and flush it from every core running the process.
// With several encoding threads that flush is an interrupt to the other cores
// for every page of the match index and scratch buffer, and it doubled the
// CPU time of short multi-threaded runs. Writing one byte of every page up
// front gives each page its own frame at once, which needs no flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vorlex {

inline void* allocateZeroed(std::size_t size) {
    void* const memory = std::calloc(size, 1);
    if (memory != nullptr) {
        constexpr std::size_t PAGE_STEP = 4096;
        volatile auto* const bytes = static_cast<volatile std::uint8_t*>(memory);
        for (std::size_t offset = 0; offset < size; offset += PAGE_STEP) bytes[offset] = 0;
    }
    return memory;
}

}  // namespace vorlex
