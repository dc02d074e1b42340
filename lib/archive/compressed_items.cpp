/*
 * Compresses a run's items for the data file in item order while worker threads work ahead.
 * Workers claim items in sequence and compress each small one whole into memory. For a large one
 * they only open and check it, and the writer later compresses it in place with all threads. The
 * writer takes results strictly by nextWrite, and one mutex guards both cursors, the results and
 * the waiting-bytes budget that keeps workers from running far ahead. Workers start on the first
 * write, and destruction stops and joins them.
 */
#include "compressed_items.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "block_encoder.h"
#include "container_format.h"
#include "worker_signals.h"

namespace datappend {

namespace {

// Items of at most this many input bytes are compressed whole by a worker;
// larger ones by the writer, into their place.
constexpr std::uint64_t SMALL_ITEM = 2u << 20;
// Workers take no further item while the chains waiting to be written hold
// this much (a large item waiting counts as SMALL_ITEM, for the open file
// it holds).
constexpr std::uint64_t WAITING_BUDGET = 16u << 20;

// A chain kept in memory until its turn.
class MemorySink final : public vorlex::ChainSink {
public:
    // Appends straight into the vector owned by the item's Result, so the finished chain needs no
    // copy.
    explicit MemorySink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    std::optional<vorlex::FileFailure> append(const std::uint8_t* bytes, std::size_t length) override {
        bytes_.insert(bytes_.end(), bytes, bytes + length);
        return std::nullopt;
    }
    std::optional<vorlex::FileFailure> patch(std::uint64_t offset, const std::uint8_t* bytes,
                                             std::size_t length) override {
        // The vector does not grow here, so the range must lie within bytes already appended.
        std::memcpy(bytes_.data() + offset, bytes, length);
        return std::nullopt;
    }
    std::uint64_t written() const override { return bytes_.size(); }

private:
    std::vector<std::uint8_t>& bytes_;
};

ItemFailure tooLargeToCompress(const std::string& label) {
    return {label, "too large to compress: inputs must be shorter than 2147483648 bytes", FailureKind::Refused};
}

}  // namespace

// For two full blocks plus a partial one, the bound is two full-block records plus one record
// sized for the remainder. A container adds its header and closing block. An empty bare input
// gives 0, which the max raises to 1.
std::uint64_t chainBound(std::uint64_t inputSize, StoredForm form) {
    // Each block: its u16 length field, its stream, its continuation byte.
    const auto record = [](std::uint32_t length) { return std::uint64_t{2} + vorlex::maxStreamLength(length) + 1; };
    const std::uint64_t blocks = inputSize / vorlex::BLOCK_SIZE;
    const auto rest = static_cast<std::uint32_t>(inputSize % vorlex::BLOCK_SIZE);
    std::uint64_t bound = blocks * record(vorlex::BLOCK_SIZE) + (rest != 0 ? record(rest) : 0);
    if (form == StoredForm::Container) bound += vorlex::CONTAINER_HEADER_SIZE + vorlex::CLOSING_BLOCK.size();
    return std::max<std::uint64_t>(bound, 1);
}

struct CompressedItems::Shared {
    // done marks a slot the writer may take. large defers compression to the writer, and file then
    // stays open for it. charge is what this result added to waiting.
    struct Result {
        bool done = false;
        bool large = false;
        ItemFailure failure;
        std::vector<std::uint8_t> chain;
        std::uint64_t inputSize = 0;
        std::uint64_t charge = 0;
        std::unique_ptr<ArchiveFile> file;
        ItemSnapshot snapshot;
    };

    // results is sized from this->sources, because by then the parameter has been moved from.
    Shared(std::vector<CompressedSource> sources, StoredForm form, unsigned threads)
        : sources(std::move(sources)), form(form), threads(std::max(1u, threads)), results(this->sources.size()) {}

    void work();
    void produce(std::size_t item, Result& result);

