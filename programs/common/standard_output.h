// Standard output as a program's last step: what it printed must reach its
// reader. When it cannot (a full disk, /dev/full, a pipe nobody reads) the
// program says so on standard error with the system's reason.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace packtools {

// Writes what is buffered for standard output. Returns nothing when every
// byte printed so far was written, else the reason as a phrase for
// "PROGRAM: standard output: REASON", such as "write failed: No space left
// on device". A failed write discards the buffer, so the flush at the end
// fails again with the same reason whenever the program printed anything
// after the first failure; when it printed nothing after it, the reason is
// gone and only the failure is told.
inline std::optional<std::string> flushStandardOutput() {
    errno = 0;
    if (std::fflush(stdout) != 0) {
        return std::string("write failed") + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
    }
    if (std::ferror(stdout)) return std::string("write failed");
    return std::nullopt;
}

// flushStandardOutput, and on failure the line "PROGRAM: standard output:
// REASON" on standard error. Returns whether standard output is intact. The
// failure is told once: its error mark is cleared, so a later call reports
// only a new failure.
inline bool finishStandardOutput(const char* program) {
    const std::optional<std::string> reason = flushStandardOutput();
    if (!reason) return true;
    std::fprintf(stderr, "%s: standard output: %s\n", program, reason->c_str());
    std::clearerr(stdout);
    return false;
}

}  // namespace packtools
