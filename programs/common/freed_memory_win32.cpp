#include "freed_memory.h"

namespace programs {

// The Windows heap gives large freed blocks back by itself (blocks past its
// virtual-allocation threshold are allocated and freed on their own), so
// there is nothing to ask.
void giveBackFreedMemory() {}

}  // namespace programs
