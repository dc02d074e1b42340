#include "archive_paths.h"

namespace datappend {

namespace {

// Offset of the last component: just after the last of the separators, or 0.
std::size_t lastComponentStart(std::string_view path, std::string_view separators) {
    const std::size_t separator = path.find_last_of(separators);
    return separator == std::string_view::npos ? 0 : separator + 1;
}

}  // namespace

std::string directoryPathFor(std::string_view dataPath) {
    // Both slashes end a component here, so the directory file always lies
    // in the data file's folder: "v1.0/ARCHIVE.DAT" gives "v1.0/ARCHIVE.dir",
    // never "v1.dir" beside the folder.
    const std::size_t component = lastComponentStart(dataPath, "\\/");
    // A dot in the component's first position never starts the extension.
    const std::size_t dot = component < dataPath.size() ? dataPath.find('.', component + 1)
                                                        : std::string_view::npos;
    std::string directoryPath(dataPath.substr(0, dot));
    directoryPath += ".dir";
    return directoryPath;
}

std::string_view entryNameFor(std::string_view addedPath) {
    // Only the backslash: readers look entries up by these names.
    return addedPath.substr(lastComponentStart(addedPath, "\\"));
}

}  // namespace datappend
