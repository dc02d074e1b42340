// Choosing the entry that `datinfo extract` writes, and the file it goes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "open_archive.h"

namespace datinfo {

// The entry whose stored name (trailing spaces trimmed) is exactly `name`.
// False with `failure` set when none is, or when several are: the archive
// allows duplicate names, and picking one silently could hand out the wrong
// file, so the caller is asked to choose one with --index.
bool selectEntryByName(const OpenArchive& archive, std::string_view name, std::uint64_t& index,
                       std::string& failure);

// The entry at position `indexText` (decimal, from 0) of the `entryCount`
// entries. False with `failure` set when the text is not a number or there
// is no such entry.
bool selectEntryByIndex(std::uint64_t entryCount, std::string_view indexText, std::uint64_t& index,
                        std::string& failure);

// Whether a stored name can be used as a file name in the current folder as
// it is: not empty, not "." or "..", and holding no "/", no "\", no ".."
// and no control byte (a 0 byte would cut the name short, a line ending
// makes a file that scripts trip over), and one the system keeps as it is
// (on Windows no device name such as NUL, and no colon, which would name a
// stream inside another file; see keepsFileName). Anything else needs an
// explicit output name, so that nothing is ever written outside the current
// folder, or anywhere but a file of that name, unless the user says so.
bool isPlainFileName(std::string_view name);

}  // namespace datinfo
