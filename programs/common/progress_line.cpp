#include "progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace programs {

namespace {

constexpr std::int64_t NANOSECONDS = 1'000'000'000;
constexpr std::int64_t REFRESH = NANOSECONDS / 4;
// The line must fit a narrow terminal: a line that wraps cannot be erased by
// returning to its start. About 40 columns go to the figures.
constexpr std::size_t LABEL_MAX = 36;

std::int64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * NANOSECONDS + now.tv_nsec;
}

double mebibytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1u << 20); }

// The line goes out with one write so that it never mixes with another
// writer's bytes halfway; a failed write only loses the progress display.
void writeToTerminal(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// Carriage return, then erase to the end of the line.
constexpr char ERASE[] = "\r\033[K";

}  // namespace

ProgressLine::ProgressLine(std::string label, std::uint64_t total)
    : label_(std::move(label)), total_(total) {
    if (label_.size() > LABEL_MAX) label_ = "..." + label_.substr(label_.size() - (LABEL_MAX - 3));
    active_ = total >= PROGRESS_THRESHOLD && isatty(STDERR_FILENO) == 1;
    if (active_) {
        start_ = monotonicNow();
        nextDraw_ = start_;
    }
}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::update(std::uint64_t done) {
    if (!active_) return;
    const std::int64_t now = monotonicNow();
    if (now < nextDraw_) return;
    nextDraw_ = now + REFRESH;
    draw(done, now);
}

void ProgressLine::draw(std::uint64_t done, std::int64_t now) {
    const double seconds = static_cast<double>(now - start_) / NANOSECONDS;
    const unsigned percent = total_ == 0 ? 100u : static_cast<unsigned>(done * 100 / total_);
    char line[512];
    int length = 0;
    if (seconds > 0.05) {
        length = std::snprintf(line, sizeof line, "%s%s: %.1f of %.1f MiB (%u%%), %.1f MiB/s", ERASE,
                               label_.c_str(), mebibytes(done), mebibytes(total_), percent,
                               mebibytes(done) / seconds);
    } else {
        length = std::snprintf(line, sizeof line, "%s%s: %.1f of %.1f MiB (%u%%)", ERASE, label_.c_str(),
                               mebibytes(done), mebibytes(total_), percent);
    }
    if (length <= 0) return;
    writeToTerminal(line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
    shown_ = true;
}

void ProgressLine::finish() {
    if (shown_) {
        writeToTerminal(ERASE, sizeof ERASE - 1);
    }
    shown_ = false;
    active_ = false;
}

}  // namespace programs

namespace programs {

void ProgressFeed::report(void* user, std::uint64_t done, std::uint64_t total) {
    ProgressFeed& feed = *static_cast<ProgressFeed*>(user);
    if (!feed.line) feed.line.emplace(feed.label, total);
    feed.line->update(done);
}

}  // namespace programs
