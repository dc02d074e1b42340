// The files and buffers a run stores, as the sync and the compressing
// batch read them into a compressed chain (item_snapshot.h opens and
// examines them), the stretch of a data file that a chain is written into,
// and the comparison of an item with stored bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "append.h"
#include "archive_io.h"
#include "chain_input.h"
#include "chain_writer.h"
#include "item_snapshot.h"

namespace datappend {

enum class StoredForm { AsIs, Container, Bare };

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

// A failure of a chain written for the item `label` into the data file at
// `dataPath`.
ItemFailure chainFailure(const vorlex::FileFailure& failure, const std::string& label, const std::string& dataPath);

}  // namespace datappend
