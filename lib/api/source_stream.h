// An input's bytes handed out piece by piece, in the caller's buffers: a
// chain decoded one record at a time, as unvorlex reads a file, or stored
// bytes copied as they are. Behind pt_decode_stream and pt_entry_reader.
//
// Memory stays bounded whatever the input's size: a decoding stream holds
// one record and one decoded block (allocated on the first read), and
// hands the block out across as many reads as the caller's buffers need.
// A copying stream holds nothing.
//
// A decoding stream is exactly as strict as decodeSource: every failure it
// can meet is met at the same record, with the same status, offset and
// message. It is reported when the reading reaches it: every block before
// the record at fault is handed out first (what unvorlex writes to a pipe
// before it fails), and a read that already handed out bytes returns them
// and leaves the failure to the next read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "byte_source.h"
#include "chain_reader.h"
#include "packtools/codec.h"
#include "source_decoder.h"

namespace packtools::api {

class SourceStream {
public:
    enum class Mode { Decode, Copy };

    // Reads `source`, which must outlive the stream. `choice` and
    // `storedEntry` are a decoding stream's, as DecodeRequest's.
    SourceStream(vorlex::ByteSource& source, Mode mode, pt_form_choice choice, bool storedEntry);
    SourceStream(const SourceStream&) = delete;
    SourceStream& operator=(const SourceStream&) = delete;

    // For a stored entry that is to be decoded when it holds a vorlex file
    // and copied when it holds none: sees which, and becomes a copying
    // stream for plain data. Bytes that claim a container header are
    // decoded at once; other bytes are read through once first (in the
    // stream's buffers), since only a failed reading tells plain data from
    // a bare chain. PT_OK, or PT_ERROR_IO when the source cannot be read.
    pt_status decideMode(pt_error* error);

    // Copies the next bytes, up to `capacity` (at least 1), into `output`
    // and sets `written`. PT_OK with `written` 0 only at the end. A failure
    // leaves `written` 0 and is given again by every later read.
    pt_status read(std::uint8_t* output, std::size_t capacity, std::size_t& written, pt_error* error);

    bool decodes() const { return mode_ == Mode::Decode; }
    // The form a decoding stream read, once its first read was made.
    pt_form form() const { return form_ == vorlex::ChainForm::Container ? PT_FORM_CONTAINER : PT_FORM_BARE; }

private:
    // Reads the next record into pending_, or sets ended_, or records the failure.
    void nextBlock();
    void copy(std::uint8_t* output, std::size_t capacity, std::size_t& written);
    pt_status failure(pt_error* error) const;

    WatchedSource source_;
    Mode mode_;
    const pt_form_choice choice_;
    const bool storedEntry_;
    vorlex::ChainBuffers buffers_;
    vorlex::ChainForm form_ = vorlex::ChainForm::Bare;
    std::optional<vorlex::ChainReader> reader_;  // made once the form is known
    std::span<const std::uint8_t> pending_;      // the rest of the last decoded block
    std::uint64_t copied_ = 0;                   // a copying stream's bytes handed out
    bool ended_ = false;
    std::optional<pt_error> failure_;
};

}  // namespace packtools::api
