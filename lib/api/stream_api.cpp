// pt_decode_stream: a vorlex file in a caller's buffer, decoded piece by piece.
#include <cstdlib>
#include <memory>

#include "api_boundary.h"
#include "byte_source.h"
#include "decode_to_new_memory.h"
#include "packtools/codec.h"
#include "source_stream.h"

// source is declared before stream on purpose: members are built in declaration order, so source
// already exists when it is handed to stream's constructor.
struct pt_decode_stream {
    pt_decode_stream(const void* input, std::size_t size, pt_form_choice choice)
        : source({static_cast<const std::uint8_t*>(input), size}),
          stream(source, packtools::api::SourceStream::Mode::Decode, choice, false) {}

    vorlex::MemorySource source;
    packtools::api::SourceStream stream;
};

using namespace packtools::api;

extern "C" {

pt_status pt_decode_stream_open(const void* input, size_t input_size, pt_form_choice choice,
                                pt_decode_stream** stream, pt_error* error) {
    // Clearing the handle first means the caller sees null after every failure, whether the
    // arguments are refused here or guarded reports a thrown exception.
    if (stream != nullptr) *stream = nullptr;
    // A null input is accepted only with a size of 0, so an empty buffer can be opened without a
    // pointer.
    if (stream == nullptr || (input == nullptr && input_size != 0) || !knownChoice(choice)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        *stream = std::make_unique<pt_decode_stream>(input, input_size, choice).release();
        return succeed(error);
    });
}

// Each call fills at most output_capacity bytes and reports the count in *written, which is 0
// after any failure.
pt_status pt_decode_stream_read(pt_decode_stream* stream, void* output, size_t output_capacity, size_t* written,
                                pt_error* error) {
    if (written != nullptr) *written = 0;
    // A zero capacity is refused rather than treated as a read of nothing.
    if (stream == nullptr || written == nullptr || output == nullptr || output_capacity == 0) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        return stream->stream.read(static_cast<std::uint8_t*>(output), output_capacity, *written, error);
    });
}

// Deleting a null handle does nothing, so closing null is allowed.
void pt_decode_stream_close(pt_decode_stream* stream) { delete stream; }

pt_status pt_decompress_alloc(const void* input, size_t input_size, pt_form_choice choice, void** output,
                              size_t* size, pt_form* form, pt_error* error) {
    if (output != nullptr) *output = nullptr;
    if (size != nullptr) *size = 0;
    if (output == nullptr || size == nullptr || (input == nullptr && input_size != 0) || !knownChoice(choice)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        // A temporary stream on the stack does the decoding here, so no handle escapes and nothing
        // needs closing.
        pt_decode_stream stream(input, input_size, choice);
        // A bare chain read as one has no header to claim its size.
        const std::size_t guess = choice == PT_READ_BARE ? 3 * input_size : decodedSizeGuess(stream.source);
        const pt_status status = readToNewMemory(stream.stream, guess, output, size, error);
        // The form is reported only on success and only when the caller asked for it.
        if (status == PT_OK && form != nullptr) *form = stream.stream.form();
        return status;
    });
}

void pt_free(void* memory) { std::free(memory); }

}  // extern "C"
