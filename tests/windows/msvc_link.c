/* A program linked as an MSVC user links it: compiled by clang for the
   x86_64-pc-windows-msvc target and linked by lld-link against packtools.lib
   alone (scripts/test-windows.sh). There are no MSVC headers or C runtime
   here, so it has an entry point of its own, includes only
   packtools/version.h (which needs no C runtime header) and declares the
   four kernel32 functions it calls; their import library is made from a
   .def file too.

   It prints the version packtools.dll answers and the process's ANSI code
   page, which the application manifest linked in asks to be UTF-8 (65001):
   "1.3.0 65001". */
#include "packtools/version.h"

typedef void* HANDLE;
__declspec(dllimport) HANDLE GetStdHandle(unsigned long which);
__declspec(dllimport) int WriteFile(HANDLE file, const void* bytes, unsigned long count,
                                    unsigned long* written, void* overlapped);
__declspec(dllimport) unsigned GetACP(void);
__declspec(dllimport) __declspec(noreturn) void ExitProcess(unsigned status);

static int put(HANDLE out, const char* text) {
  unsigned long length = 0, written = 0;
  while (text[length] != '\0') ++length;
  return WriteFile(out, text, length, &written, 0) && written == length;
}

void start(void) {
  HANDLE out = GetStdHandle((unsigned long)-11); /* STD_OUTPUT_HANDLE */
  char digits[12];
  char* digit = digits + sizeof digits;
  unsigned code_page = GetACP();
  *--digit = '\0';
  *--digit = '\n';
  do *--digit = (char)('0' + code_page % 10); while ((code_page /= 10) != 0);
  const int ok = put(out, pt_version()) && put(out, " ") && put(out, digit);
  ExitProcess(ok && pt_version_number() == PT_VERSION_NUMBER ? 0 : 1);
}
