#include "extract_all.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "error_text.h"
#include "file_kinds.h"
#include "interrupt_signals.h"
#include "output_names.h"
#include "printable_name.h"

namespace datinfo {

namespace {

void printError(const std::string& text) { std::fprintf(stderr, "datinfo: %s\n", text.c_str()); }

// The folder, created when it is missing (its parent must exist). False,
// with the reason printed, when it cannot be had.
bool haveFolder(const std::string& folder) {
    const programs::PathKind kind = programs::pathKind(folder, true);
    if (kind == programs::PathKind::FOLDER) return true;
    if (kind != programs::PathKind::MISSING && kind != programs::PathKind::UNKNOWN) {
        printError(folder + ": " + std::strerror(ENOTDIR));
        return false;
    }
    if (kind == programs::PathKind::MISSING && programs::makeFolder(folder) == 0) return true;
    printError("cannot create the folder " + folder + ": " + programs::errorText(errno));
    return false;
}

// The path of an output as the user gave its folder: the folder's
// separators as they are (a backslash is one on Windows, and a byte of a
// name elsewhere, shown escaped as in any name), every other byte as names
// are shown.
std::string shownPath(const std::string& path) {
    std::string shown;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || programs::isPathSeparator(path[i])) {
            shown += printableName(std::string_view(path).substr(start, i - start));
            if (i < path.size()) shown += path[i];
            start = i + 1;
        }
    }
    return shown;
}

// What became of one entry.
struct Outcome {
    enum class Kind { Written, Decoded, Skipped, Failed, NotHere };
    Kind kind = Kind::Written;
    std::vector<std::string> reasons;  // for standard error
};

// The folder the entries go into, opened once through the library: every
// file is created through it, whatever happens to its path or to the names
// in it meanwhile.
class Folder {
public:
    ~Folder() { pt_output_folder_close(folder_); }
    // False, with the reason printed, when it cannot be opened.
    bool open(const std::string& path) {
        pt_error error;
        if (orOutOfMemory(pt_output_folder_open(path.c_str(), &folder_, &error)) == PT_OK) return true;
        printError(error.message);
        return false;
    }
    // Makes every file written into it durable at once: false, with the
    // reason printed, when that fails.
    bool sync() const {
        pt_error error;
        if (orOutOfMemory(pt_output_folder_sync(folder_, &error)) == PT_OK) return true;
        printError(error.message);
        return false;
    }
    const pt_output_folder* get() const { return folder_; }

private:
    pt_output_folder* folder_ = nullptr;
};

// Writes entry `index` as `name` in the folder (`path` names it for the
// messages): decoded when asked and it is a vorlex file, else as stored.
// The file is not synced: the folder is, once, after the last entry.
Outcome extractOne(const OpenArchive& archive, std::size_t index, const Folder& folder, const std::string& name,
                   const std::string& path, bool decode, bool force) {
    Outcome outcome;
    // Only a regular file is ever replaced: a symbolic link is not followed
    // (a name from the archive never leads out of the folder), a pipe would
    // wait for a reader. This look only gives the clearer message; the
    // library never follows the name, even when it changes meanwhile.
    const programs::PathKind existing = programs::pathKind(path, false);
    if (existing != programs::PathKind::MISSING && existing != programs::PathKind::UNKNOWN &&
        existing != programs::PathKind::REGULAR) {
        outcome.kind = Outcome::Kind::Skipped;
        outcome.reasons.push_back(path + (existing == programs::PathKind::SYMBOLIC_LINK
                                              ? ": a symbolic link; not followed or replaced"
                                              : ": not a regular file; not replaced"));
        return outcome;
    }
    pt_file_options options{};
    options.interrupted = programs::pendingSignal;
    const unsigned replace = (force ? PT_EXTRACT_REPLACE : 0u) | PT_EXTRACT_NO_SYNC;
    const auto extract = [&](unsigned flags) {
        archive.forgetFailures();
        return archive.result(
            pt_archive_extract_entry_into(archive.get(), index, folder.get(), name.c_str(), flags, &options, nullptr));
    };
    pt_status status = PT_ERROR_NOT_COMPRESSED;
    if (decode) {
        status = extract(PT_EXTRACT_DECODE | replace);
        if (status == PT_OK) outcome.kind = Outcome::Kind::Decoded;
    }
    // Bytes that are no vorlex file are written as they are stored.
    if (status == PT_ERROR_NOT_COMPRESSED) status = extract(replace);
    if (status == PT_OK) return outcome;
    outcome.kind = status == PT_ERROR_EXISTS ? Outcome::Kind::Skipped : Outcome::Kind::Failed;
    outcome.reasons = archive.failures();
    if (!outcome.reasons.empty() && status == PT_ERROR_EXISTS) outcome.reasons.front() += " (-f replaces it)";
    if (!outcome.reasons.empty() && status == PT_ERROR_REFUSED) {
        outcome.reasons.front() += "; datinfo never changes an archive";
    }
    return outcome;
}

