// pt_compress and pt_decompress: the codec over caller-owned buffers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "api_boundary.h"
#include "block_encoder.h"
#include "block_pipeline.h"
#include "chain_reader.h"
#include "container_format.h"
#include "codec/little_endian.h"  // the codec's, not the archive's of the same name
#include "packtools/codec.h"
#include "source_decoder.h"

// Holds what a compression context keeps between pt_compress calls: the thread count chosen at
// creation, plus an encoder and a spare buffer that are each allocated on first need and then
// reused by every later call.
struct pt_compressor {
    unsigned threadCount = 1;
    // The match index, allocated on first use and kept for every later call.
    std::unique_ptr<vorlex::BlockEncoder> encoder;
    // Where a stream goes when the rest of the caller's buffer may be too
    // short for the longest stream of the block.
    std::unique_ptr<std::uint8_t[]> spare;
};

// A decompression context lends these buffers to every decode made through it, and
// pt_decompressor_create sizes them up front.
struct pt_decompressor {
    vorlex::ChainBuffers buffers;
};

namespace packtools::api {
namespace {

using vorlex::BLOCK_SIZE;

// The caller's output buffer, filled front to back.
class Output {
public:
    // A null buffer with capacity 0 is accepted, and put then succeeds only for zero-length
    // writes.
    Output(std::uint8_t* bytes, std::size_t capacity) : bytes_(bytes), capacity_(capacity) {}

