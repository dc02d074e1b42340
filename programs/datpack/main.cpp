// datpack: adds many files to an archive in one run, as one batch of the
// library: all of them or none.
// Usage: datpack [-c | --compress] [--bare] [-j N] [--skip-identical]
//                [--allow-duplicates] [--wait SECONDS] [--share-directory]
//                [-T LIST | --files-from LIST] [--null] ARCHIVE.DAT [FILE...]
//        datpack --sync [-c [--bare]] [-j N] [--wait SECONDS] [-T LIST [--null]]
//                ARCHIVE.DAT [FILE...]   (sync_run.cpp)
//
// The run, in the order that keeps a refusal from writing anything: the
// files are gathered and their names checked against each other; every file
// is looked at (a regular file, not too large) before the archive is
// touched; then the batch locks the archive, the names are checked against
// its entries under that lock, and one commit reads, compresses and writes
// everything, each file's stored bytes streamed past the archive's old end
// under its journal. The archive's guarantees (journal, syncs, rollback)
// are the library's; this program adds the signal handling and the
// messages.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "arguments.h"
#include "command_line.h"
#include "duplicate_names.h"
#include "file_list.h"
#include "file_snapshot.h"
#include "interrupt_signals.h"
#include "packtools/append.h"
#include "packtools/codec.h"
#include "packtools/errors.h"
#include "packtools/version.h"
#include "progress_line.h"
#include "run_messages.h"
#include "sync_run.h"

namespace {

using datpack::EXIT_DONE;
using datpack::EXIT_FAILED;
using datpack::EXIT_USAGE;
using datpack::printError;
using datpack::journalLeftBeside;
using datpack::printNotice;

int refuse(const std::string& archive) { return datpack::refuse(archive, "added"); }

// The largest file stored as it is: offsets and sizes of the archive are
// 32-bit, so a larger one could never fit.
constexpr std::uint64_t LARGEST_RAW_FILE = 0xFFFFFFFF;

// A notice erases the progress line first, so that it starts its own line.
void printPackNotice(void* user, pt_notice_kind kind, size_t item, const char* path, const char* text) {
    static_cast<programs::ProgressFeed*>(user)->finish();
    printNotice(nullptr, kind, item, path, text);
}

using datpack::endBySignal;

int pack(const datpack::Options& options) {
    std::vector<datpack::FileToPack> files;
    std::string problem;
    if (!datpack::gatherFiles(options, files, problem)) {
        printError(problem);
        return refuse(options.archive);
    }
    // Nothing to add: the archive is not even created.
    if (files.empty()) return EXIT_DONE;
    for (const datpack::FileToPack& file : files) {
        if (file.name.empty()) {
            printError(file.path + ": the name after the last / or \\ is empty");
            return refuse(options.archive);
        }
    }
    if (!options.allowDuplicates) {
        const std::vector<std::string> duplicates = datpack::duplicatesWithinRun(files);
        for (const std::string& line : duplicates) printError(line);
        if (!duplicates.empty()) return refuse(options.archive);
    }

    // Every file is looked at before the archive is touched (a missing or
    // unreadable file, a folder, one too large refuse the run with nothing
    // written); reading and compressing them is the commit's, which streams
    // each file's stored bytes into the data file, so the run's memory does
    // not grow with the files.
    const std::uint64_t limit = options.compress ? PT_MAX_INPUT_SIZE : LARGEST_RAW_FILE;
    std::vector<datpack::FileIdentity> identities(files.size());
    bool failed = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string problem = datpack::examineFile(files[i].path, limit, identities[i]);
        if (!problem.empty()) {
            printError(files[i].path + ": " + problem);
            failed = true;
        }
    }
    if (failed) return refuse(options.archive);
    if (const int signal = programs::interruptSignal(); signal != 0) endBySignal(signal);

