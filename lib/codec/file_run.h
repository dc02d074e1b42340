// What a file-to-file run of the codec (compressFile, decodeFile, testFile)
// takes besides its paths, and how it fails.
//
// A run prints nothing: it tells which file is at fault by the kind of its
// failure, so that a program can word the message as it always has. It
// handles no signal either: the caller's interrupt check is asked between
// blocks and when a read or write is cut short by a signal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vorlex {

enum class FileFault {
    OpenInput,     // opening the input failed (missing, not readable, ...)
    Input,         // the input opened but cannot be used or read
    TooLarge,      // the input is too long for the format's length fields
    Data,          // the input's bytes do not decode; `offset` tells where
    CreateOutput,  // the output can not be opened or created for writing
    Output,        // the output is refused, or writing or placing it failed
    NoMemory,      // a buffer, an encoder or a thread could not be had
    Interrupted,   // the interrupt check said stop
};

struct FileFailure {
    FileFault fault = FileFault::Input;
    std::string reason;  // one short phrase, without the file's name
    std::optional<std::uint64_t> offset;  // with Data: where in the input
    // When the output is not exactly as it was before the run (an in-place
    // output emptied, a temporary file that could not be removed): what is
    // left of it, as a sentence for the user.
    std::optional<std::string> outputNote;
};

struct FileRunHooks {
    // Asked between blocks and after a call cut short by a signal: true
    // stops the run, which removes its unfinished output.
    std::function<bool()> interrupted;
    // `done` of `total` input bytes are finished; once per block (and once
    // at the end of a completed decode), on the calling thread.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;

    bool stopAsked() const { return interrupted && interrupted(); }
    void tell(std::uint64_t done, std::uint64_t total) const {
        if (progress) progress(done, total);
    }
};

}  // namespace vorlex
