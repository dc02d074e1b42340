#include "freed_memory.h"

#include <cstdlib>

// malloc_trim is glibc's: it releases the free pages of every arena, not
// only those at the top of the main heap. Another C library keeps its own
// ways, and nothing is asked of it.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace programs {

void giveBackFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace programs
