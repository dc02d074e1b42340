#include "progress_line.h"

#include "console.h"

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

// Carriage return, then erase to the end of the line.
constexpr std::string_view ERASE = "\r\033[K";

// The columns a line of UTF-8 takes: one per character.
std::size_t columnsOf(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

ProgressLine::ProgressLine(std::string label, std::uint64_t total)
    : label_(std::move(label)), total_(total) {
    if (label_.size() > LABEL_MAX) label_ = "..." + label_.substr(label_.size() - (LABEL_MAX - 3));
    if (total >= PROGRESS_THRESHOLD) console_ = progressConsole();
    active_ = console_ != ProgressConsole::NONE;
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
    char figures[512];
    int length = 0;
    if (seconds > 0.05) {
        length = std::snprintf(figures, sizeof figures, "%s: %.1f of %.1f MiB (%u%%), %.1f MiB/s", label_.c_str(),
                               mebibytes(done), mebibytes(total_), percent, mebibytes(done) / seconds);
    } else {
        length = std::snprintf(figures, sizeof figures, "%s: %.1f of %.1f MiB (%u%%)", label_.c_str(),
                               mebibytes(done), mebibytes(total_), percent);
    }
    if (length <= 0) return;
    const std::string_view text(figures, std::min(static_cast<std::size_t>(length), sizeof figures - 1));
    std::string line;
    if (console_ == ProgressConsole::ESCAPES) {
        line.append(ERASE).append(text);
    } else {
        // Without escape sequences the new line is written over the old one,
        // and spaces cover what is left of a longer one.
        const std::size_t columns = columnsOf(text);
        line.append("\r").append(text);
        if (columns < shownColumns_) line.append(shownColumns_ - columns, ' ');
        shownColumns_ = std::max(shownColumns_, columns);
    }
    writeToConsole(line);
    shown_ = true;
}

void ProgressLine::finish() {
    if (shown_) {
        if (console_ == ProgressConsole::ESCAPES) {
            writeToConsole(ERASE);
        } else {
            std::string blank(shownColumns_ + 2, ' ');
            blank.front() = '\r';
            blank.back() = '\r';
            writeToConsole(blank);
        }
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