    const std::vector<CompressedSource> sources;
    const StoredForm form;
    const unsigned threads;
    ArchiveIo io;  // system calls only: safe on the workers' threads
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Result> results;
    // nextClaim is the next item a worker takes and nextWrite the next the writer needs. waiting
    // sums the charges of finished results not yet written.
    std::size_t nextClaim = 0;
    std::size_t nextWrite = 0;
    std::uint64_t waiting = 0;
    bool stop = false;
    std::vector<std::thread> workers;
};

// Runs without the lock and touches only its own Result, leaving the slot's done flag to work().
void CompressedItems::Shared::produce(std::size_t item, Result& result) {
    const CompressedSource& source = sources[item];
    const auto chainForm = form == StoredForm::Bare ? vorlex::OutputForm::Bare : vorlex::OutputForm::Container;
    vorlex::FileRunHooks hooks;
    // Polled during compression, so a stop set by the destructor or an interrupted writer ends a
    // worker's chain early.
    hooks.interrupted = [this] {
        const std::lock_guard lock(mutex);
        return stop;
    };
    if (source.fromBuffer) {
        result.inputSize = source.bytes->size();
        // Lengths are passed to the encoder as 32-bit values, so anything at or above the limit is
        // refused before compressing.
        if (result.inputSize >= vorlex::INPUT_LIMIT) {
            result.failure = tooLargeToCompress(source.label);
            return;
        }
        // A large buffer item only records its size; the writer compresses it from source.bytes.
        result.large = result.inputSize > SMALL_ITEM;
        if (result.large) return;
        ItemInput input(nullptr, source.bytes);
        MemorySink sink(result.chain);
        // One encoder thread per item here, since the workers already run several items at once.
        if (auto f = vorlex::writeChain(input, static_cast<std::uint32_t>(result.inputSize), chainForm, 1, hooks, sink)) {
            result.failure = chainFailure(*f, source.label, source.label);
        }
        return;
    }
    // The file is owned by the result so that a large item's file stays open until the writer
    // reaches it.
    result.file = std::make_unique<ArchiveFile>(io);
    if (std::string reason = openItemFile(source.label, *result.file, result.snapshot); !reason.empty()) {
        result.failure = {source.label, std::move(reason), FailureKind::Refused};
        return;
    }
    // When an identity was recorded earlier, a different file found now at the path is refused
    // rather than stored.
    if (source.identity && result.snapshot.status.identity != *source.identity) {
        result.failure = {source.label, "the file was replaced while it was being added", FailureKind::Refused};
        return;
    }
    result.inputSize = result.snapshot.status.size;
    if (result.inputSize >= vorlex::INPUT_LIMIT) {
        result.failure = tooLargeToCompress(source.label);
        return;
    }
    result.large = result.inputSize > SMALL_ITEM;
    if (result.large) return;
    ItemInput input(result.file.get(), nullptr);
    MemorySink sink(result.chain);
    if (auto f = vorlex::writeChain(input, static_cast<std::uint32_t>(result.inputSize), chainForm, 1, hooks, sink)) {
        result.failure = chainFailure(*f, source.label, source.label);
    } else if (std::string reason = checkItemUnchanged(io, source.label, *result.file, result.snapshot);
               !reason.empty()) {
        result.failure = {source.label, std::move(reason), FailureKind::Refused};
    }
    result.file.reset();
}

void CompressedItems::Shared::work() {
    std::unique_lock lock(mutex);
    for (;;) {
        // The item the writer waits for is always taken; the ones after it
        // only while the budget allows.
        changed.wait(lock, [&] {
            // With 16 MiB already waiting, a worker sleeps until the writer takes a result, unless
            // the next unclaimed item is the writer's own.
            return stop || nextClaim >= results.size() || waiting < WAITING_BUDGET || nextClaim == nextWrite;
        });
        if (stop || nextClaim >= results.size()) return;
        const std::size_t item = nextClaim++;
        Result result;
        // Unlocked while producing so other workers claim items and the writer takes results
        // meanwhile.
        lock.unlock();
        try {
            produce(item, result);
        } catch (const std::bad_alloc&) {
            // The result is reset, dropping a partial chain and any open file, before it carries
            // the memory failure.
            result = {};
            result.failure = {sources[item].label, "out of memory", FailureKind::NoMemory};
        }
        // The budget counts chain size, so releasing spare capacity keeps the memory held close to
        // what is charged.
        result.chain.shrink_to_fit();
        result.charge = result.large ? SMALL_ITEM : result.chain.size();
        lock.lock();
        // After a failure no later item is needed: the run ends there.
        if (result.failure.failed()) nextClaim = results.size();
        waiting += result.charge;
        result.done = true;
        results[item] = std::move(result);
        changed.notify_all();
    }
}

CompressedItems::CompressedItems(std::vector<CompressedSource> sources, StoredForm form, unsigned threads)
    : shared_(std::make_unique<Shared>(std::move(sources), form, threads)) {}

// stop is set under the mutex so a worker waiting on the condition sees it. Workers also see it
// through their interrupted hook, and the joins finish before shared_ is freed.
CompressedItems::~CompressedItems() {
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        shared_->changed.notify_all();
    }
    for (std::thread& worker : shared_->workers) worker.join();
}

