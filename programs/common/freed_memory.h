// Giving memory that a program has freed back to the system.
//
// Freeing a block does not always shrink the process: the C library keeps
// freed memory for later allocations, and memory freed by one thread that
// another thread allocated (datpack's files are read and compressed on
// worker threads, then copied by the main one) is kept in that thread's
// pool, where the main thread's later allocations cannot reuse it. A
// program that frees much memory while it allocates as much elsewhere calls
// this now and then, so that it holds its data about once instead of twice.
#pragma once

namespace programs {

// Returns the freed memory that the C library keeps to the system, where it
// can (glibc: from every thread's pool); elsewhere does nothing. Costs a
// walk over the free lists: call it after freeing megabytes, not bytes.
void giveBackFreedMemory();

}  // namespace programs
