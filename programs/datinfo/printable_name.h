// Stored names and paths as one line of plain text, and how datinfo names
// an entry in its messages.
//
// An entry name is any 12 bytes: it may hold a tab, a line ending, a byte of
// some old code page or an escape sequence for the terminal. Printed as it
// is, it would break the line-per-entry output or act on the terminal, so
// every byte outside the printable ASCII range 0x20..0x7E is shown as \xNN.
// The backslash itself is shown as \x5C, so that the text stays unambiguous:
// "\x41" always stands for one byte 0x41, never for four characters. (The
// library's messages show names the same way.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "packtools/archive.h"

namespace datinfo {

std::string printableName(std::string_view bytes);

// How `list` shows a stored name. Where the output shows UTF-8 text as its
// characters (programs::showsUtf8Text), a name that is UTF-8 is shown as it
// is, as a person reads it, unless it holds a control character (C0, DEL or
// C1, any of which may act on the terminal) or a backslash (which would make
// a "\xNN" of another name ambiguous). Every other name, and every name
// elsewhere, is shown as printableName shows it.
std::string listedName(std::string_view bytes, bool utf8Shown);

// The stored name: the name field without its trailing spaces (the field
// does not record a length, so a name that ended in spaces loses them).
std::string storedName(const pt_entry& entry);

// "entry 3 (\"NAME\")", the way every message names an entry.
std::string describeEntry(std::uint64_t index, const pt_entry& entry);

}  // namespace datinfo
