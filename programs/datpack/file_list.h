// The files of a run, in the order they go into the archive: every FILE of
// the command line, then every line of each LIST, and the entry name each
// one gets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace datpack {

struct FileToPack {
    std::string path;
    std::string name;  // the entry name, already cut to 12 bytes
};

// Reads the lists ("-" is standard input), in UTF-8 or UTF-16 (see
// list_text.h). A line is a path as it stands: its line ending ("\n" or
// "\r\n") is not part of it, empty lines are left out, and a line holding a
// NUL byte or bytes that are not UTF-8 is refused. With --null the paths end
// with a NUL byte instead, and only the NUL is left out: a newline or a
// carriage return belongs to the path. On failure returns false and sets
// `problem` to the line to print.
bool gatherFiles(const Options& options, std::vector<FileToPack>& files, std::string& problem);

// The text after the last '/' or '\' of the path, cut to the 12 bytes of
// the name field.
std::string entryNameOf(std::string_view path);

// The name as the field shows it, for messages: its bytes without the
// spaces that fill the field.
std::string shownName(std::string_view name);

}  // namespace datpack
