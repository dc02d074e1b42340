#include "item_snapshot.h"

#include <cerrno>

namespace datappend {

std::string openItemFile(const std::string& path, ArchiveFile& file, ItemSnapshot& snapshot) {
    int error = file.open(path, OpenFlags::READ_ONLY | OpenFlags::NO_WAIT | OpenFlags::NO_TERMINAL);
    if (error == 0 && (error = file.status(snapshot.status)) == 0) {
        if (snapshot.status.kind == FileKind::FOLDER) error = EISDIR;
        if (snapshot.status.kind != FileKind::REGULAR && snapshot.status.kind != FileKind::FOLDER) error = EINVAL;
    }
    if (error == 0) error = file.clearNonBlocking();
    if (error == EINVAL) return "not a regular file";
    if (error != 0) return "cannot read: " + describeError(error);
    return {};
}

std::string checkItemUnchanged(ArchiveIo& io, const std::string& path, const ArchiveFile& file,
                               const ItemSnapshot& before) {
    ItemSnapshot after;
    FileStatus named;
    if (file.status(after.status) != 0 || !(after == before) || io.pathStatus(path.c_str(), &named) != 0 ||
        named.identity != before.status.identity) {
        return "the file changed while it was being stored";
    }
    return {};
}

}  // namespace datappend
