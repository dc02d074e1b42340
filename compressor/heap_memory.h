// Heap arrays for the encoder's large buffers: the match index, the scratch
// buffer and the blocks in flight.
//
// They come from malloc and calloc, not new, so that running out of memory is
// a null pointer that the caller reports ("out of memory"), not an exception.
//
// Zero-filled arrays have their pages really written at allocation. Fresh
// memory from calloc is mapped lazily: a page that is read before it is
// written first maps the kernel's shared zero page, and the later write must
// then replace that mapping and flush it from every core running the process.
// With several encoding threads that flush is an interrupt to the other cores
// for every page of the match index and scratch buffer, and it doubled the
// CPU time of short multi-threaded runs. Writing one byte of every page up
// front gives each page its own frame at once, which needs no flush.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace vorlex {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// count uninitialised elements, or null when memory is short.
template <typename T>
HeapArray<T> allocateArray(std::size_t count) {
    return HeapArray<T>(static_cast<T*>(std::malloc(count * sizeof(T))));
}

// count zero elements with every page written, or null when memory is short.
template <typename T>
HeapArray<T> allocateZeroedArray(std::size_t count) {
    void* const memory = std::calloc(count, sizeof(T));
    if (memory != nullptr) {
        constexpr std::size_t PAGE_STEP = 4096;
        volatile auto* const bytes = static_cast<volatile unsigned char*>(memory);
        for (std::size_t offset = 0; offset < count * sizeof(T); offset += PAGE_STEP) bytes[offset] = 0;
    }
    return HeapArray<T>(static_cast<T*>(memory));
}

}  // namespace vorlex
