// The files and buffers a run stores, as the sync and the batch's
// compressing commit read them: opened once, examined, read front to back,
// and examined again at the end, so that a file that changed while it was
// being stored refuses the run instead of leaving a mix of old and new bytes
// in the archive. Also the stretch of a data file that a compressed chain is
// written into.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "append.h"
#include "archive_io.h"
#include "chain_input.h"
#include "chain_writer.h"

namespace datappend {

enum class StoredForm { AsIs, Container, Bare };

// What a file looked like when it was opened: read again afterwards, any
// difference means it changed while it was being stored.
struct ItemSnapshot {
    FileStatus status;
    bool operator==(const ItemSnapshot& other) const {
        return status.identity == other.status.identity && status.size == other.status.size &&
               status.modified == other.status.modified && status.changed == other.status.changed;
    }
};

// Opens the file at `path` for reading, without waiting on a FIFO or taking
// a terminal, and examines it: only a regular file can be stored. A file
// that cannot be stored refuses the run (the message names it).
AppendResult openItemFile(const std::string& path, ArchiveFile& file, ItemSnapshot& snapshot);

// Refuses the run when the open file or the name `path` no longer is what
// `before` saw.
AppendResult checkItemUnchanged(ArchiveIo& io, const std::string& path, const ArchiveFile& file,
                                const ItemSnapshot& before);

// An item's bytes read front to back: an open file or a buffer.
class ItemInput final : public vorlex::ChainInput {
public:
    ItemInput(const ArchiveFile* file, const std::vector<std::uint8_t>* bytes) : file_(file), bytes_(bytes) {}
    std::optional<std::string> read(std::uint8_t* into, std::uint32_t length) override;
    std::optional<std::string> checkAtEnd() override;

private:
    const ArchiveFile* file_;
    const std::vector<std::uint8_t>* bytes_;
    std::uint64_t position_ = 0;
};

// A stretch of a data file, from `base` on, as a compressed chain's sink.
// Nothing is written past the largest offset an entry can name.
class DataSink final : public vorlex::ChainSink {
public:
    DataSink(const ArchiveFile& file, std::uint64_t base) : file_(file), base_(base) {}
    std::optional<vorlex::FileFailure> append(const std::uint8_t* bytes, std::size_t length) override;
    std::optional<vorlex::FileFailure> patch(std::uint64_t offset, const std::uint8_t* bytes,
                                             std::size_t length) override;
    std::uint64_t written() const override { return written_; }

private:
    std::optional<vorlex::FileFailure> put(std::uint64_t at, const std::uint8_t* bytes, std::size_t length) const;

    const ArchiveFile& file_;
    std::uint64_t base_;
    std::uint64_t written_ = 0;
};

// Whether `size` bytes at `offset` of `data` are what an item stores in
// `form`: its bytes themselves, or (compressed) a chain of that form that
// decodes to its bytes; the encoder is deterministic, so compressing the
// item again would give those very bytes. The item is a buffer, or the file
// at `path` (opened here). `changed` is set when that file changed
// meanwhile; `failure` when it cannot be read (the line to report).
bool storedBytesMatch(ArchiveIo& io, const ArchiveFile& data, std::uint64_t offset, std::uint64_t size,
                      StoredForm form, const std::string* path, const std::vector<std::uint8_t>* bytes,
                      bool& changed, std::string& failure);

// The message for a failure of a chain written for the item `label` into
// the data file at `dataPath`.
AppendResult chainFailure(const vorlex::FileFailure& failure, const std::string& label, const std::string& dataPath);

}  // namespace datappend
