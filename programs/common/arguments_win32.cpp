// The command line on Windows: the C runtime's split of the command line,
// never its wildcard expansion ("*.bin" stays "*.bin", as the programs' own
// rules expect), and in UTF-8 rather than the system's code page, so that
// every name that a folder can hold can be named, and a name reaches the
// library with the same bytes on every system.
#include "arguments.h"
#include "wide_text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

// The C runtime reads this before main: 0 turns its wildcard expansion off.
extern "C" {
int _dowildcard = 0;
}

namespace {

struct StartupInfo {
    int newMode;
};

}  // namespace

// The C runtime's own split of the wide command line (msvcrt.dll exports it).
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards,
                              StartupInfo* startup);

namespace programs {

char** arguments(int& argc, char** argv) {
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    StartupInfo startup{0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &startup) != 0 || wide == nullptr) return argv;
    // Kept for the life of the process, as the runtime's own argv is.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    texts.clear();
    for (int i = 0; i < count; ++i) {
        texts.push_back(utf8Text(wide[i]));
    }
    pointers.clear();
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    argc = count;
    return pointers.data();
}

}  // namespace programs
