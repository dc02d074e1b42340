#include "open_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace datinfo {

namespace {

// Entries read from the directory file at a time.
constexpr std::size_t ENTRIES_PER_READ = 4096;

}  // namespace

void endOutOfMemory() {
    std::fflush(stdout);
    std::fputs("datinfo: out of memory\n", stderr);
    std::_Exit(1);
}

pt_status orOutOfMemory(pt_status status) {
    if (status == PT_ERROR_NO_MEMORY) endOutOfMemory();
    return status;
}

void OpenArchive::noteFailure(void* user, const char* text) {
    auto& archive = *static_cast<const OpenArchive*>(user);
    try {
        archive.failures_.emplace_back(text);
    } catch (const std::bad_alloc&) {
        // Not thrown through the library: told when the call returns.
        archive.outOfMemory_ = true;
    }
}

pt_status OpenArchive::result(pt_status status) const {
    if (outOfMemory_) endOutOfMemory();
    return orOutOfMemory(status);
}

bool OpenArchive::open(const std::string& dataPath) {
    return result(pt_archive_open_whole_message(dataPath.c_str(), &handle_, noteFailure, this, nullptr)) == PT_OK;
}

pt_status OpenArchive::forEachEntry(
    const std::function<bool(std::uint64_t index, const pt_entry& entry)>& visit) const {
    return walk(visit, nullptr);
}

pt_status OpenArchive::forEachEntry(
    const std::function<bool(std::uint64_t index, const pt_entry& entry, pt_entry_place place)>& visit) const {
    return walk(nullptr, &visit);
}

pt_status OpenArchive::walk(const std::function<bool(std::uint64_t, const pt_entry&)>& visit,
                            const std::function<bool(std::uint64_t, const pt_entry&, pt_entry_place)>* placed) const {
    const std::size_t count = entryCount();
    std::vector<pt_entry> chunk(std::min(count, ENTRIES_PER_READ));
    std::vector<pt_entry_place> places(placed != nullptr ? chunk.size() : 0);
    for (std::size_t first = 0; first < count; first += chunk.size()) {
        std::size_t copied = 0;
        forgetFailures();
        const pt_status status = result(pt_archive_entries(handle_, first, chunk.size(), chunk.data(),
                                                           placed != nullptr ? places.data() : nullptr, &copied,
                                                           nullptr));
        if (status != PT_OK) return status;
        for (std::size_t i = 0; i < copied; ++i) {
            if (!(placed != nullptr ? (*placed)(first + i, chunk[i], places[i]) : visit(first + i, chunk[i]))) {
                return PT_OK;
            }
        }
    }
    return PT_OK;
}

}  // namespace datinfo