    bool put(const std::uint8_t* bytes, std::size_t count) {
        // Comparing with the room left rather than computing used_ + count means the check itself
        // cannot wrap around.
        if (count > capacity_ - used_) return false;
        // An empty write skips memcpy, so a null buffer is never handed to it.
        if (count > 0) std::memcpy(bytes_ + used_, bytes, count);
        used_ += count;
        return true;
    }
    // end, room and advance let an encoder write in place: it writes at end() within room(), then
    // advance() counts those bytes without checking them again.
    std::uint8_t* end() { return bytes_ + used_; }
    std::size_t room() const { return capacity_ - used_; }
    void advance(std::size_t count) { used_ += count; }
    std::size_t used() const { return used_; }
    // Takes an absolute offset, which lets a caller patch bytes written earlier, such as the
    // container's length field or the last continuation byte.
    std::uint8_t* at(std::size_t offset) { return bytes_ + offset; }

private:
    std::uint8_t* bytes_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

// The largest record one block can give: the 2-byte length field, the longest stream allowed for
// that block length, and the 1-byte continuation flag.
constexpr std::size_t recordBound(std::uint32_t blockLength) { return 2 + vorlex::maxStreamLength(blockLength) + 1; }

// One record: u16 stream length + 2, the stream, continuation 1 (the last
// one is turned to 0, or followed by the closing block, at the end).
bool putRecord(Output& out, const std::uint8_t* stream, std::uint32_t streamLength) {
    std::uint8_t sizeField[2];
    // The field stores the stream length plus 2, so a 200-byte stream is stored as 202.
    vorlex::storeU16(sizeField, static_cast<std::uint16_t>(streamLength + 2));
    static constexpr std::uint8_t CONTINUES = 1;
    // This stops at the first put that does not fit, so a failed record may leave its earlier
    // parts in the buffer, and the caller reports the output as too small.
    return out.put(sizeField, 2) && out.put(stream, streamLength) && out.put(&CONTINUES, 1);
}

// Encodes one block with the context's encoder: straight into the caller's
// buffer when the longest stream fits there, else through the spare buffer.
pt_status encodeOnContext(pt_compressor& context, Output& out, const std::uint8_t* block, std::uint32_t length) {
    // With room for the worst case, the encoder writes the stream after a 2-byte gap for the
    // length field. Its capacity is the room minus 3, which keeps space for both the length field
    // and the continuation byte.
    if (out.room() >= recordBound(length)) {
        const std::uint32_t streamLength =
            context.encoder->encode(out.end() + 2, static_cast<std::uint32_t>(out.room() - 3), block, length);
        // This fills in the same layout that putRecord writes: the length plus 2, the stream, then
        // a continuation byte of 1.
        vorlex::storeU16(out.end(), static_cast<std::uint16_t>(streamLength + 2));
        out.end()[2 + streamLength] = 1;
        out.advance(2 + streamLength + 1);
        return PT_OK;
    }
    // The spare is allocated with plain new, which throws rather than returning null when memory
    // runs out.
    if (!context.spare) context.spare.reset(new std::uint8_t[vorlex::BLOCK_BUFFER_SIZE]);
    const std::uint32_t streamLength =
        context.encoder->encode(context.spare.get(), vorlex::BLOCK_BUFFER_SIZE, block, length);
    return putRecord(out, context.spare.get(), streamLength) ? PT_OK : PT_ERROR_OUTPUT_TOO_SMALL;
}

pt_status encodeBlocks(pt_compressor& context, Output& out, const std::uint8_t* input, std::uint32_t inputLength) {
    // Threads are used only when there is more than one block. A single block, or a thread count
    // of 1, goes through the context's own reused encoder.
    if (context.threadCount > 1 && inputLength > BLOCK_SIZE) {
        // Blocks on several threads, each with its own encoder for this call.
        std::uint32_t read = 0;
        bool tooSmall = false;
        // Each call just moves `read` forward by the length it is given, so the pipeline must ask
        // for consecutive blocks. This reader never fails.
        const auto readBlock = [&](std::uint8_t* block, std::uint32_t length) {
            std::memcpy(block, input + read, length);
            read += length;
            return true;
        };
        // Returning false at the first record that does not fit stops the pipeline. tooSmall keeps
        // that reason, because the stop value is checked only for running out of memory.
        const auto writeStream = [&](const std::uint8_t* stream, std::uint32_t length) {
            tooSmall = !putRecord(out, stream, length);
            return !tooSmall;
        };
        const vorlex::PipelineStop stop =
            vorlex::encodeBlocksInOrder(inputLength, context.threadCount, readBlock, writeStream);
        if (stop == vorlex::PipelineStop::OutOfMemory) return PT_ERROR_NO_MEMORY;
        return tooSmall ? PT_ERROR_OUTPUT_TOO_SMALL : PT_OK;
    }
    // The encoder is made once and kept. One that is not ready is dropped and reported as out of
    // memory, so the next call builds a fresh one instead of reusing it.
    if (!context.encoder) context.encoder = std::make_unique<vorlex::BlockEncoder>();
    if (!context.encoder->ready()) {
        context.encoder.reset();
        return PT_ERROR_NO_MEMORY;
    }
    for (std::uint32_t offset = 0; offset < inputLength;) {
        // Every block is BLOCK_SIZE long except possibly the last: an input of two and a half
        // blocks gives two full blocks and one half-size block.
        const std::uint32_t length = std::min(BLOCK_SIZE, inputLength - offset);
        if (const pt_status status = encodeOnContext(context, out, input + offset, length); status != PT_OK) {
            return status;
        }
        offset += length;
    }
    return PT_OK;
}

pt_status compress(pt_compressor& context, const std::uint8_t* input, std::uint32_t inputLength, pt_form form,
                   Output& out) {
    if (form == PT_FORM_CONTAINER) {
        // bodyLength is patched in at the end.
        std::uint8_t header[vorlex::CONTAINER_HEADER_SIZE];
        // The first u32 holds 0 until the body is complete, and the record count is worked out
        // from the input length before any encoding starts.
        vorlex::storeU32(header, 0);
        vorlex::storeU32(header + 4, inputLength);
        vorlex::storeU32(header + 8, vorlex::containerRecordCount(inputLength));
        if (!out.put(header, sizeof header)) return PT_ERROR_OUTPUT_TOO_SMALL;
    }
    if (const pt_status status = encodeBlocks(context, out, input, inputLength); status != PT_OK) return status;
    // A container ends with the closing block after its last record, whose continuation byte stays
    // 1. A bare chain instead ends by setting the last continuation byte to 0, or by writing a
    // lone 0 byte when there are no records.
    if (form == PT_FORM_CONTAINER) {
        if (!out.put(vorlex::CLOSING_BLOCK.data(), vorlex::CLOSING_BLOCK.size())) return PT_ERROR_OUTPUT_TOO_SMALL;
        // This is patched after the closing block is written, so the length counts everything
        // after its own 4 bytes, closing block included.
        vorlex::storeU32(out.at(0), static_cast<std::uint32_t>(out.used() - 4));
    } else if (inputLength == 0) {
        // No record, so no continuation byte to turn off: the chain is the
        // single byte 0.
        static constexpr std::uint8_t LAST = 0;
        if (!out.put(&LAST, 1)) return PT_ERROR_OUTPUT_TOO_SMALL;
    } else {
        *out.at(out.used() - 1) = 0;  // the last record's continuation byte
    }
    return PT_OK;
}

// Any status other than the two named ones gets the generic message.
const char* compressFailure(pt_status status) {
    switch (status) {
    case PT_ERROR_OUTPUT_TOO_SMALL: return "the compressed bytes do not fit the output buffer";
    case PT_ERROR_NO_MEMORY: return "out of memory";
    default: return "compression failed";
    }
}

}  // namespace
}  // namespace packtools::api

vorlex::ChainBuffers& packtools::api::buffersOf(pt_decompressor& decompressor) { return decompressor.buffers; }

namespace packtools::api {
unsigned threadCountOf(const pt_compressor& compressor) { return compressor.threadCount; }
}  // namespace packtools::api

using namespace packtools::api;

extern "C" {

// The bound is the sum of recordBound over the blocks. For one and a half blocks it is
// recordBound(BLOCK_SIZE) + recordBound(BLOCK_SIZE / 2). A return of 0 means the size or form
// cannot be used.
size_t pt_compress_bound(size_t input_size, pt_form form) {
    if (input_size > PT_MAX_INPUT_SIZE || !knownForm(form)) return 0;
    const std::size_t fullBlocks = input_size / BLOCK_SIZE;
    const auto rest = static_cast<std::uint32_t>(input_size % BLOCK_SIZE);
    std::size_t bound = fullBlocks * recordBound(BLOCK_SIZE) + (rest != 0 ? recordBound(rest) : 0);
    if (form == PT_FORM_CONTAINER) bound += vorlex::CONTAINER_HEADER_SIZE + vorlex::CLOSING_BLOCK.size();
    // An empty bare input compresses to the single byte 0, not to the empty sum.
    if (form == PT_FORM_BARE && input_size == 0) bound = 1;
    return bound;
}

// A thread_count of 0 selects the default count. The function returns null when the context cannot
// be allocated.
pt_compressor* pt_compressor_create(unsigned thread_count) {
    auto* context = new (std::nothrow) pt_compressor;
    if (context != nullptr) context->threadCount = thread_count == 0 ? vorlex::defaultThreadCount() : thread_count;
    return context;
}

void pt_compressor_free(pt_compressor* compressor) { delete compressor; }

pt_status pt_compress(pt_compressor* compressor, const void* input, size_t input_size, pt_form form, void* output,
                      size_t output_capacity, size_t* written, pt_error* error) {
    // written is zeroed first, so every failure path leaves it at 0 whenever the pointer is given.
    if (written != nullptr) *written = 0;
    if (compressor == nullptr || written == nullptr || (input == nullptr && input_size != 0) ||
        (output == nullptr && output_capacity != 0) || !knownForm(form)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    // Past this check, input_size is known to fit the uint32_t the encoder works in, so the cast
    // below keeps every byte.
    if (input_size > PT_MAX_INPUT_SIZE) {
        return fail(error, PT_ERROR_TOO_LARGE, "too large: inputs must be shorter than 2147483648 bytes");
    }
    return guarded(error, [&] {
        Output out(static_cast<std::uint8_t*>(output), output_capacity);
        const pt_status status = compress(*compressor, static_cast<const std::uint8_t*>(input),
                                          static_cast<std::uint32_t>(input_size), form, out);
        // *written is set only on success. After a failure the output buffer may still hold
        // partial records.
        if (status != PT_OK) return fail(error, status, compressFailure(status));
        *written = out.used();
        return succeed(error);
    });
}

// The reader is discarded at once, and only its effect on context->buffers matters. Any exception,
// including bad_alloc, gives null, and the unique_ptr frees the context.
pt_decompressor* pt_decompressor_create(void) {
    try {
        auto context = std::make_unique<pt_decompressor>();
        // Sized as a reader sizes them, so that no decode allocates later.
        vorlex::MemorySource empty({});
        vorlex::ChainReader sizing(empty, vorlex::ChainForm::Bare, &context->buffers);
        return context.release();
    } catch (...) {
        return nullptr;
    }
}

void pt_decompressor_free(pt_decompressor* decompressor) { delete decompressor; }

// The whole input is decoded with no output and no handler, so every block is checked but nothing
// is stored. form and decoded_size are optional.
pt_status pt_decompress_info(pt_decompressor* decompressor, const void* input, size_t input_size,
                             pt_form_choice choice, pt_form* form, uint64_t* decoded_size, pt_error* error) {
    if (decompressor == nullptr || (input == nullptr && input_size != 0) ||
        !knownChoice(choice)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        vorlex::MemorySource source({static_cast<const std::uint8_t*>(input), input_size});
        DecodeRequest request;
        request.choice = choice;
        DecodeResult result;
        const pt_status status = decodeSource(source, decompressor->buffers, request, result, error);
        if (status != PT_OK) return status;
        if (form != nullptr) *form = result.form;
        if (decoded_size != nullptr) *decoded_size = result.decodedLength;
        return PT_OK;
    });
}

// On success the decoded length fits output_capacity, because any block that would pass it fails
// first as output too small.
pt_status pt_decompress(pt_decompressor* decompressor, const void* input, size_t input_size, pt_form_choice choice,
                        void* output, size_t output_capacity, size_t* written, pt_form* form, pt_error* error) {
    if (written != nullptr) *written = 0;
    if (decompressor == nullptr || written == nullptr || (input == nullptr && input_size != 0) ||
        (output == nullptr && output_capacity != 0) || !knownChoice(choice)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        vorlex::MemorySource source({static_cast<const std::uint8_t*>(input), input_size});
        // A non-null output, even for an empty buffer, so that the bytes are
        // counted against the capacity.
        std::uint8_t none = 0;
        DecodeRequest request;
        request.choice = choice;
        // With output_capacity 0, the first non-empty decoded block overflows, while an input that
        // decodes to nothing still succeeds.
        request.output = output != nullptr ? static_cast<std::uint8_t*>(output) : &none;
        request.capacity = output_capacity;
        DecodeResult result;
        const pt_status status = decodeSource(source, decompressor->buffers, request, result, error);
        if (status != PT_OK) return status;
        *written = static_cast<std::size_t>(result.decodedLength);
        if (form != nullptr) *form = result.form;
        return PT_OK;
    });
}

}  // extern "C"
