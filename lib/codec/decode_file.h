// One run of unvorlex on one file: decode it into an output, or only test it.
//
// The input must be a file that can seek (its length tells a container from
// a bare chain). It is read one record at a time, so memory does not grow
// with its size. The output goes through the output-file module: a new
// output replaces the old one only when it is complete, and a failure or an
// interruption leaves it as it was; it is never the input itself. Nothing is
// printed: the outcome tells what happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chain_reader.h"
#include "file_run.h"

namespace vorlex {

enum class FormChoice {
    Detect,  // a container when its header agrees with the file, else a bare chain
    Bare,    // a bare chain, whatever the first bytes look like
};

// Reads the whole chain in `source` the way unvorlex reads a file, handing
// each block to `onBlock` (which may be empty): in the chosen form, or, with
// Detect, as a container when its header agrees with the source and as a
// bare chain otherwise. A detected bare chain that fails to decode while its
// first bytes claim a container header is a damaged container, and `error`
// then gives the container reading's error. On Completed `summary` holds the
// form read. The reader works in `buffers` when given.
ChainRead readChainAs(ByteSource& source, FormChoice choice, const BlockHandler& onBlock, ChainSummary& summary,
                      DecodeError& error, ChainBuffers* buffers = nullptr);

// What became of one file: on success the form read and the decoded
// length, else the failure (the input's data is at fault with
// FileFault::Data and an offset).
struct DecodeOutcome {
    bool ok = false;
    ChainForm form = ChainForm::Container;
    std::uint64_t decodedLength = 0;
    FileFailure failure;
};

// Decodes inputPath into outputPath, or into standard output when
// toStandardOutput is set (outputPath is then not used).
// The reader works in `buffers` when given.
DecodeOutcome decodeFile(const char* inputPath, const char* outputPath, bool toStandardOutput,
                         FormChoice choice, const FileRunHooks& hooks = {}, ChainBuffers* buffers = nullptr);

// Reads and checks the whole of inputPath without writing anything.
DecodeOutcome testFile(const char* inputPath, FormChoice choice, const FileRunHooks& hooks = {},
                       ChainBuffers* buffers = nullptr);

}  // namespace vorlex
