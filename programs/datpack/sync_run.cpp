// datpack --sync over pt_sync.
//
// The files are gathered and named as a pack names them, and the names are
// checked against each other first, so that a duplicate gets datpack's usual
// message. Everything else is the library's: it reads the archive under its
// locks, compares each file with the entry of its name (an entry whose
// stored bytes would not change is copied, not read and compressed again),
// writes the new pair under temporary names beside the old one, and
// switches them in at once. No file is held in memory whole, so the run's
// memory does not grow with the files' sizes. The sync reports no progress
// while it works, so no progress line is shown.
#include "sync_run.h"

#include <cstdio>
#include <string>
#include <vector>

#include "duplicate_names.h"
#include "file_list.h"
#include "file_snapshot.h"
#include "interrupt_signals.h"
#include "packtools/append.h"
#include "packtools/errors.h"
#include "packtools/sync.h"
#include "run_messages.h"

namespace datpack {

namespace {

std::string filesText(std::size_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

}  // namespace

int syncArchive(const Options& options) {
    std::vector<FileToPack> files;
    std::string problem;
    if (!gatherFiles(options, files, problem)) {
        printError(problem);
        return refuse(options.archive, "changed");
    }
    for (const FileToPack& file : files) {
        if (file.name.empty()) {
            printError(file.path + ": the name after the last / or \\ is empty");
            return refuse(options.archive, "changed");
        }
    }
    const std::vector<std::string> duplicates = duplicatesWithinRun(files);
    for (const std::string& line : duplicates) printError(line);
    if (!duplicates.empty()) return refuse(options.archive, "changed");
    // A file of the run that is the archive's own would be stored inside
    // the new archive with the old archive's bytes.
    std::vector<std::string> paths;
    std::vector<FileIdentity> identities;
    for (const FileToPack& file : files) {
        FileIdentity identity;
        if (!identityAt(file.path, identity)) continue;
        paths.push_back(file.path);
        identities.push_back(identity);
    }
    const std::vector<std::string> own = ownFilesAmong(options.archive, paths, identities);
    for (const std::string& line : own) printError(line);
    if (!own.empty()) return refuse(options.archive, "changed");

    pt_append_options appendOptions{};
    appendOptions.notice = printNotice;
    appendOptions.interrupted = programs::pendingSignal;
    pt_sync_settings settings{};
    settings.size = sizeof settings;
    settings.lock_timeout_ms = options.waitMilliseconds < 0 ? PT_WAIT_FOREVER : options.waitMilliseconds;
    settings.flags = options.compress ? PT_SYNC_COMPRESS : 0u;
    settings.form = options.bare ? PT_FORM_BARE : PT_FORM_CONTAINER;
    settings.threads = options.jobs;
    std::string whole;
    settings.failure = keepWholeMessage;
    settings.failure_user = &whole;
    pt_sync* sync = nullptr;
    pt_error error{};
    if (pt_sync_begin(options.archive.c_str(), &appendOptions, &settings, &sync, &error) != PT_OK) {
        printError(error.message);
        return refuse(options.archive, "changed");
    }
    for (const FileToPack& file : files) {
        // The name as datpack gives it (the text after the last / or \),
        // not the library's default, which splits at \ only.
        if (pt_sync_add_file(sync, file.path.c_str(), file.name.c_str(), &error) != PT_OK) {
            pt_sync_abort(sync);
            printError(file.path + ": " + error.message);
            return refuse(options.archive, "changed");
        }
    }
    pt_sync_report report{};
    const pt_status status = pt_sync_commit(sync, &report, &error);
    if (const int signal = programs::interruptSignal(); signal != 0) {
        // Stopped before the switch, the old archive stands; after it (the
        // sync complete) the program still ends by the signal so that its
        // caller stops too.
        if (status != PT_OK) printError(whole.empty() ? std::string(error.message) : whole);
        if (status == PT_OK) printError(options.archive + ": interrupted after the sync was complete");
        endBySignal(signal);
    }
    if (status != PT_OK) {
        printError(whole.empty() ? std::string(error.message) : whole);
        // Every failure leaves the old pair as it was, but one while the
        // new files were being put in place: that one leaves the switch
        // journal, and its message says that the next run completes it.
        if (journalLeftBeside(options.archive)) return EXIT_FAILED;
        return refuse(options.archive, "changed");
    }
    if (report.up_to_date != 0) {
        printError(options.archive + ": up to date (" + filesText(report.items) + ")");
    } else {
        printError(options.archive + ": synced: " + filesText(report.items) + ", " +
                   std::to_string(report.items - report.reused) + " stored anew, " + std::to_string(report.reused) +
                   " copied unchanged");
    }
    return EXIT_DONE;
}

}  // namespace datpack
