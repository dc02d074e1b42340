// One line of progress on standard error for long runs: bytes done, percent
// and speed, redrawn in place a few times per second and erased when the run
// ends, whether it succeeded, failed or was interrupted (the program erases
// it before it ends by the signal). The library's progress callback feeds
// it (see ProgressFeed).
//
// It shows only when standard error is a terminal (on Windows a real
// console, see console.h) and the work is large (PROGRESS_THRESHOLD bytes or
// more). A console without escape sequences gets the line redrawn over
// itself and erased with spaces. When standard error is a file or a
// pipe nothing at all is written, so logs and scripts see exactly what they
// saw before; standard output is never touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console.h"

namespace programs {

// Smaller runs end before a progress line would tell anybody anything.
inline constexpr std::uint64_t PROGRESS_THRESHOLD = 32u << 20;

class ProgressLine {
public:
    // `label` starts the line, for example "unvorlex: big.vx"; `total` is the
    // amount of work in bytes (of the input).
    ProgressLine(std::string label, std::uint64_t total);
    // Erases the line if one is shown.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Reports that `done` bytes of the total are done. Cheap enough to call
    // for every block: it redraws only when REFRESH has passed.
    void update(std::uint64_t done);
    // Erases the line; later updates draw nothing.
    void finish();

private:
    void draw(std::uint64_t done, std::int64_t now);

    std::string label_;
    std::uint64_t total_;
    ProgressConsole console_ = ProgressConsole::NONE;
    bool active_ = false;
    bool shown_ = false;
    std::int64_t start_ = 0;      // monotonic nanoseconds
    std::int64_t nextDraw_ = 0;
    std::size_t shownColumns_ = 0;  // the widest line drawn, without escapes
};

// A progress line fed by the library's progress callback, which tells the
// total with the first report: the line is made then.
struct ProgressFeed {
    std::string label;
    std::optional<ProgressLine> line;

    // A pt_file_progress_callback; `user` points to a ProgressFeed.
    static void report(void* user, std::uint64_t done, std::uint64_t total);
    // Erases the line if one is shown.
    void finish() {
        if (line) line->finish();
    }
};

}  // namespace programs
