// pt_batch and the single appends: the archive's append steps behind the C
// API, with the caller's interrupt check in place of the program's signals.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "api_boundary.h"
#include "append.h"
#include "append_support.h"
#include "archive_format.h"
#include "archive_io.h"
#include "archive_paths.h"
#include "archive_reader.h"
#include "compressed_items.h"
#include "item_source.h"
#include "packtools/append.h"


using namespace packtools::api;

namespace {

// The first version of pt_batch_settings: size, lock_timeout_ms, flags.
constexpr std::size_t FIRST_SETTINGS_SIZE = offsetof(pt_batch_settings, flags) + sizeof(unsigned);
constexpr unsigned KNOWN_FLAGS = PT_BATCH_SHARE_DIRECTORY | PT_BATCH_COMPRESS | PT_BATCH_STRICT_FILES;

// Existing entry `index` of the batch's locked directory file.
pt_status batchEntry(const datappend::AppendBatch& batch, size_t index, datappend::StoredEntry& entry,
                     pt_error* error) {
    const datappend::ArchiveFile* const directory = batch.directoryFile();
    if (directory == nullptr) return fail(error, PT_ERROR_ARGUMENT, "the batch is not open");
    std::uint64_t length = 0;
    if (const int failure = directory->measure(length); failure != 0) {
        return fail(error, PT_ERROR_IO, "cannot measure the directory file: " + datappend::describeError(failure));
    }
    if (std::uint64_t{index} >= datappend::countEntries(length)) {
        return fail(error, PT_ERROR_ARGUMENT, "no entry has that index");
    }
    std::array<std::uint8_t, datappend::DIR_ENTRY_SIZE> bytes{};
    const int failure =
        directory->readExactAt(datappend::HEADER_SIZE + std::uint64_t{index} * datappend::DIR_ENTRY_SIZE, bytes);
    if (failure != 0) {
        return fail(error, PT_ERROR_IO, "reading the directory file failed: " + datappend::describeError(failure));
    }
    entry = datappend::parseEntry(bytes);
    return succeed(error);
}

// Whether existing entry `stored`'s bytes lie among the stored files of
// the batch's data file: after the header and the slot table, and inside
// the file. PT_OK with `inside` set, or PT_ERROR_IO when the data file
// cannot be measured.
pt_status storedBytesInDataFile(const datappend::AppendBatch& batch, const datappend::StoredEntry& stored,
                                bool& inside, pt_error* error) {
    std::uint64_t length = 0;
    if (const int failure = batch.dataFile()->measure(length); failure != 0) {
        return fail(error, PT_ERROR_IO, "cannot measure the data file: " + datappend::describeError(failure));
    }
    inside = stored.size == 0 || (stored.dataOffset >= datappend::SLOT_TABLE_END &&
                                  std::uint64_t{stored.dataOffset} + stored.size <= length);
    return PT_OK;
}

}  // namespace

struct pt_batch {
    explicit pt_batch(const pt_append_options* options) : io(options), batch(io) {}

    CallbackIo io;
    datappend::AppendBatch batch;
    std::string dataPath;
    // Each item's path or name, for the notices.
    std::vector<std::string> itemPaths;
    // Told the whole message of a failing begin or commit.
    pt_failure_callback failure = nullptr;
    void* failureUser = nullptr;
    // How the items are stored, for comparing a file with an entry.
    datappend::StoredForm form = datappend::StoredForm::AsIs;
};

