#include "archive_paths.h"

namespace datappend {

namespace {

// Offset of the last component: just after the last backslash, or 0.
std::size_t lastComponentStart(std::string_view path) {
    const std::size_t backslash = path.rfind('\\');
    return backslash == std::string_view::npos ? 0 : backslash + 1;
}

}  // namespace

std::string directoryPathFor(std::string_view dataPath) {
    const std::size_t component = lastComponentStart(dataPath);
    // A dot in the component's first position never starts the extension.
    const std::size_t dot = component < dataPath.size() ? dataPath.find('.', component + 1)
                                                        : std::string_view::npos;
    std::string directoryPath(dataPath.substr(0, dot));
    directoryPath += ".dir";
    return directoryPath;
}

std::string_view entryNameFor(std::string_view addedPath) {
    return addedPath.substr(lastComponentStart(addedPath));
}

}  // namespace datappend
