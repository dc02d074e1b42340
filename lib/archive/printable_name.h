// Stored names and paths as one line of plain text.
//
// An entry name is any 12 bytes: it may hold a tab, a line ending, a byte of
// some old code page or an escape sequence for the terminal. Printed as it
// is, it would break the line-per-entry output or act on the terminal, so
// every byte outside the printable ASCII range 0x20..0x7E is shown as \xNN.
// The backslash itself is shown as \x5C, so that the text stays unambiguous:
// "\x41" always stands for one byte 0x41, never for four characters.
#pragma once

#include <string>
#include <string_view>

namespace datappend {

std::string printableName(std::string_view bytes);

}  // namespace datappend