extern "C" {

pt_status pt_batch_begin(const char* data_path, const pt_append_options* options, pt_batch** batch,
                         pt_error* error) {
    return pt_batch_begin_with(data_path, options, nullptr, batch, error);
}

pt_status pt_batch_begin_with(const char* data_path, const pt_append_options* options,
                              const pt_batch_settings* settings, pt_batch** batch, pt_error* error) {
    if (batch != nullptr) *batch = nullptr;
    if (data_path == nullptr || batch == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    // A caller built against an older header passes a shorter struct: the
    // fields it has are read, the later ones keep their defaults. Later
    // versions are longer still; their extra fields are not read here.
    pt_batch_settings chosen{};
    chosen.size = sizeof chosen;
    chosen.lock_timeout_ms = PT_WAIT_FOREVER;
    chosen.form = PT_FORM_CONTAINER;
    if (settings != nullptr) {
        if (settings->size < FIRST_SETTINGS_SIZE) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
        chosen.lock_timeout_ms = settings->lock_timeout_ms;
        if ((settings->flags & ~KNOWN_FLAGS) != 0) return fail(error, PT_ERROR_ARGUMENT, "unknown flags");
        chosen.flags = settings->flags;
        // Each later field is read when the caller's struct reaches it.
        const auto reaches = [&](std::size_t offset, std::size_t size) { return settings->size >= offset + size; };
        if ((settings->flags & ~PT_BATCH_SHARE_DIRECTORY) != 0 &&
            !reaches(offsetof(pt_batch_settings, form), sizeof(pt_form))) {
            return fail(error, PT_ERROR_ARGUMENT, "unknown flags");
        }
        if (reaches(offsetof(pt_batch_settings, form), sizeof(pt_form))) {
            if (settings->form != PT_FORM_CONTAINER && settings->form != PT_FORM_BARE &&
                (settings->flags & PT_BATCH_COMPRESS) != 0) {
                return fail(error, PT_ERROR_ARGUMENT, "unknown form");
            }
            chosen.form = settings->form;
        }
        if (reaches(offsetof(pt_batch_settings, threads), sizeof(unsigned))) chosen.threads = settings->threads;
        if (reaches(offsetof(pt_batch_settings, progress_user), sizeof(void*))) {
            chosen.progress = settings->progress;
            chosen.progress_user = settings->progress_user;
        }
        if (reaches(offsetof(pt_batch_settings, failure_user), sizeof(void*))) {
            chosen.failure = settings->failure;
            chosen.failure_user = settings->failure_user;
        }
    }
    return guarded(error, [&] {
        auto begun = std::make_unique<pt_batch>(options);
        begun->dataPath = data_path;
        begun->io.limitLockWait(chosen.lock_timeout_ms < 0 ? -1 : chosen.lock_timeout_ms);
        datappend::BatchStorage storage;
        if ((chosen.flags & PT_BATCH_COMPRESS) != 0) {
            begun->form = chosen.form == PT_FORM_BARE ? datappend::StoredForm::Bare : datappend::StoredForm::Container;
            storage.compressor = datappend::makeItemCompressor(
                begun->form, chosen.threads != 0 ? chosen.threads : std::max(1u, std::thread::hardware_concurrency()));
        }
        storage.strictFiles = (chosen.flags & PT_BATCH_STRICT_FILES) != 0;
        if (chosen.progress != nullptr) {
            storage.progress = [callback = chosen.progress, user = chosen.progress_user](std::uint64_t done,
                                                                                      std::uint64_t total) {
                callback(user, done, total);
            };
        }
        begun->batch.setStorage(std::move(storage));
        const datappend::AppendResult result =
            begun->batch.begin(begun->dataPath, (chosen.flags & PT_BATCH_SHARE_DIRECTORY) != 0);
        tell(begun->io, begun->batch.notices(), 0, begun->dataPath, begun->itemPaths);
        std::string whole;
        const pt_status status = resultOf(result, error, chosen.failure != nullptr ? &whole : nullptr);
        if (status != PT_OK && chosen.failure != nullptr) chosen.failure(chosen.failure_user, whole.c_str());
        begun->failure = chosen.failure;
        begun->failureUser = chosen.failure_user;
        if (status == PT_OK) *batch = begun.release();
        return status;
    });
}

pt_status pt_batch_add_file(pt_batch* batch, const char* path, pt_error* error) {
    if (batch == nullptr || path == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    return guarded(error, [&] {
        batch->itemPaths.emplace_back(path);
        try {
            batch->batch.addFile(path);
        } catch (...) {
            batch->itemPaths.pop_back();
            throw;
        }
        return succeed(error);
    });
}

pt_status pt_batch_add_file_named(pt_batch* batch, const char* path, const char* name, pt_error* error) {
    if (batch == nullptr || path == nullptr || name == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    return guarded(error, [&] {
        batch->itemPaths.emplace_back(path);
        try {
            batch->batch.addFile(path, name);
        } catch (...) {
            batch->itemPaths.pop_back();
            throw;
        }
        return succeed(error);
    });
}

pt_status pt_batch_add_buffer(pt_batch* batch, const char* name, const void* data, size_t size, pt_error* error) {
    if (batch == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    if (const pt_status checked = checkBuffer(name, data, size, error); checked != PT_OK) return checked;
    return guarded(error, [&] {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::vector<std::uint8_t> copy(bytes, bytes + size);
        batch->itemPaths.emplace_back(name);
        try {
            batch->batch.addBuffer(name, std::move(copy));
        } catch (...) {
            batch->itemPaths.pop_back();
            throw;
        }
        return succeed(error);
    });
}

pt_status pt_batch_commit(pt_batch* batch, pt_error* error) {
    if (batch == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    const std::unique_ptr<pt_batch> ending(batch);
    return guarded(error, [&] {
        // No item: what no run of datappend would change.
        if (batch->batch.items() == 0) {
            batch->batch.abort();
            return succeed(error);
        }
        const std::size_t told = batch->batch.notices().size();
        const datappend::AppendResult result = batch->batch.commit();
        // The commit puts its notices in datappend's order after the ones
        // begin already told.
        tell(batch->io, batch->batch.notices(), told, batch->dataPath, batch->itemPaths);
        std::string whole;
        const pt_status status = resultOf(result, error, batch->failure != nullptr ? &whole : nullptr);
        if (status != PT_OK && batch->failure != nullptr) batch->failure(batch->failureUser, whole.c_str());
        return status;
    });
}

void pt_batch_abort(pt_batch* batch) { delete batch; }

pt_status pt_directory_path_for(const char* data_path, char* output, size_t output_capacity, size_t* length) {
    if (length != nullptr) *length = 0;
    if (data_path == nullptr || length == nullptr || (output == nullptr && output_capacity != 0)) {
        return PT_ERROR_ARGUMENT;
    }
    return guarded(nullptr, [&] {
        const std::string directory = datappend::directoryPathFor(data_path);
        if (directory == data_path) return PT_ERROR_REFUSED;
        *length = directory.size();
        if (directory.size() >= output_capacity) return PT_ERROR_OUTPUT_TOO_SMALL;
        std::memcpy(output, directory.c_str(), directory.size() + 1);
        return PT_OK;
    });
}

pt_status pt_batch_entry_count(const pt_batch* batch, size_t* count, pt_error* error) {
    if (count != nullptr) *count = 0;
    if (batch == nullptr || count == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    const datappend::ArchiveFile* const directory = batch->batch.directoryFile();
    if (directory == nullptr) return fail(error, PT_ERROR_ARGUMENT, "the batch is not open");
    std::uint64_t length = 0;
    if (const int failure = directory->measure(length); failure != 0) {
        return fail(error, PT_ERROR_IO, "cannot measure the directory file: " + datappend::describeError(failure));
    }
    *count = datappend::countEntries(length);
    return succeed(error);
}

pt_status pt_batch_entry(const pt_batch* batch, size_t index, pt_entry* entry, pt_error* error) {
    if (batch == nullptr || entry == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    return guarded(error, [&] {
        datappend::StoredEntry stored;
        const pt_status status = batchEntry(batch->batch, index, stored, error);
        if (status != PT_OK) return status;
        std::memcpy(entry->name, stored.nameField.data(), PT_ENTRY_NAME_SIZE);
        entry->size = stored.size;
        entry->data_offset = stored.dataOffset;
        return PT_OK;
    });
}

pt_status pt_batch_read_entry(const pt_batch* batch, size_t index, void* output, size_t output_capacity,
                              size_t* written, pt_error* error) {
    if (written != nullptr) *written = 0;
    if (batch == nullptr || written == nullptr || (output == nullptr && output_capacity != 0)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        datappend::StoredEntry stored;
        const pt_status status = batchEntry(batch->batch, index, stored, error);
        if (status != PT_OK) return status;
        // Bytes outside the stored files are a damaged entry's, not bytes
        // to hand out as the file's.
        bool inside = false;
        if (const pt_status measured = storedBytesInDataFile(batch->batch, stored, inside, error); measured != PT_OK) {
            return measured;
        }
        if (!inside) return fail(error, PT_ERROR_DATA, "the entry's bytes lie outside the data file's stored files");
        const datappend::ArchiveFile* const data = batch->batch.dataFile();
        if (stored.size > output_capacity) {
            return fail(error, PT_ERROR_OUTPUT_TOO_SMALL, "the stored bytes do not fit the output buffer");
        }
        const std::span<std::uint8_t> into(static_cast<std::uint8_t*>(output), stored.size);
        if (const int failure = data->readExactAt(stored.dataOffset, into); failure != 0) {
            return fail(error, PT_ERROR_IO, "reading the data file failed: " + datappend::describeError(failure));
        }
        *written = stored.size;
        return succeed(error);
    });
}

pt_status pt_batch_entry_holds_file(const pt_batch* batch, size_t index, const char* path, int* holds,
                                    pt_error* error) {
    if (holds != nullptr) *holds = 0;
    if (batch == nullptr || path == nullptr || holds == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    if (!batch->batch.open()) return fail(error, PT_ERROR_ARGUMENT, "the batch is not open");
    return guarded(error, [&] {
        datappend::StoredEntry stored;
        const pt_status status = batchEntry(batch->batch, index, stored, error);
        if (status != PT_OK) return status;
        // Bytes outside the stored files are no file's.
        bool inside = false;
        if (const pt_status measured = storedBytesInDataFile(batch->batch, stored, inside, error); measured != PT_OK) {
            return measured;
        }
        if (!inside) return succeed(error);
        bool changed = false;
        std::string failure;
        datappend::ArchiveIo io;
        const std::string file = path;
        const bool same = datappend::storedBytesMatch(io, *batch->batch.dataFile(), stored.dataOffset, stored.size, batch->form, &file,
                                                      nullptr, changed, failure);
        if (!failure.empty()) return fail(error, PT_ERROR_REFUSED, file + ": " + failure);
        if (changed) return fail(error, PT_ERROR_REFUSED, file + ": the file changed while it was being compared");
        *holds = same ? 1 : 0;
        return succeed(error);
    });
}

pt_status pt_append_file(const char* data_path, const char* file_path, const pt_append_options* options,
                         pt_error* error) {
    return pt_append_file_whole_message(data_path, file_path, options, nullptr, nullptr, error);
}

pt_status pt_append_file_whole_message(const char* data_path, const char* file_path,
                                       const pt_append_options* options, pt_failure_callback failure,
                                       void* failure_user, pt_error* error) {
    pt_error local{};
    pt_error* const into = error != nullptr ? error : &local;
    std::string whole;
    pt_status status = PT_ERROR_ARGUMENT;
    if (data_path == nullptr || file_path == nullptr) {
        status = fail(into, PT_ERROR_ARGUMENT, "invalid argument");
    } else {
        status = guarded(into, [&] {
            // datappend's own run: the file is opened where datappend opens it.
            CallbackIo io(options);
            std::vector<datappend::AppendNotice> notices;
            const datappend::AppendResult result = datappend::appendFile(data_path, file_path, io, notices);
            tell(io, notices, 0, data_path, {file_path});
            return resultOf(result, into, failure != nullptr ? &whole : nullptr);
        });
    }
    // A failure inside guarded (memory ran short) leaves only the short
    // message, which is then the whole one.
    if (status != PT_OK && failure != nullptr) failure(failure_user, whole.empty() ? into->message : whole.c_str());
    return status;
}

pt_status pt_append_buffer(const char* data_path, const char* name, const void* data, size_t size,
                           const pt_append_options* options, pt_error* error) {
    pt_batch* batch = nullptr;
    pt_status status = pt_batch_begin(data_path, options, &batch, error);
    if (status == PT_OK) status = pt_batch_add_buffer(batch, name, data, size, error);
    if (status != PT_OK) {
        pt_batch_abort(batch);
        return status;
    }
    return pt_batch_commit(batch, error);
}

}  // extern "C"
