#include "block_pipeline.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "block_encoder.h"
#include "container_format.h"
#include "heap_memory.h"
#include "worker_signals.h"

namespace vorlex {

namespace {

// One block in flight: its bytes, and once encoded, its stream.
struct Slot {
    HeapArray<std::uint8_t> block = allocateArray<std::uint8_t>(BLOCK_SIZE);
    HeapArray<std::uint8_t> stream = allocateArray<std::uint8_t>(BLOCK_BUFFER_SIZE);
    std::uint32_t length = 0;
    std::uint32_t streamLength = 0;  // 0 after an allocation failure in the encoder
    bool done = true;

    bool allocated() const { return block && stream; }
    void encode(BlockEncoder& encoder) {
        streamLength = encoder.ready()
                           ? encoder.encode(stream.get(), BLOCK_BUFFER_SIZE, block.get(), length)
                           : 0;
    }
};

// Worker threads that encode submitted slots. The pool is destroyed before
// the slots it works on (declare it after them): its destructor stops the
// workers, dropping queued slots nobody waits for any more, and joins them.
class EncoderPool {
public:
    explicit EncoderPool(unsigned threadCount) {
        // Workers never take a stop signal: it goes to the caller's thread,
        // which asks the interrupt check between blocks.
        const packtools::StopSignalsBlocked blocked;
        for (unsigned i = 0; i < threadCount; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // run with the threads that did start
            }
        }
    }
    EncoderPool(const EncoderPool&) = delete;
    EncoderPool& operator=(const EncoderPool&) = delete;
    ~EncoderPool() {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        queued_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    bool started() const { return !workers_.empty(); }

    void submit(Slot& slot) {
        {
            const std::lock_guard lock(mutex_);
            slot.done = false;
            queue_.push_back(&slot);
        }
        queued_.notify_one();
    }

    // Returns once `slot` is encoded. Meanwhile the calling thread encodes
    // queued slots itself with `helper`, when that encoder is ready, rather
    // than sleep: so the caller is one of the encoding threads, and on a
    // machine with as many cores as threads no core waits while blocks are
    // queued.
    void waitFor(const Slot& slot, BlockEncoder& helper) {
        std::unique_lock lock(mutex_);
        while (!slot.done) {
            if (queue_.empty() || !helper.ready()) {
                finished_.wait(lock);
                continue;
            }
            Slot* queued = takeQueued();
            lock.unlock();
            queued->encode(helper);
            lock.lock();
            queued->done = true;
        }
    }

private:
    Slot* takeQueued() {
        Slot* slot = queue_.front();
        queue_.pop_front();
        return slot;
    }

    void work() {
        // Each worker keeps its own encoder, and so its own match index, for
        // the whole run.
        BlockEncoder encoder;
        for (;;) {
            Slot* slot = nullptr;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [&] { return closing_ || !queue_.empty(); });
                if (closing_) return;
                slot = takeQueued();
            }
            slot->encode(encoder);
            {
                const std::lock_guard lock(mutex_);
                slot->done = true;
            }
            finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<Slot*> queue_;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

// Slots in flight per encoding thread: while one block per thread is being
// encoded, the next ones wait read and queued.
constexpr std::size_t SLOTS_PER_THREAD = 2;

std::uint32_t blockLengthAt(std::uint32_t offset, std::uint32_t inputLength) {
    const std::uint32_t left = inputLength - offset;
    return left < BLOCK_SIZE ? left : BLOCK_SIZE;
}

PipelineStop writeSlot(const Slot& slot, const StreamWriter& writeStream) {
    if (slot.streamLength == 0) return PipelineStop::OutOfMemory;
    if (!writeStream(slot.stream.get(), slot.streamLength)) return PipelineStop::WriteFailed;
    return PipelineStop::Completed;
}

PipelineStop encodeOnThisThread(std::uint32_t inputLength, const BlockReader& readBlock,
                                const StreamWriter& writeStream) {
    Slot slot;
    BlockEncoder encoder;
    if (!slot.allocated() || !encoder.ready()) return PipelineStop::OutOfMemory;
    for (std::uint32_t offset = 0; offset < inputLength; offset += slot.length) {
        slot.length = blockLengthAt(offset, inputLength);
        if (!readBlock(slot.block.get(), slot.length)) return PipelineStop::ReadFailed;
        slot.encode(encoder);
        if (const PipelineStop stop = writeSlot(slot, writeStream); stop != PipelineStop::Completed) {
            return stop;
        }
    }
    return PipelineStop::Completed;
}

}  // namespace

PipelineStop encodeBlocksInOrder(std::uint32_t inputLength, unsigned threadCount,
                                 const BlockReader& readBlock, const StreamWriter& writeStream) {
    if (threadCount <= 1 || inputLength <= BLOCK_SIZE) {
        return encodeOnThisThread(inputLength, readBlock, writeStream);
    }

    std::vector<Slot> slots(SLOTS_PER_THREAD * static_cast<std::size_t>(threadCount));
    for (const Slot& slot : slots) {
        if (!slot.allocated()) return PipelineStop::OutOfMemory;
    }
    // This thread encodes too, whenever it would otherwise wait for a block
    // to write: threadCount - 1 workers keep every core busy.
    BlockEncoder ownEncoder;
    EncoderPool pool(threadCount - 1);
    if (!pool.started()) return encodeOnThisThread(inputLength, readBlock, writeStream);

    // Slot i % slots.size() holds block i. Before a slot is reused, the block
    // it held is the oldest one in flight: wait for it and write it.
    std::size_t submitted = 0;
    std::size_t written = 0;
    const auto writeOldest = [&] {
        const Slot& oldest = slots[written % slots.size()];
        pool.waitFor(oldest, ownEncoder);
        ++written;
        return writeSlot(oldest, writeStream);
    };
    for (std::uint32_t offset = 0; offset < inputLength; offset += BLOCK_SIZE) {
        if (submitted - written == slots.size()) {
            if (const PipelineStop stop = writeOldest(); stop != PipelineStop::Completed) return stop;
        }
        Slot& slot = slots[submitted % slots.size()];
        slot.length = blockLengthAt(offset, inputLength);
        if (!readBlock(slot.block.get(), slot.length)) return PipelineStop::ReadFailed;
        pool.submit(slot);
        ++submitted;
    }
    while (written < submitted) {
        if (const PipelineStop stop = writeOldest(); stop != PipelineStop::Completed) return stop;
    }
    return PipelineStop::Completed;
}

unsigned defaultThreadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

}  // namespace vorlex
