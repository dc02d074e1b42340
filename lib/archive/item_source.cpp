#include "item_source.h"

#include <algorithm>
#include <cerrno>
#include <span>

#include "archive_format.h"
#include "byte_source.h"
#include "chain_reader.h"
#include "container_format.h"

namespace datappend {

namespace {

constexpr std::size_t PIECE = 256 * 1024;

}  // namespace

std::optional<std::string> ItemInput::read(std::uint8_t* into, std::uint32_t length) {
    if (bytes_ != nullptr) {
        if (position_ + length > bytes_->size()) return std::string("the bytes ended early");
        std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(position_), length, into);
        position_ += length;
        return std::nullopt;
    }
    for (std::uint32_t done = 0; done < length;) {
        std::size_t got = 0;
        if (const int error = file_->readSome(std::span(into + done, length - done), got); error != 0) {
            return "read failed: " + describeError(error);
        }
        if (got == 0) return std::string("the file shrank while it was being stored");
        done += static_cast<std::uint32_t>(got);
    }
    position_ += length;
    return std::nullopt;
}

std::optional<std::string> ItemInput::checkAtEnd() {
    if (bytes_ != nullptr) return std::nullopt;
    std::uint8_t extra = 0;
    std::size_t got = 0;
    if (const int error = file_->readSome(std::span(&extra, 1), got); error != 0) {
        return "read failed: " + describeError(error);
    }
    if (got != 0) return std::string("the file grew while it was being stored");
    return std::nullopt;
}

std::optional<vorlex::FileFailure> DataSink::append(const std::uint8_t* bytes, std::size_t length) {
    if (auto f = put(base_ + written_, bytes, length)) return f;
    written_ += length;
    return std::nullopt;
}

std::optional<vorlex::FileFailure> DataSink::patch(std::uint64_t offset, const std::uint8_t* bytes,
                                                   std::size_t length) {
    return put(base_ + offset, bytes, length);
}

std::optional<vorlex::FileFailure> DataSink::put(std::uint64_t at, const std::uint8_t* bytes,
                                                 std::size_t length) const {
    if (at + length > LARGEST_OFFSET + 1) {
        return vorlex::FileFailure{vorlex::FileFault::TooLarge, "too large for the archive", {}, {}};
    }
    if (const int error = file_.writeAt(at, std::span(bytes, length)); error != 0) {
        return vorlex::FileFailure{vorlex::FileFault::Output, "write failed: " + describeError(error), {}, {}};
    }
    return std::nullopt;
}

bool storedBytesMatch(ArchiveIo& io, const ArchiveFile& data, std::uint64_t offset, std::uint64_t size,
                      StoredForm form, const std::string* path, const std::vector<std::uint8_t>* bytes,
                      bool& changed, std::string& failure) {
    ArchiveFile file(io);
    ItemSnapshot snapshot;
    std::uint64_t length = bytes != nullptr ? bytes->size() : 0;
    if (bytes == nullptr) {
        failure = openItemFile(*path, file, snapshot);
        if (!failure.empty()) return false;
        length = snapshot.status.size;
    }
    ItemInput input(bytes == nullptr ? &file : nullptr, bytes);
    std::vector<std::uint8_t> expected;
    bool same = true;
    std::uint64_t compared = 0;
    const auto compareNext = [&](std::span<const std::uint8_t> stored) {
        if (compared + stored.size() > length) return false;
        expected.resize(stored.size());
        if (input.read(expected.data(), static_cast<std::uint32_t>(stored.size()))) return false;
        compared += stored.size();
        return std::equal(stored.begin(), stored.end(), expected.begin());
    };
    if (form == StoredForm::AsIs) {
        same = size == length;
        std::vector<std::uint8_t> stored;
        for (std::uint64_t done = 0; same && done < size; done += stored.size()) {
            stored.resize(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, size - done)));
            if (data.readExactAt(offset + done, stored) != 0) same = false;
            if (same) same = compareNext(stored);
        }
    } else {
        vorlex::FileSource source(data.descriptor(), offset, size);
        vorlex::ChainForm found = vorlex::ChainForm::Bare;
        vorlex::DecodeError error;
        const vorlex::ChainForm asked =
            form == StoredForm::Container ? vorlex::ChainForm::Container : vorlex::ChainForm::Bare;
        same = length < vorlex::INPUT_LIMIT && vorlex::detectChainForm(source, found, error) && found == asked;
        if (same) {
            vorlex::ChainReader reader(source, found);
            for (;;) {
                std::span<const std::uint8_t> block;
                const vorlex::ChainReader::Step step = reader.next(block, error);
                if (step == vorlex::ChainReader::Step::End) break;
                if (step == vorlex::ChainReader::Step::Failed || !compareNext(block)) {
                    same = false;
                    break;
                }
            }
        }
    }
    same = same && compared == length;
    if (bytes == nullptr) {
        if (same && input.checkAtEnd()) same = false;
        if (!checkItemUnchanged(io, *path, file, snapshot).empty()) changed = true;
    }
    return same && !changed;
}

ItemFailure chainFailure(const vorlex::FileFailure& failure, const std::string& label, const std::string& dataPath) {
    switch (failure.fault) {
    case vorlex::FileFault::Interrupted: return {label, "", FailureKind::Interrupted};
    case vorlex::FileFault::Output: return {dataPath, failure.reason, FailureKind::Io};
    case vorlex::FileFault::NoMemory: return {label, "out of memory", FailureKind::NoMemory};
    case vorlex::FileFault::TooLarge:
        return {label,
                "too large for the archive: its data would end past offset " + std::to_string(LARGEST_OFFSET) +
                    " of the data file",
                FailureKind::Refused};
    default: return {label, failure.reason, FailureKind::Refused};
    }
}

}  // namespace datappend
