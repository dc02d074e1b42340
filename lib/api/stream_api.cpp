// pt_decode_stream: a vorlex file in a caller's buffer, decoded piece by piece.
#include <memory>

#include "api_boundary.h"
#include "byte_source.h"
#include "packtools/codec.h"
#include "source_stream.h"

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
    if (stream != nullptr) *stream = nullptr;
    if (stream == nullptr || (input == nullptr && input_size != 0) || !knownChoice(choice)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        *stream = std::make_unique<pt_decode_stream>(input, input_size, choice).release();
        return succeed(error);
    });
}

pt_status pt_decode_stream_read(pt_decode_stream* stream, void* output, size_t output_capacity, size_t* written,
                                pt_error* error) {
    if (written != nullptr) *written = 0;
    if (stream == nullptr || written == nullptr || output == nullptr || output_capacity == 0) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        return stream->stream.read(static_cast<std::uint8_t*>(output), output_capacity, *written, error);
    });
}

void pt_decode_stream_close(pt_decode_stream* stream) { delete stream; }

}  // extern "C"
