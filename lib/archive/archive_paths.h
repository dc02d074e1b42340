// The two names an append derives from its command line: the directory
// file's path (from the data file's path) and the entry name (from the path
// of the file to add).
//
// Entry names follow the archive's own path rule, not the host's: only the
// backslash separates components, so a forward slash or a colon is an
// ordinary character of a name. For the directory file's path the forward
// slash separates components as well, so that the directory file lies in
// the data file's folder.
#pragma once

#include <string>
#include <string_view>

namespace datappend {

// The data path up to its extension, followed by the lower-case ".dir". The
// extension starts at the leftmost dot of the last component (after the last
// backslash or forward slash), leaving out the
// component's first character (so ".hidden" has none, ".a.b" has ".b"). With
// no such dot the whole data path is followed by ".dir".
std::string directoryPathFor(std::string_view dataPath);

// The text after the last backslash of the added path, or the whole path when
// it holds none; empty when the path ends with a backslash. Not truncated:
// the directory entry keeps only its first ENTRY_NAME_SIZE bytes.
std::string_view entryNameFor(std::string_view addedPath);

}  // namespace datappend
