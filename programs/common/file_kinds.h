// What a path names, making a folder, and what names a folder keeps: the
// questions datinfo asks the file system itself before it writes into a
// folder.
#pragma once

#include <string>
#include <string_view>

namespace programs {

enum class PathKind { MISSING, FOLDER, REGULAR, SYMBOLIC_LINK, OTHER, UNKNOWN };

// What is at the path, without following a symbolic link when `follow` is
// false; UNKNOWN (with errno set) when it cannot be told.
PathKind pathKind(const std::string& path, bool follow);

// `name` (a name without a separator) inside `folder`, joined as this
// system joins paths: with "/" on POSIX systems, with "\" on Windows,
// where "/" is no separator in a "\\?\" path. Nothing is added after a
// folder that ends in a separator.
std::string pathInFolder(const std::string& folder, const std::string& name);

// Whether this system reads `c` in a path as a folder separator: "/", and
// on Windows "\" too.
bool isPathSeparator(char c);

// Creates the folder (with the permissions a new folder gets); 0, or -1
// with errno set.
int makeFolder(const std::string& path);

// Whether a folder of this system keeps a file under `name`, a name without
// "/" or "\", as that very name. Always on POSIX systems. On Windows not a
// name that means something else there: one with a character that Windows
// refuses in names (< > : " | ? * or a control byte; a colon names a stream
// inside another file), one that ends in a dot or a space (Windows drops
// them, so the file would get another name), or a device's name such as
// CON, NUL, COM1 or LPT1, also with an extension ("NUL.txt"); nor one whose
// bytes are not UTF-8 (such as a name cut to 12 bytes inside a character),
// which has no form in Windows' UTF-16 names.
bool keepsFileName(std::string_view name);

// `name` changed into one that keepsFileName takes: those characters, the
// bytes of no well-formed character, and a dot or space at the end become
// "_", and a device's name gets "_" before it. Unchanged on POSIX systems.
std::string keptFileName(std::string name);

// The form in which this system's folders tell names apart: the bytes of
// the name on POSIX systems; on Windows, whose folders ignore case, the name
// in upper case (two names with the same key are one file there).
std::string fileNameKey(std::string_view name);

}  // namespace programs
