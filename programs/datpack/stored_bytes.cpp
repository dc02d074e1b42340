#include "stored_bytes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "file_snapshot.h"
#include "packtools/codec.h"
#include "packtools/errors.h"

namespace datpack {

namespace {

// The largest file stored as it is: offsets and sizes of the archive are
// 32-bit, so a larger one could never fit.
constexpr std::uint64_t LARGEST_RAW_FILE = 0xFFFFFFFF;

struct Shared {
    Shared(const std::vector<FileToPack>& files, const StoreSettings& settings, std::vector<StoredFile>& results)
        : files(files), settings(settings), results(results) {}

    const std::vector<FileToPack>& files;
    const StoreSettings& settings;
    std::vector<StoredFile>& results;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = 0;
};

// One file's stored bytes, or the reason it has none.
void storeOne(const FileToPack& file, pt_compressor* compressor, const StoreSettings& settings, StoredFile& result) {
    std::vector<std::uint8_t> input;
    const std::uint64_t limit = settings.compress ? PT_MAX_INPUT_SIZE : LARGEST_RAW_FILE;
    result.failure = readWholeFile(file.path, limit, input, result.identity);
    if (!result.failure.empty()) return;
    const std::uint64_t inputSize = input.size();
    if (!settings.compress) {
        result.bytes = std::move(input);
    } else {
        const pt_form form = settings.bare ? PT_FORM_BARE : PT_FORM_CONTAINER;
        result.bytes.resize(pt_compress_bound(input.size(), form));
        std::size_t written = 0;
        pt_error error{};
        if (pt_compress(compressor, input.data(), input.size(), form, result.bytes.data(), result.bytes.size(),
                        &written, &error) != PT_OK) {
            result.bytes = {};
            result.failure = std::string("cannot compress: ") + error.message;
            return;
        }
        result.bytes.resize(written);
        result.bytes.shrink_to_fit();
    }
    if (settings.done != nullptr) *settings.done += inputSize;
}

void work(Shared& shared, unsigned compressorThreads) {
    pt_compressor* compressor = nullptr;
    if (shared.settings.compress) compressor = pt_compressor_create(compressorThreads);
    for (;;) {
        if (shared.stop || (shared.settings.interrupted != nullptr && shared.settings.interrupted(nullptr) != 0)) break;
        const std::size_t index = shared.next++;
        if (index >= shared.files.size()) break;
        StoredFile& result = shared.results[index];
        if (shared.settings.compress && compressor == nullptr) {
            result.failure = "out of memory";
        } else {
            try {
                storeOne(shared.files[index], compressor, shared.settings, result);
            } catch (const std::bad_alloc&) {
                result.bytes = {};
                result.failure = "out of memory";
            }
        }
        if (!result.failure.empty()) shared.stop = true;
    }
    pt_compressor_free(compressor);
    const std::lock_guard lock(shared.mutex);
    --shared.running;
    shared.finished.notify_all();
}

}  // namespace

std::vector<StoredFile> storeFiles(const std::vector<FileToPack>& files, const StoreSettings& settings,
                                   void (*tick)(void*), void* tickUser) {
    std::vector<StoredFile> results(files.size());
    Shared shared(files, settings, results);
    const unsigned workers = static_cast<unsigned>(std::clamp<std::size_t>(files.size(), 1, settings.threads));
    // Threads no worker uses go to the compressors: one large file still
    // gets every core.
    const unsigned compressorThreads = std::max(1u, settings.threads / workers);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    {
        const std::lock_guard lock(shared.mutex);
        shared.running = workers;
    }
    for (unsigned i = 0; i < workers; ++i) {
        try {
            threads.emplace_back(work, std::ref(shared), compressorThreads);
        } catch (const std::system_error&) {
            // Fewer threads do the same work.
            const std::lock_guard lock(shared.mutex);
            shared.running -= workers - i;
            break;
        }
    }
    if (threads.empty()) {
        shared.running = 1;
        work(shared, compressorThreads);
    }
    {
        std::unique_lock lock(shared.mutex);
        while (shared.running > 0) {
            shared.finished.wait_for(lock, std::chrono::milliseconds(200));
            if (tick != nullptr && shared.running > 0) {
                lock.unlock();
                tick(tickUser);
                lock.lock();
            }
        }
    }
    for (std::thread& thread : threads) thread.join();
    return results;
}

}  // namespace datpack
