// A decoding stream read whole into memory it allocates, in one pass: the
// buffer starts at a guess of the decoded size and grows as the decoding
// delivers more, so nothing is decoded twice to learn the size first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_source.h"
#include "packtools/errors.h"
#include "source_stream.h"

namespace packtools::api {

// A first size for the decoded bytes of `source`: a container's claimed
// input length (checked by the decoding, which fails when it is wrong),
// taken only up to 64 MiB or 8 times the stored size, so that a damaged
// or hostile header costs no memory the decoding does not fill; else
// three times the stored size. Reads the first 12 bytes; 0 when they
// cannot be read (the decoding then meets the failure).
std::size_t decodedSizeGuess(vorlex::ByteSource& source);

// Reads `stream` to its end into memory from malloc: PT_OK with *output
// (NULL for no bytes) and *size, or the stream's failure with nothing
// allocated; PT_ERROR_NO_MEMORY when the bytes do not fit.
pt_status readToNewMemory(SourceStream& stream, std::size_t guess, void** output, std::size_t* size,
                          pt_error* error);

}  // namespace packtools::api
