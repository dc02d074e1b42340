/*
 * Decodes a whole chain from a byte source in one call, sending each block to the request's
 * handler or copying it into the request's buffer, then turns the reader's outcome into a status.
 * WatchedSource wraps the source so that a failed read can later be told apart from bytes that do
 * not decode. chainFailure uses that flag and claimsContainer to choose among I/O, not-compressed
 * and data errors for stored archive entries.
 */
#include "source_decoder.h"

#include <cstring>
#include <string>

#include "api_boundary.h"
#include "decode_file.h"

namespace packtools::api {

bool WatchedSource::readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::string& failure) {
    // Only failures are recorded, so a later successful read never clears the flag.
    if (inner_.readAt(offset, into, failure)) return true;
    readFailed_ = true;
    return false;
}

bool claimsContainer(vorlex::ByteSource& source) {
    vorlex::ChainForm form = vorlex::ChainForm::Bare;
    vorlex::DecodeError ignored;
    // A successful detection as a container settles the question at once. Otherwise the header
    // alone may still claim a container.
    if (vorlex::detectChainForm(source, form, ignored) && form == vorlex::ChainForm::Container) return true;
    return vorlex::headerClaimsContainer(source);
}

pt_status chainFailure(const WatchedSource& source, bool storedEntry, const vorlex::DecodeError& failure,
                       pt_error* error) {
    // For a stored entry, a failed read takes precedence over whatever the decoding reported.
    if (storedEntry && source.readFailed()) {
        return fail(error, PT_ERROR_IO, "reading the data file failed: " + failure.reason);
    }
    const bool plainData = storedEntry && !claimsContainer(source.inner());
    return failAt(error, plainData ? PT_ERROR_NOT_COMPRESSED : PT_ERROR_DATA, failure.offset, failure.reason);
}

pt_status decodeSource(vorlex::ByteSource& source, vorlex::ChainBuffers& buffers, const DecodeRequest& request,
                       DecodeResult& result, pt_error* error) {
    WatchedSource watched(source);
    // The handler captures one pointer, small enough for std::function to
    // hold without allocating.
    struct Sink {
        const DecodeRequest& request;
        std::size_t written = 0;
        bool overflow = false;
    } sink{request};
    vorlex::BlockHandler onBlock;
    if (request.onBlock != nullptr) {
        onBlock = *request.onBlock;
    } else if (request.output != nullptr) {
        onBlock = [s = &sink](std::span<const std::uint8_t> block, std::uint64_t) {
            // The block is compared with the room left: with capacity 10 and 8 bytes written, a
            // 3-byte block is refused.
            if (block.size() > s->request.capacity - s->written) {
                s->overflow = true;
                return false;
            }
            std::memcpy(s->request.output + s->written, block.data(), block.size());
            s->written += block.size();
            return true;
        };
    }
    const vorlex::FormChoice choice =
        request.choice == PT_READ_BARE ? vorlex::FormChoice::Bare : vorlex::FormChoice::Detect;
    vorlex::ChainSummary summary;
    vorlex::DecodeError decodeError;
    const vorlex::ChainRead read = vorlex::readChainAs(watched, choice, onBlock, summary, decodeError, &buffers);
    // This is checked before the read result, because the handler's false return also stops the
    // read.
    if (sink.overflow) return fail(error, PT_ERROR_OUTPUT_TOO_SMALL, "the decoded bytes do not fit the output buffer");
    // With no overflow, Stopped means the caller's own handler stopped the read, so error is left
    // as it was.
    if (read == vorlex::ChainRead::Stopped) return PT_ERROR_INTERRUPTED;
    if (read != vorlex::ChainRead::Completed) return chainFailure(watched, request.storedEntry, decodeError, error);
    result.form = summary.form == vorlex::ChainForm::Container ? PT_FORM_CONTAINER : PT_FORM_BARE;
    result.decodedLength = summary.decodedLength;
    return succeed(error);
}

}  // namespace packtools::api