std::string resultText(Outcome::Kind kind) {
    switch (kind) {
    case Outcome::Kind::Written: return "written";
    case Outcome::Kind::Decoded: return "decoded";
    case Outcome::Kind::Skipped: return "skipped";
    case Outcome::Kind::Failed: return "failed";
    case Outcome::Kind::NotHere: break;
    }
    return "skipped";
}

}  // namespace

// SIGPIPE keeps its default action: a reader of standard output that goes
// away ends an extraction as it always has.
void stopCleanlyOnSignals() { programs::installInterruptHandlers(); }

int extractAll(const OpenArchive& archive, const std::string& folder, bool decode, bool force) {
    Folder into;
    if (!haveFolder(folder) || !into.open(folder)) return 1;
    // Ctrl-C: the entry being written is removed, those before it stay, and
    // the run ends by the signal.
    stopCleanlyOnSignals();
    OutputNames names;
    std::uint64_t notWritten = 0;
    std::string directoryFailure;
    const pt_status walked = archive.forEachEntry([&](std::uint64_t i, const pt_entry& entry, pt_entry_place place) {
        if (programs::interruptSignal() != 0) return false;
        const std::string stored = storedName(entry);
        std::string result;
        std::string path = "-";
        Outcome outcome;
        if (place == PT_ENTRY_ELSEWHERE) {
            // Another data file's entry of a shared directory file: not part
            // of this archive's data, and no failure.
            result = "skipped (not in this data file)";
        } else {
            const OutputNames::Choice choice = names.next(i, stored);
            path = programs::pathInFolder(folder, choice.name);
            outcome = extractOne(archive, i, into, choice.name, path, decode, force);
            result = resultText(outcome.kind);
            if (choice.why == OutputNames::Why::NotPlain) result += " (fallback name: not a plain file name)";
            if (choice.why == OutputNames::Why::Late) {
                result += " (fallback name: past the first " + std::to_string(OutputNames::NAMES_REMEMBERED) +
                          " entries)";
            }
            if (choice.why == OutputNames::Why::Taken) {
                result += " (fallback name: entry " + std::to_string(choice.takenBy) + " has the name)";
            }
            if (outcome.kind == Outcome::Kind::Skipped || outcome.kind == Outcome::Kind::Failed) ++notWritten;
        }
        std::printf("%llu\t%s\t%s\t%s\n", static_cast<unsigned long long>(i), printableName(stored).c_str(),
                    result.c_str(), path == "-" ? "-" : shownPath(path).c_str());
        for (const std::string& reason : outcome.reasons) printError(reason);
        return true;
    });
    if (walked != PT_OK) directoryFailure = archive.failureText();
    // The files written, those before an interruption too, made durable
    // together.
    const bool synced = into.sync();
    if (const int signal = programs::interruptSignal(); signal != 0) {
        std::fflush(stdout);
        programs::endBySignal(signal);
    }
    if (!directoryFailure.empty()) printError(archive.dataPath() + ": " + directoryFailure);
    if (notWritten > 0) {
        printError(archive.dataPath() + ": " + std::to_string(notWritten) +
                   (notWritten == 1 ? " entry was" : " entries were") + " not written");
    }
    return synced && directoryFailure.empty() && notWritten == 0 ? 0 : 1;
}

}  // namespace datinfo
