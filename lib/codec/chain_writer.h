// Writing a compressed chain (container or bare) as its blocks are encoded,
// to wherever the caller's sink puts it: an output file of vorlex, or a
// stretch of an archive's data file.
//
// The input is read one block at a time and the blocks are encoded on
// several threads (block_pipeline.h), so memory depends on the thread count
// and never on the input's size. A container's first field (its length - 4)
// is known only at the end: it is patched in last, as is a bare chain's last
// continuation byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "file_run.h"
#include "chain_input.h"

namespace vorlex {

enum class OutputForm { Container, Bare };

// Where a chain's bytes go: appended in order, and a few bytes patched in at
// offsets from the chain's start once they are known.
class ChainSink {
public:
    virtual ~ChainSink() = default;
    virtual std::optional<FileFailure> append(const std::uint8_t* bytes, std::size_t length) = 0;
    virtual std::optional<FileFailure> patch(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) = 0;
    // Bytes appended so far.
    virtual std::uint64_t written() const = 0;
};

// Reads inputLength bytes of `input` and writes their chain in `form` to
// `sink`, byte for byte what vorlex writes, asking the hooks' interrupt
// check before each block is read and after each is written. The input
// must end where it was measured.
std::optional<FileFailure> writeChain(ChainInput& input, std::uint32_t inputLength, OutputForm form,
                                      unsigned threadCount, const FileRunHooks& hooks, ChainSink& sink);

}  // namespace vorlex