    // The archive, locked until the commit: the names are checked against
    // what it holds now, and no other run can append in between.
    programs::ProgressFeed progress{"datpack: " + options.archive, {}};
    pt_append_options appendOptions{};
    appendOptions.notice = printPackNotice;
    appendOptions.notice_user = &progress;
    appendOptions.interrupted = programs::pendingSignal;
    // While another program holds the archive (a reader, or another append)
    // the begin waits, as long as --wait allows; after a second it tells so
    // through printNotice.
    pt_batch_settings batchSettings{};
    batchSettings.size = sizeof batchSettings;
    batchSettings.lock_timeout_ms = options.waitMilliseconds < 0 ? PT_WAIT_FOREVER : options.waitMilliseconds;
    batchSettings.flags = PT_BATCH_STRICT_FILES | (options.shareDirectory ? PT_BATCH_SHARE_DIRECTORY : 0u) |
                          (options.compress ? PT_BATCH_COMPRESS : 0u);
    batchSettings.form = options.bare ? PT_FORM_BARE : PT_FORM_CONTAINER;
    batchSettings.threads = options.jobs;
    batchSettings.progress = programs::ProgressFeed::report;
    batchSettings.progress_user = &progress;
    std::string whole;
    batchSettings.failure = datpack::keepWholeMessage;
    batchSettings.failure_user = &whole;
    pt_batch* batch = nullptr;
    pt_error error{};
    if (pt_batch_begin_with(options.archive.c_str(), &appendOptions, &batchSettings, &batch, &error) != PT_OK) {
        // A signal during the wait ends the run by that signal, whatever the
        // wait was cut short with.
        if (const int signal = programs::interruptSignal(); signal != 0) {
            if (error.status == PT_ERROR_INTERRUPTED) printError(whole.empty() ? std::string(error.message) : whole);
            endBySignal(signal);
        }
        printError(whole.empty() ? std::string(error.message) : whole);
        return refuse(options.archive);
    }
    // The archive's own files are no files to add, as datappend refuses them.
    std::vector<std::string> paths;
    for (const datpack::FileToPack& file : files) paths.push_back(file.path);
    const std::vector<std::string> own = datpack::ownFilesAmong(options.archive, paths, identities);
    if (!own.empty()) {
        pt_batch_abort(batch);
        for (const std::string& line : own) printError(line);
        return refuse(options.archive);
    }
    const datpack::ArchiveCheck check =
        datpack::checkAgainstArchive(batch, options.archive, files, options.skipIdentical, options.allowDuplicates);
    if (!check.failure.empty() || !check.problems.empty()) {
        pt_batch_abort(batch);
        if (!check.failure.empty()) printError(check.failure);
        for (const std::string& line : check.problems) printError(line);
        return refuse(options.archive);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (check.skip[i]) continue;
        // The name as datpack gives it (the text after the last / or \),
        // not the library's default, which splits at \ only.
        if (pt_batch_add_file_named(batch, files[i].path.c_str(), files[i].name.c_str(), &error) != PT_OK) {
            pt_batch_abort(batch);
            printError(files[i].path + ": " + error.message);
            return refuse(options.archive);
        }
    }
    const pt_status status = pt_batch_commit(batch, &error);
    progress.finish();
    if (status != PT_OK) printError(whole.empty() ? std::string(error.message) : whole);
    if (const int signal = programs::interruptSignal(); signal != 0) {
        // A signal after the last safe point: the pack stands, and the
        // program still ends by the signal so that its caller stops too.
        if (status == PT_OK) printError(options.archive + ": interrupted after the pack was complete");
        endBySignal(signal);
    }
    if (status == PT_OK) return EXIT_DONE;
    // A failed commit was rolled back, unless the rollback failed too: then
    // its journal is left for the next run, and the message says so.
    if (journalLeftBeside(options.archive)) return EXIT_FAILED;
    return refuse(options.archive);
}

int run(int argc, char** argv) {
    const datpack::CommandLine line = datpack::parseCommandLine(argc, argv);
    switch (line.action) {
    case datpack::CommandLine::Action::UsageError:
        printError(line.problem);
        std::fputs("Try 'datpack --help' for more information.\n", stderr);
        return EXIT_USAGE;
    case datpack::CommandLine::Action::Help:
        std::fputs(datpack::helpText(), stdout);
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? EXIT_DONE : EXIT_FAILED;
    case datpack::CommandLine::Action::Version:
        std::printf("datpack %s\n", pt_version());
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? EXIT_DONE : EXIT_FAILED;
    case datpack::CommandLine::Action::Pack:
    case datpack::CommandLine::Action::Sync: break;
    }
    // Past a file-size limit a write must fail with EFBIG, which the commit
    // undoes and reports, instead of killing the process halfway through.
    programs::ignoreFileSizeLimit();
    programs::installInterruptHandlers();
    return line.action == datpack::CommandLine::Action::Sync ? datpack::syncArchive(line.options) : pack(line.options);
}

}  // namespace

int main(int argc, char** argv) {
    argv = programs::arguments(argc, argv);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        printError("out of memory");
        return EXIT_FAILED;
    }
}
