// The console on Windows (see console.h).
#include "console.h"
#include "wide_text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace programs {

// GetConsoleMode succeeds on a console handle only: not on NUL, a file or a
// pipe, for all of which nothing is drawn. The escape-sequence mode is left
// on when the program ends, as it harms nothing that is written later.
ProgressConsole progressConsole() {
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        return ProgressConsole::NONE;
    }
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
        SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        return ProgressConsole::ESCAPES;
    }
    return ProgressConsole::PLAIN;
}

void writeToConsole(std::string_view text) {
    const std::wstring wide = wideText(text);
    DWORD written = 0;
    WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

bool showsUtf8Text() { return GetConsoleOutputCP() == CP_UTF8; }

}  // namespace programs
