// One run of unvorlex on one file: decode it into an output, or only test it.
//
// The input must be a file that can seek (its length tells a container from
// a bare chain). It is read one record at a time, so memory does not grow
// with its size. The output goes through the output-file module: a new
// output replaces the old one only when it is complete, and a failure or a
// signal leaves it as it was; it is never the input itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chain_reader.h"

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

// What became of one file. On failure `path` names the file at fault (the
// input or the output), `offset` is set when the input's data is at fault,
// and `outputNote` names the output and says what was left of it when it
// could not be put back as it was.
struct DecodeOutcome {
    bool ok = false;
    ChainForm form = ChainForm::Container;
    std::uint64_t decodedLength = 0;

    std::string path;
    std::optional<std::uint64_t> offset;
    std::string reason;
    std::optional<std::string> outputNote;
};

// Decodes inputPath into outputPath, or into standard output when
// toStandardOutput is set (outputPath then only names it in messages).
// Shows a progress line on a terminal for large inputs.
DecodeOutcome decodeFile(const char* inputPath, const char* outputPath, bool toStandardOutput,
                         FormChoice choice);

// Reads and checks the whole of inputPath without writing anything.
DecodeOutcome testFile(const char* inputPath, FormChoice choice);

}  // namespace vorlex
