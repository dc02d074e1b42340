#include "sharing_data_files.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "archive_format.h"
#include "archive_paths.h"
#include "host_paths.h"
#include "system_errors.h"

namespace datappend {

namespace {

// The folder part of a path as it was typed, with its last slash ("" when
// there is none), so that a name found in the folder reads as the user's
// path would.
std::string folderPrefixOf(const std::string& path) {
    return path.substr(0, packtools::platform::lastComponentStart(path));
}

// Whether the file at path may be a data file other than `data` and
// `directory`: a regular file (opened without waiting, so a pipe never
// blocks) that starts with DATA_MAGIC, or one that this user may not read,
// which may be one as well.
bool isOtherDataFile(ArchiveIo& io, const std::string& path, const FileStatus& data, const FileStatus& directory) {
    FileStatus status;
    const auto regularAndOther = [&] {
        return status.kind == FileKind::REGULAR && status.identity != data.identity &&
               status.identity != directory.identity;
    };
    ArchiveFile file(io);
    const OpenFlags flags = OpenFlags::READ_ONLY | OpenFlags::NO_WAIT | OpenFlags::NO_TERMINAL;
    if (const int error = file.open(path, flags); error != 0) {
        const bool refused = error == EACCES || error == packtools::platform::FILE_IN_USE;
        return refused && io.pathStatus(path.c_str(), &status) == 0 && regularAndOther();
    }
    if (file.status(status) != 0 || !regularAndOther()) return false;
    std::array<std::uint8_t, DATA_MAGIC.size()> magic{};
    return file.readExactAt(0, magic) == 0 && magic == DATA_MAGIC;
}

}  // namespace

SharingDataFiles findSharingDataFiles(const ArchiveFile& data, const ArchiveFile& directory,
                                      const std::string& dataPath, const std::string& directoryPath) {
    SharingDataFiles found;
    FileStatus dataStatus;
    FileStatus directoryStatus;
    if (data.status(dataStatus) != 0 || directory.status(directoryStatus) != 0) return found;
    const std::string prefix = folderPrefixOf(dataPath);
    const std::string dataName = dataPath.substr(prefix.size());
    static_cast<void>(packtools::platform::forEachNameIn(folderOf(dataPath), [&](const char* name) {
        const std::string path = prefix + name;
        if (directoryPathFor(path) != directoryPath || path == directoryPath) return;
        FileStatus named;
        if (name != dataName && data.io().pathStatus(path.c_str(), &named) == 0 &&
            named.identity == dataStatus.identity && found.sameFileNames.size() < SHARING_NAMES_KEPT) {
            found.sameFileNames.push_back(path);
            return;
        }
        if (!isOtherDataFile(data.io(), path, dataStatus, directoryStatus)) return;
        ++found.count;
        auto& names = found.names;
        names.insert(std::upper_bound(names.begin(), names.end(), path), path);
        if (names.size() > SHARING_NAMES_KEPT) names.pop_back();
    }));
    return found;
}

std::string sharingDataFilesText(const SharingDataFiles& sharing) {
    std::string text;
    for (const std::string& name : sharing.names) text += (text.empty() ? "" : ", ") + name;
    if (sharing.count > sharing.names.size()) {
        text += " and " + std::to_string(sharing.count - sharing.names.size()) + " more";
    }
    return text;
}

}  // namespace datappend
