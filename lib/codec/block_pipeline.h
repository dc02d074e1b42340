// Encodes the blocks of one input on several threads and hands the streams
// back in input order.
//
// Every block is encoded on its own from an empty window, so blocks can be
// encoded at the same time and the output is byte for byte the one a single
// thread writes. The calling thread reads each block into a free slot and
// queues it; threadCount - 1 workers encode queued slots, and so does the
// calling thread whenever it would otherwise wait for the oldest slot, which
// it writes strictly in order. At most 2 x threadCount slots are in flight,
// so memory depends on the thread count and never on the input size: each
// slot holds one input block (BLOCK_SIZE bytes) and one stream buffer
// (BLOCK_BUFFER_SIZE bytes), and each encoding thread its own encoder. The
// workers block SIGINT, SIGTERM and SIGHUP (worker_signals.h), so those
// signals reach the calling thread, which reads and writes.
#pragma once

#include <cstdint>
#include <functional>

namespace vorlex {

enum class PipelineStop {
    Completed,    // every block was read, encoded and written
    ReadFailed,   // readBlock returned false
    WriteFailed,  // writeStream returned false
    OutOfMemory,  // a buffer or an encoder could not be allocated
};

// Fills `block` with the next `length` bytes of the input, front to back.
using BlockReader = std::function<bool(std::uint8_t* block, std::uint32_t length)>;
// Writes the stream of the next block, in input order.
using StreamWriter = std::function<bool(const std::uint8_t* stream, std::uint32_t length)>;

// Cuts inputLength bytes into blocks of BLOCK_SIZE (the last one shorter) and
// runs them through read, encode and write. With threadCount 1, or with a
// single block, everything runs on the calling thread and no thread starts.
// Stops at the first failure; no block after it is written.
PipelineStop encodeBlocksInOrder(std::uint32_t inputLength, unsigned threadCount,
                                 const BlockReader& readBlock, const StreamWriter& writeStream);

// The number of encoding threads to use on this machine: one per core.
unsigned defaultThreadCount();

}  // namespace vorlex
