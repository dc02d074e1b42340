// The terminal on POSIX systems (see console.h).
#include "console.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <string>

namespace programs {

ProgressConsole progressConsole() {
    return isatty(STDERR_FILENO) == 1 ? ProgressConsole::ESCAPES : ProgressConsole::NONE;
}

void writeToConsole(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The user's locale is looked at and put back at once: the programs run in
// the "C" locale otherwise, where nothing they print depends on it.
bool showsUtf8Text() {
    const char* const current = std::setlocale(LC_CTYPE, nullptr);
    const std::string previous = current != nullptr ? current : "C";
    if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::setlocale(LC_CTYPE, previous.c_str());
    return utf8;
}

}  // namespace programs
