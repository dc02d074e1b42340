// Heap arrays for the encoder's large buffers: the match index and the
// blocks in flight.
//
// They come from malloc, not new, so that running out of memory is a null
// pointer that the caller reports ("out of memory"), not an exception.
//
// They are handed out unwritten, and their users write every page before
// reading it (the match index zeroes its head tables with memset as far as a
// block needs them). That matters twice. A short input touches only the few
// pages it uses, so start-up does not pay for tables sized for a whole block.
// And no page is ever read while still unwritten: such a read maps the
// kernel's shared zero page, and the later write must replace that mapping
// and flush it from every core running the process, an interrupt to the other
// encoding threads per page that once doubled the CPU time of short
// multi-threaded runs.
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

}  // namespace vorlex
