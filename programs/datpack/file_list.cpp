#include "file_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "packtools/archive.h"

namespace datpack {

namespace {

// Adds the lines of an open stream; false on a read error.
bool readLines(std::FILE* stream, std::vector<FileToPack>& files) {
    std::string line;
    int c = 0;
    const auto take = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) files.push_back({line, entryNameOf(line)});
        line.clear();
    };
    while ((c = std::getc(stream)) != EOF) {
        if (c == '\n') {
            take();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    take();
    return std::ferror(stream) == 0;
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
            if (!readLines(stdin, files)) {
                problem = "cannot read the list from standard input: " + std::string(std::strerror(errno));
                return false;
            }
            continue;
        }
        std::FILE* const stream = std::fopen(list.c_str(), "rb");
        if (stream == nullptr) {
            problem = list + ": cannot open the list: " + std::strerror(errno);
            return false;
        }
        const bool read = readLines(stream, files);
        const int error = errno;
        std::fclose(stream);
        if (!read) {
            problem = list + ": cannot read the list: " + std::strerror(error);
            return false;
        }
    }
    return true;
}

}  // namespace datpack
