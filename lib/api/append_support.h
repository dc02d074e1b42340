// What the append calls of the C API share: file access that asks the
// caller's interrupt check and tells the caller's notice callback, and the
// turning of an append's result into a status and a message.
#pragma once

#include <chrono>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "api_boundary.h"
#include "append.h"
#include "archive_io.h"
#include "packtools/append.h"

namespace packtools::api {

// File access as the programs have it, except that the safe points ask the
// caller's check instead of a signal handler of the library's own.
class CallbackIo : public datappend::ArchiveIo {
public:
    explicit CallbackIo(const pt_append_options* options) {
        if (options != nullptr) options_ = *options;
    }
    int pendingInterrupt() override {
        if (options_.interrupted == nullptr) return 0;
        // The wait or read that asks reads errno afterwards (EINTR), and the
        // caller's check may change it: a check that set it to 0 would make
        // an interrupted wait for a lock look like a lock taken.
        const int interruptedBy = errno;
        const int stopSignal = options_.interrupted(options_.interrupted_user);
        errno = interruptedBy;
        return stopSignal;
    }
    const pt_append_options& options() const { return options_; }

    // The locks of a batch are waited for at most this long, all together.
    void limitLockWait(long timeoutMs) {
        timeoutMs_ = timeoutMs;
        start_ = std::chrono::steady_clock::now();
    }
    long lockTimeoutMs() override {
        if (timeoutMs_ < 0) return -1;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
        return waited >= timeoutMs_ ? 0 : timeoutMs_ - static_cast<long>(waited);
    }
    // Told once a run: the second lock's wait is the same wait to the user.
    void waitingForLock(const std::string& path) override {
        if (toldWaiting_ || options_.notice == nullptr) return;
        toldWaiting_ = true;
        const std::string text = path + ": the archive is in use by another program; waiting for it to finish";
        options_.notice(options_.notice_user, PT_NOTICE_WAITING, 0, path.c_str(), text.c_str());
    }

private:
    pt_append_options options_{};
    long timeoutMs_ = -1;
    std::chrono::steady_clock::time_point start_{};
    bool toldWaiting_ = false;
};

// The arguments of a buffer to add: a name, bytes (or none), and less than
// 4 GiB of them. PT_OK, PT_ERROR_ARGUMENT or PT_ERROR_TOO_LARGE.
pt_status checkBuffer(const char* name, const void* data, size_t size, pt_error* error);

// Tells the notices from `first` on to the caller, one line at a time.
void tell(const CallbackIo& io, const std::vector<datappend::AppendNotice>& notices, std::size_t first,
          const std::string& dataPath, const std::vector<std::string>& itemPaths);

// The status and message of a run that ended; the message also whole into
// `whole`, when given.
pt_status resultOf(const datappend::AppendResult& result, pt_error* error, std::string* whole = nullptr);

}  // namespace packtools::api
