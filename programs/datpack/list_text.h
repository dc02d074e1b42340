// The encodings a list of paths (-T) may come in, turned into the UTF-8 in
// which the programs take every path, on every system alike, so that one
// list serves Linux and Windows:
//   - UTF-8, with or without a byte-order mark (EF BB BF; Notepad writes
//     one), which is left out;
//   - UTF-16, little- or big-endian, with its byte-order mark (FF FE or
//     FE FF; PowerShell's ">" and Notepad's "Unicode" write it), converted.
// Anything else must be UTF-8 all the same: a list in a legacy code page
// (cmd.exe's "dir /b > list.txt" writes the console's OEM one) cannot be
// read as names without guessing, so the path that is not UTF-8 is refused
// by its line number instead of a wrong file being named.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace datpack {

struct ListText {
    std::string text;     // the list in UTF-8, without a byte-order mark
    // The UTF-16 holds no character at some point (a lone surrogate, an odd
    // byte at the end): `text` ends there, and the path it ends in may be
    // cut short.
    bool broken = false;
};

// The list's bytes as UTF-8 text.
ListText decodeList(std::string_view bytes);

}  // namespace datpack
