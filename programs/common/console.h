// What the programs ask of the terminal (a console on Windows) they run in:
// whether standard error is one to draw the progress line on, and how; and
// whether text in UTF-8 shows there as the characters it holds.
#pragma once

#include <string_view>

namespace programs {

enum class ProgressConsole {
    NONE,     // standard error is a file, a pipe or a device such as NUL
    ESCAPES,  // a terminal that erases a line on "\r\033[K"
    PLAIN,    // a console without escape sequences: redrawn over with spaces
};

// How the progress line can be drawn on standard error. On Windows only a
// real console counts (the C runtime's isatty holds for NUL as well), and
// its escape-sequence mode is turned on where the console has one.
ProgressConsole progressConsole();

// Writes the text to standard error as it is, with one call so that it
// never mixes with another writer's bytes halfway (on Windows as UTF-16 to
// the console, so that a name that is not ASCII shows as it is). A failed
// write only loses the progress display.
void writeToConsole(std::string_view text);

// Whether a UTF-8 name printed on standard output shows as its characters:
// on POSIX systems when the locale's character set (LC_ALL, LC_CTYPE or
// LANG) is UTF-8, on Windows when the console's output code page is UTF-8
// (65001, "chcp 65001").
bool showsUtf8Text();

}  // namespace programs