ItemFailure CompressedItems::writeNext(const ArchiveFile& data, std::uint64_t offset, const std::string& dataPath,
                                       std::uint64_t& size, std::uint64_t& inputSize,
                                       const std::function<bool()>& interrupted,
                                       const std::function<void(std::uint64_t)>& progress) {
    // size reports what the sink wrote even when the item fails.
    DataSink sink(data, offset);
    vorlex::FileRunHooks hooks;
    hooks.interrupted = interrupted;
    // progress is captured by reference; the hooks are used only within this call.
    if (progress) hooks.progress = [&progress](std::uint64_t done, std::uint64_t) { progress(done); };
    const ItemFailure failure = write(sink, hooks, dataPath, inputSize);
    size = sink.written();
    return failure;
}

ItemFailure CompressedItems::write(vorlex::ChainSink& sink, const vorlex::FileRunHooks& hooks,
                                   const std::string& dataPath, std::uint64_t& inputSize) {
    Shared& shared = *shared_;
    if (shared.workers.empty() && !shared.sources.empty()) {
        // Started on the first call, with the stop signals blocked so that
        // they keep reaching the caller's thread.
        const packtools::StopSignalsBlocked blocked;
        // No more threads than items, since each worker handles one item at a time.
        const auto count = static_cast<unsigned>(std::min<std::size_t>(shared.threads, shared.sources.size()));
        for (unsigned i = 0; i < count; ++i) {
            try {
                shared.workers.emplace_back([&shared] { shared.work(); });
            } catch (const std::system_error&) {
                break;  // fewer workers do the same work
            }
        }
        if (shared.workers.empty()) return {dataPath, "cannot start a thread", FailureKind::NoMemory};
    }
    Shared::Result result;
    {
        std::unique_lock lock(shared.mutex);
        const std::size_t item = shared.nextWrite;
        // Waits in 50 ms slices because stopAsked is polled here, not signalled through the
        // condition variable.
        while (!shared.results[item].done) {
            shared.changed.wait_for(lock, std::chrono::milliseconds(50));
            if (!shared.results[item].done && hooks.stopAsked()) {
                // Stopping the workers lets the destructor join them promptly; nextWrite stays on
                // the unfinished item.
                shared.stop = true;
                shared.changed.notify_all();
                return {dataPath, "", FailureKind::Interrupted};
            }
        }
        result = std::move(shared.results[item]);
        // Taking the result releases its charge, and the notify wakes workers blocked on the
        // budget.
        shared.waiting -= result.charge;
        ++shared.nextWrite;
        shared.changed.notify_all();
    }
    // nextWrite changes only in this method, so nextWrite - 1 is still the item just taken.
    const CompressedSource& source = shared.sources[shared.nextWrite - 1];
    inputSize = result.inputSize;
    if (result.failure.failed()) return result.failure;
    if (!result.large) {
        if (auto f = sink.append(result.chain.data(), result.chain.size())) return chainFailure(*f, source.label, dataPath);
        return {};
    }
    // For a buffer item produce opened no file, so the pointer is null and the input reads from
    // source.bytes.
    ItemInput input(result.file.get(), source.bytes);
    const auto chainForm = shared.form == StoredForm::Bare ? vorlex::OutputForm::Bare : vorlex::OutputForm::Container;
    // Compressed with every thread straight into its place through the sink, so memory does not
    // grow with the item.
    if (auto f = vorlex::writeChain(input, static_cast<std::uint32_t>(result.inputSize), chainForm, shared.threads, hooks,
                                    sink)) {
        return chainFailure(*f, source.label, dataPath);
    }
    // Checked after compressing, as produce does for small file items.
    if (!source.fromBuffer) {
        if (std::string reason = checkItemUnchanged(shared.io, source.label, *result.file, result.snapshot);
            !reason.empty()) {
            return {source.label, std::move(reason), FailureKind::Refused};
        }
    }
    return {};
}

namespace {

// Holds the form and thread count; each start builds a fresh CompressedItems for one run's
// sources.
class Compressor final : public ItemCompressor {
public:
    Compressor(StoredForm form, unsigned threads) : form_(form), threads_(threads) {}
    std::uint64_t bound(std::uint64_t inputSize) const override { return chainBound(inputSize, form_); }
    std::unique_ptr<CompressedWriter> start(std::vector<CompressedSource> sources) const override {
        return std::make_unique<CompressedItems>(std::move(sources), form_, threads_);
    }

private:
    StoredForm form_;
    unsigned threads_;
};

}  // namespace

std::shared_ptr<const ItemCompressor> makeItemCompressor(StoredForm form, unsigned threads) {
    return std::make_shared<Compressor>(form, threads);
}

}  // namespace datappend
