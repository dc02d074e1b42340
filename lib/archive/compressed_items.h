// The compressed stored bytes of a run's items, worked out ahead on worker
// threads and written in the items' order.
//
// A run of many small files gains little from encoding one file's few
// blocks on several threads, and holding every file's stored bytes until
// they are written makes memory grow with the run. So workers take the
// small items in order, each compressing a whole item on one thread into
// memory, and stop taking more while what waits to be written passes a
// budget; the writer writes each item's chain when its turn comes. A large
// item is not held: when its turn comes, the writer compresses it straight
// into its place, its blocks encoded on every thread. Memory so stays
// bounded by the budget and the thread count, whatever the items' sizes,
// and the bytes are those one thread would write, item by item.
//
// Workers read files through a plain ArchiveIo of their own (system calls
// only, safe on any thread) and never ask the run's interrupt check: the
// writer asks it, and stops them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "append.h"
#include "chain_writer.h"
#include "file_run.h"
#include "item_source.h"

namespace datappend {

// The most bytes the chain of `inputSize` bytes in `form` can take: the
// journal of an append records it as the most the data file may grow by.
std::uint64_t chainBound(std::uint64_t inputSize, StoredForm form);

// The compressor a batch takes (append.h): `form` is Container or Bare;
// `threads` at least 1.
std::shared_ptr<const ItemCompressor> makeItemCompressor(StoredForm form, unsigned threads);

class CompressedItems final : public CompressedWriter {
public:
    CompressedItems(std::vector<CompressedSource> sources, StoredForm form, unsigned threads);
    ~CompressedItems() override;
    CompressedItems(const CompressedItems&) = delete;
    CompressedItems& operator=(const CompressedItems&) = delete;

    // The hooks' interrupt check is asked between blocks of a large item
    // and while waiting for a worker; progress is told for a large item's
    // blocks.
    ItemFailure writeNext(const ArchiveFile& data, std::uint64_t offset, const std::string& dataPath,
                          std::uint64_t& size, std::uint64_t& inputSize, const std::function<bool()>& interrupted,
                          const std::function<void(std::uint64_t)>& progress) override;

private:
    ItemFailure write(vorlex::ChainSink& sink, const vorlex::FileRunHooks& hooks, const std::string& dataPath,
                      std::uint64_t& inputSize);

    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace datappend
