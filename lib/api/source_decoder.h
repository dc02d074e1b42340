// Decoding a whole chain from a byte source into a caller's buffer, as
// unvorlex reads a file: the one decoding step behind pt_decompress and the
// archive functions that decode entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "byte_source.h"
#include "chain_reader.h"
#include "packtools/codec.h"

namespace packtools::api {

struct DecodeRequest {
    pt_form_choice choice = PT_DETECT;
    // Stored bytes of an archive entry: a failure whose bytes do not claim a
    // container header is PT_ERROR_NOT_COMPRESSED (plain data) rather than
    // PT_ERROR_DATA, and a failed read of the source is PT_ERROR_IO.
    bool storedEntry = false;
    // Where the decoded bytes go; null to read and check only.
    std::uint8_t* output = nullptr;
    std::size_t capacity = 0;
    // Or, instead of `output`, what receives each decoded block in turn.
    // When it returns false the read stops there: decodeSource returns
    // PT_ERROR_INTERRUPTED and leaves `error` alone, since the handler knows
    // why it stopped.
    const vorlex::BlockHandler* onBlock = nullptr;
};

struct DecodeResult {
    pt_form form = PT_FORM_CONTAINER;
    std::uint64_t decodedLength = 0;
};

// Passes reads through and remembers whether one failed, so that a source
// that cannot be read is told apart from bytes that do not decode.
class WatchedSource final : public vorlex::ByteSource {
public:
    explicit WatchedSource(vorlex::ByteSource& inner) : inner_(inner) {}

    std::uint64_t length() const override { return inner_.length(); }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::string& failure) override;
    bool readFailed() const { return readFailed_; }
    vorlex::ByteSource& inner() const { return inner_; }

private:
    vorlex::ByteSource& inner_;
    bool readFailed_ = false;
};

// Whether the bytes say they are a container: detected as one, or a header
// that half agrees (a damaged one).
bool claimsContainer(vorlex::ByteSource& source);

// The status and message of a chain that failed to read with `failure`, as
// decodeSource reports it (see DecodeRequest::storedEntry); written into
// `error`.
pt_status chainFailure(const WatchedSource& source, bool storedEntry, const vorlex::DecodeError& failure,
                       pt_error* error);

// Reads the whole chain in `source`, working in `buffers`. PT_OK with
// `result` set, or the failure written into `error`.
pt_status decodeSource(vorlex::ByteSource& source, vorlex::ChainBuffers& buffers, const DecodeRequest& request,
                       DecodeResult& result, pt_error* error);

// The buffers a decompression context lends to every decode through it.
vorlex::ChainBuffers& buffersOf(pt_decompressor& decompressor);
// The thread count a compression context encodes with.
unsigned threadCountOf(const pt_compressor& compressor);

}  // namespace packtools::api
