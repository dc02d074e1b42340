// The archive datinfo reads, through the library's C API: the handle, the
// whole text of every failure message (the library's pt_error cuts long
// ones, and datinfo prints paths however long they are), and a walk over the
// entries a chunk at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "packtools/archive.h"

namespace datinfo {

// Ends the run with "datinfo: out of memory" and status 1, as an allocation
// failure of the program's own does. Nothing is thrown: when memory is that
// short, even the exception may not be allocated.
[[noreturn]] void endOutOfMemory();

// The status, unless it is PT_ERROR_NO_MEMORY, which ends the run.
pt_status orOutOfMemory(pt_status status);

class OpenArchive {
public:
    OpenArchive() = default;
    ~OpenArchive() { pt_archive_close(handle_); }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;

    // Opens the archive whose data file is at dataPath, under shared locks.
    // False when it cannot be read; failureText() says why.
    bool open(const std::string& dataPath);

    pt_archive* get() const { return handle_; }
    std::size_t entryCount() const { return pt_archive_entry_count(handle_); }
    std::string dataPath() const { return pt_archive_data_path(handle_); }
    std::string directoryPath() const { return pt_archive_directory_path(handle_); }

    // Visits the entries in order, reading a few thousand at a time; the
    // visitor returns false to stop. PT_OK, or PT_ERROR_IO when the
    // directory file cannot be read (failureText() then says why).
    pt_status forEachEntry(const std::function<bool(std::uint64_t index, const pt_entry& entry)>& visit) const;
    // The same, with each entry's place (see pt_archive_entry_place).
    pt_status forEachEntry(
        const std::function<bool(std::uint64_t index, const pt_entry& entry, pt_entry_place place)>& visit) const;

    // The status a call on the handle returned, as orOutOfMemory gives it;
    // an allocation that failed in the failure callback ends the run too.
    pt_status result(pt_status status) const;

    // The messages of failed calls since the last forgetFailures(), whole,
    // one per line the library gives.
    const std::vector<std::string>& failures() const { return failures_; }
    // The first of them, or "".
    std::string failureText() const { return failures_.empty() ? "" : failures_.front(); }
    void forgetFailures() const { failures_.clear(); }

private:
    static void noteFailure(void* user, const char* text);
    pt_status walk(const std::function<bool(std::uint64_t, const pt_entry&)>& visit,
                   const std::function<bool(std::uint64_t, const pt_entry&, pt_entry_place)>* placed) const;

    pt_archive* handle_ = nullptr;
    mutable std::vector<std::string> failures_;
    mutable bool outOfMemory_ = false;
};

}  // namespace datinfo
