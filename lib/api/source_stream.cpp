#include "source_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "api_boundary.h"
#include "decode_file.h"

namespace packtools::api {

SourceStream::SourceStream(vorlex::ByteSource& source, Mode mode, pt_form_choice choice, bool storedEntry)
    : source_(source), mode_(mode), choice_(choice), storedEntry_(storedEntry) {}

pt_status SourceStream::decideMode(pt_error* error) {
    if (claimsContainer(source_.inner())) return succeed(error);
    DecodeRequest request;
    request.storedEntry = true;
    DecodeResult result;
    pt_error local;
    const pt_status status = decodeSource(source_.inner(), buffers_, request, result, &local);
    if (status == PT_ERROR_IO || status == PT_ERROR_NO_MEMORY) {
        if (error != nullptr) *error = local;
        return status;
    }
    if (status == PT_ERROR_NOT_COMPRESSED) mode_ = Mode::Copy;
    return succeed(error);
}

pt_status SourceStream::failure(pt_error* error) const {
    if (error != nullptr) *error = *failure_;
    return failure_->status;
}

void SourceStream::nextBlock() {
    vorlex::DecodeError problem;
    if (!reader_) {
        // The form is told as unvorlex tells it, from the header and the
        // length, before the first record.
        if (choice_ == PT_DETECT && !vorlex::detectChainForm(source_, form_, problem)) {
            failure_.emplace();
            chainFailure(source_, storedEntry_, problem, &*failure_);
            return;
        }
        reader_.emplace(source_, form_, &buffers_);
    }
    std::span<const std::uint8_t> block;
    switch (reader_->next(block, problem)) {
    case vorlex::ChainReader::Step::Block:
        pending_ = block;
        return;
    case vorlex::ChainReader::Step::End:
        ended_ = true;
        return;
    case vorlex::ChainReader::Step::Failed:
        break;
    }
    // A detected bare chain that fails while its header claims a container
    // is a damaged container: the container reading's error says what is
    // wrong, as readChainAs reports it. (The reader is done with the
    // buffers, which that reading borrows.)
    if (choice_ == PT_DETECT && form_ == vorlex::ChainForm::Bare && vorlex::headerClaimsContainer(source_)) {
        vorlex::ChainSummary summary;
        vorlex::DecodeError containerProblem;
        if (!vorlex::checkChain(source_, vorlex::ChainForm::Container, summary, containerProblem, &buffers_)) {
            problem = containerProblem;
        }
    }
    failure_.emplace();
    chainFailure(source_, storedEntry_, problem, &*failure_);
}

void SourceStream::copy(std::uint8_t* output, std::size_t capacity, std::size_t& written) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, source_.length() - copied_));
    if (count == 0) return;
    std::string reason;
    if (!source_.readAt(copied_, {output, count}, reason)) {
        failure_.emplace();
        fail(&*failure_, PT_ERROR_IO, "reading the data file failed: " + reason);
        return;
    }
    copied_ += count;
    written = count;
}

pt_status SourceStream::read(std::uint8_t* output, std::size_t capacity, std::size_t& written, pt_error* error) {
    written = 0;
    if (failure_) return failure(error);
    if (mode_ == Mode::Copy) {
        copy(output, capacity, written);
        return failure_ ? failure(error) : succeed(error);
    }
    while (written < capacity) {
        if (!pending_.empty()) {
            const std::size_t count = std::min(pending_.size(), capacity - written);
            std::memcpy(output + written, pending_.data(), count);
            pending_ = pending_.subspan(count);
            written += count;
            continue;
        }
        if (ended_) break;
        nextBlock();
        // The bytes before a failure go out first; the failure comes with
        // the next read.
        if (failure_) {
            if (written > 0) break;
            return failure(error);
        }
    }
    return succeed(error);
}

}  // namespace packtools::api
