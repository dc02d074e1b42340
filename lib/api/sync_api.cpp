// pt_sync: the archive's sync behind the C API.
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_boundary.h"
#include "append_support.h"
#include "archive_format.h"
#include "archive_paths.h"
#include "archive_sync.h"
#include "packtools/sync.h"

using namespace packtools::api;

// Holds everything a sync needs between pt_sync_begin and either pt_sync_commit or pt_sync_abort,
// each of which frees it.
struct pt_sync {
    explicit pt_sync(const pt_append_options* options) : io(options) {}

    CallbackIo io;
    std::string dataPath;
    long lockTimeoutMs = PT_WAIT_FOREVER;
    datappend::SyncSettings settings;
    std::vector<datappend::SyncItem> items;
    pt_failure_callback failure = nullptr;
    void* failureUser = nullptr;
};

namespace {

// The first version of pt_sync_settings ended with `threads`.
constexpr std::size_t FIRST_SYNC_SETTINGS_SIZE = offsetof(pt_sync_settings, threads) + sizeof(unsigned);

}  // namespace

extern "C" {

pt_status pt_sync_begin(const char* data_path, const pt_append_options* options, const pt_sync_settings* settings,
                        pt_sync** sync, pt_error* error) {
    if (sync != nullptr) *sync = nullptr;
    if (data_path == nullptr || sync == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    // Defaults used when no settings are given: wait forever for the lock, container form, no
    // flags, and 0 threads, which begin turns into an automatic count.
    pt_sync_settings chosen{};
    chosen.size = sizeof chosen;
    chosen.lock_timeout_ms = PT_WAIT_FOREVER;
    chosen.form = PT_FORM_CONTAINER;
    if (settings != nullptr) {
        // A caller built against an older header passes a shorter struct:
        // the later fields keep their defaults.
        if (settings->size < FIRST_SYNC_SETTINGS_SIZE) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
        // The failure callback and its user pointer are copied only from a struct of the full
        // current size; a shorter one leaves them null.
        if (settings->size >= sizeof(pt_sync_settings)) {
            chosen.failure = settings->failure;
            chosen.failure_user = settings->failure_user;
        }
        // PT_SYNC_COMPRESS is the only flag known; any other bit refuses the call before anything
        // is allocated.
        if ((settings->flags & ~PT_SYNC_COMPRESS) != 0) return fail(error, PT_ERROR_ARGUMENT, "unknown flags");
        if (settings->form != PT_FORM_CONTAINER && settings->form != PT_FORM_BARE) {
            return fail(error, PT_ERROR_ARGUMENT, "unknown form");
        }
        chosen.lock_timeout_ms = settings->lock_timeout_ms;
        chosen.flags = settings->flags;
        chosen.form = settings->form;
        chosen.threads = settings->threads;
    }
    return guarded(error, [&] {
        auto begun = std::make_unique<pt_sync>(options);
        begun->dataPath = data_path;
        // Every negative timeout becomes -1, so only one negative value reaches limitLockWait.
        begun->lockTimeoutMs = chosen.lock_timeout_ms < 0 ? -1 : chosen.lock_timeout_ms;
        using datappend::StoredForm;
        // The form matters only with compression: with no PT_SYNC_COMPRESS flag the data is stored
        // as is even when the form is PT_FORM_BARE; with the flag, PT_FORM_BARE gives Bare and
        // PT_FORM_CONTAINER gives Container.
        begun->settings.form = (chosen.flags & PT_SYNC_COMPRESS) == 0 ? StoredForm::AsIs
                               : chosen.form == PT_FORM_BARE          ? StoredForm::Bare
                                                                      : StoredForm::Container;
        // Zero threads asks for the hardware's count, raised to at least 1 because
        // hardware_concurrency may report 0.
        begun->settings.threads =
            chosen.threads != 0 ? chosen.threads : std::max(1u, std::thread::hardware_concurrency());
        begun->failure = chosen.failure;
        begun->failureUser = chosen.failure_user;
        *sync = begun.release();
        return succeed(error);
    });
}

// A null name takes the entry name derived from the path; items are kept in the order they were
// added.
pt_status pt_sync_add_file(pt_sync* sync, const char* path, const char* name, pt_error* error) {
    if (sync == nullptr || path == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    return guarded(error, [&] {
        datappend::SyncItem item;
        item.path = path;
        item.name = name != nullptr ? std::string(name) : std::string(datappend::entryNameFor(path));
        sync->items.push_back(std::move(item));
        return succeed(error);
    });
}

// The bytes are copied into the item here, so the caller's buffer is no longer needed once this
// returns.
pt_status pt_sync_add_buffer(pt_sync* sync, const char* name, const void* data, size_t size, pt_error* error) {
    if (sync == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    if (const pt_status checked = checkBuffer(name, data, size, error); checked != PT_OK) return checked;
    return guarded(error, [&] {
        datappend::SyncItem item;
        item.name = name;
        item.fromBuffer = true;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        item.bytes.assign(bytes, bytes + size);
        sync->items.push_back(std::move(item));
        return succeed(error);
    });
}

// The handle is released by this call on every outcome once it is non-null, so it must not be used
// or aborted afterwards.
pt_status pt_sync_commit(pt_sync* sync, pt_sync_report* report, pt_error* error) {
    // The report is zeroed first and filled only when the sync succeeds.
    if (report != nullptr) *report = {};
    if (sync == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    const std::unique_ptr<pt_sync> ending(sync);
    return guarded(error, [&] {
        sync->io.limitLockWait(sync->lockTimeoutMs);
        std::vector<datappend::AppendNotice> notices;
        const datappend::SyncResult outcome =
            datappend::syncArchive(sync->dataPath, sync->items, sync->settings, sync->io, notices);
        // Notices are passed on through the I/O callbacks before the status is worked out, so they
        // arrive even when the sync fails.
        tell(sync->io, notices, 0, sync->dataPath, {});
        std::string whole;
        // The full failure text is built only when a failure callback was set, and the callback
        // receives it only when the status is not PT_OK.
        const pt_status status = resultOf(outcome.result, error, sync->failure != nullptr ? &whole : nullptr);
        if (status != PT_OK && sync->failure != nullptr) sync->failure(sync->failureUser, whole.c_str());
        if (status == PT_OK && report != nullptr) {
            report->up_to_date = outcome.upToDate ? 1 : 0;
            report->reused = outcome.reused;
            report->items = sync->items.size();
        }
        return status;
    });
}

// Discards a sync that was never committed; nothing is written to the archive.
void pt_sync_abort(pt_sync* sync) { delete sync; }

}  // extern "C"
