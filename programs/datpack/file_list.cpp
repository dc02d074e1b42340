#include "file_list.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "error_text.h"
#include "list_file.h"
#include "list_text.h"
#include "packtools/archive.h"
#include "utf8_text.h"

namespace datpack {

namespace {

// A list's own bytes, however long: a list is read whole before its first
// path is taken, as its encoding is told by its first bytes.
bool readAll(std::FILE* stream, std::string& bytes) {
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) bytes.append(chunk, got);
    return std::ferror(stream) == 0;
}

// Adds the paths of a list's bytes (see list_text.h for its encodings). A
// path ends at a line ending, or with `nullSeparated` at a NUL byte. In a
// list of lines a NUL byte is refused: the path it holds would be cut there
// when the file is opened but not when its name is taken, so another file's
// bytes would go in under that name. A path that is not UTF-8 is refused
// too, by its line number. On failure returns false and sets `problem`
// (`where` names the list in it).
bool addPaths(std::string_view bytes, bool nullSeparated, const std::string& where, std::vector<FileToPack>& files,
              std::string& problem) {
    const ListText list = decodeList(bytes);
    const auto refuse = [&](std::size_t lineNumber, std::string_view what) {
        problem = where + ": line " + std::to_string(lineNumber) + " ";
        problem += what;
        return false;
    };
    const std::string encodings = "(a list is UTF-8, or UTF-16 that starts with its byte-order mark)";
    const char end = nullSeparated ? '\0' : '\n';
    std::string_view text = list.text;
    std::size_t lineNumber = 1;
    for (;;) {
        const std::size_t stop = text.find(end);
        std::string_view path = text.substr(0, stop);
        if (stop == std::string_view::npos && list.broken) {
            return refuse(lineNumber, "is not UTF-16 text " + encodings);
        }
        if (!nullSeparated && !path.empty() && path.back() == '\r') path.remove_suffix(1);
        if (path.find('\0') != std::string_view::npos) {
            return refuse(lineNumber, "holds a NUL byte (for a list of paths that end with NUL bytes, give --null)");
        }
        if (!programs::isUtf8(path)) return refuse(lineNumber, "is not UTF-8 text " + encodings);
        if (!path.empty()) files.push_back({std::string(path), entryNameOf(path)});
        if (stop == std::string_view::npos) return true;
        text.remove_prefix(stop + 1);
        ++lineNumber;
    }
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
        std::string bytes;
        if (list == "-") {
            if (!readAll(stdin, bytes)) {
                problem = "cannot read the list from standard input: " + programs::errorText(errno);
                return false;
            }
            if (!addPaths(bytes, options.nullSeparated, "the list on standard input", files, problem)) return false;
            continue;
        }
        std::FILE* const stream = openList(list);
        if (stream == nullptr) {
            problem = list + ": cannot open the list: " + programs::errorText(errno);
            return false;
        }
        const bool read = readAll(stream, bytes);
        const int readError = errno;
        std::fclose(stream);
        if (!read) {
            problem = list + ": cannot read the list: " + programs::errorText(readError);
            return false;
        }
        if (!addPaths(bytes, options.nullSeparated, list, files, problem)) return false;
    }
    return true;
}

}  // namespace datpack
