#include "file_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "packtools/archive.h"

namespace datpack {

namespace {

// Adds the paths of an open stream. A path ends at a line ending, or with
// `nullSeparated` at a NUL byte. In a list of lines a NUL byte is refused:
// the path it holds would be cut there when the file is opened but not when
// its name is taken, so another file's bytes would go in under that name.
// On failure returns false and sets `problem` (`where` names the list in
// it, `readFailure` says that it cannot be read).
bool readPaths(std::FILE* stream, bool nullSeparated, const std::string& where, const std::string& readFailure,
               std::vector<FileToPack>& files, std::string& problem) {
    std::string path;
    std::size_t lineNumber = 1;
    bool holdsNul = false;
    const auto take = [&] {
        if (!nullSeparated && !path.empty() && path.back() == '\r') path.pop_back();
        if (holdsNul) {
            problem = where + ": line " + std::to_string(lineNumber) +
                      " holds a NUL byte (for a list of paths that end with NUL bytes, give --null)";
            return false;
        }
        if (!path.empty()) files.push_back({path, entryNameOf(path)});
        path.clear();
        ++lineNumber;
        return true;
    };
    const int end = nullSeparated ? '\0' : '\n';
    int c = 0;
    while ((c = std::getc(stream)) != EOF) {
        if (c == end) {
            if (!take()) return false;
        } else {
            if (c == '\0') holdsNul = true;
            path.push_back(static_cast<char>(c));
        }
    }
    if (std::ferror(stream) != 0) {
        problem = readFailure + ": " + std::strerror(errno);
        return false;
    }
    return take();
}

}  // namespace

std::string entryNameOf(std::string_view path) {
    const std::size_t separator = path.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    return std::string(name.substr(0, PT_ENTRY_NAME_SIZE));
}

std::string shownName(std::string_view name) {
    const std::size_t end = name.find_last_not_of(' ');
    return std::string(name.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

bool gatherFiles(const Options& options, std::vector<FileToPack>& files, std::string& problem) {
    for (const std::string& path : options.files) files.push_back({path, entryNameOf(path)});
    for (const std::string& list : options.lists) {
        if (list == "-") {
            if (!readPaths(stdin, options.nullSeparated, "the list on standard input",
                           "cannot read the list from standard input", files, problem)) {
                return false;
            }
            continue;
        }
        std::FILE* const stream = std::fopen(list.c_str(), "rb");
        if (stream == nullptr) {
            problem = list + ": cannot open the list: " + std::strerror(errno);
            return false;
        }
        const bool read =
            readPaths(stream, options.nullSeparated, list, list + ": cannot read the list", files, problem);
        std::fclose(stream);
        if (!read) return false;
    }
    return true;
}

}  // namespace datpack
