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
// is read (and compressed) into memory before the archive is touched; then
// the batch locks the archive, the names are checked against its entries
// under that lock, and one commit writes everything. The archive's
// guarantees (journal, syncs, rollback) are the library's; this program
// adds the signal handling and the messages.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "arguments.h"
#include "command_line.h"
#include "duplicate_names.h"
#include "file_list.h"
#include "file_snapshot.h"
#include "freed_memory.h"
#include "interrupt_signals.h"
#include "packtools/append.h"
#include "packtools/errors.h"
#include "packtools/version.h"
#include "progress_line.h"
#include "stored_bytes.h"
#include "run_messages.h"
#include "sync_run.h"

namespace {

using datpack::EXIT_DONE;
using datpack::EXIT_FAILED;
using datpack::EXIT_USAGE;
using datpack::printError;
using datpack::printNotice;

int refuse(const std::string& archive) { return datpack::refuse(archive, "added"); }

void updateProgress(void* user) {
    auto* progress = static_cast<std::pair<programs::ProgressLine*, std::atomic<std::uint64_t>*>*>(user);
    progress->first->update(*progress->second);
}

// One line per file that is the archive's data or directory file.
std::vector<std::string> ownFilesAmong(const std::string& archive, const std::vector<datpack::StoredFile>& stored,
                                       const std::vector<datpack::FileToPack>& files) {
    std::vector<std::string> paths;
    std::vector<datpack::FileIdentity> identities;
    for (std::size_t i = 0; i < files.size(); ++i) {
        paths.push_back(files[i].path);
        identities.push_back(stored[i].identity);
    }
    return datpack::ownFilesAmong(archive, paths, identities);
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

    // Every file's stored bytes, before the archive is locked: the lock is
    // held only for the checks and the commit.
    std::uint64_t total = 0;
    for (const datpack::FileToPack& file : files) total += datpack::sizeForProgress(file.path);
    std::atomic<std::uint64_t> done{0};
    datpack::StoreSettings settings;
    settings.compress = options.compress;
    settings.bare = options.bare;
    settings.threads = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    settings.interrupted = programs::pendingSignal;
    settings.done = &done;
    std::vector<datpack::StoredFile> stored;
    {
        programs::ProgressLine progress("datpack: " + options.archive, total);
        std::pair<programs::ProgressLine*, std::atomic<std::uint64_t>*> progressUser{&progress, &done};
        stored = datpack::storeFiles(files, settings, updateProgress, &progressUser);
        progress.finish();
    }
    // A signal noted while the files were read ends the run here, before
    // the archive is touched.
    if (const int signal = programs::interruptSignal(); signal != 0) endBySignal(signal);
    bool failed = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!stored[i].failure.empty()) {
            printError(files[i].path + ": " + stored[i].failure);
            failed = true;
        }
    }
    if (failed) return refuse(options.archive);

    // The archive, locked until the commit: the names are checked against
    // what it holds now, and no other run can append in between.
    pt_append_options appendOptions{};
    appendOptions.notice = printNotice;
    appendOptions.interrupted = programs::pendingSignal;
    // While another program holds the archive (a reader, or another append)
    // the begin waits, as long as --wait allows; after a second it tells so
    // through printNotice.
    pt_batch_settings batchSettings{};
    batchSettings.size = sizeof batchSettings;
    batchSettings.lock_timeout_ms = options.waitMilliseconds < 0 ? PT_WAIT_FOREVER : options.waitMilliseconds;
    batchSettings.flags = options.shareDirectory ? PT_BATCH_SHARE_DIRECTORY : 0u;
    pt_batch* batch = nullptr;
    pt_error error{};
    if (pt_batch_begin_with(options.archive.c_str(), &appendOptions, &batchSettings, &batch, &error) != PT_OK) {
        // A signal during the wait ends the run by that signal, whatever the
        // wait was cut short with.
        if (const int signal = programs::interruptSignal(); signal != 0) {
            if (error.status == PT_ERROR_INTERRUPTED) printError(error.message);
            endBySignal(signal);
        }
        printError(error.message);
        return refuse(options.archive);
    }
    // The archive's own files are no files to add, as datappend refuses them
    // (read before the lock, they may have been read halfway through a
    // change anyway).
    const std::vector<std::string> own = ownFilesAmong(options.archive, stored, files);
    if (!own.empty()) {
        pt_batch_abort(batch);
        for (const std::string& line : own) printError(line);
        return refuse(options.archive);
    }
    const datpack::ArchiveCheck check = datpack::checkAgainstArchive(batch, options.archive, files, stored,
                                                                     options.skipIdentical, options.allowDuplicates);
    if (!check.failure.empty() || !check.problems.empty()) {
        pt_batch_abort(batch);
        if (!check.failure.empty()) printError(check.failure);
        for (const std::string& line : check.problems) printError(line);
        return refuse(options.archive);
    }
    constexpr std::uint64_t GIVE_BACK_EVERY = 32u << 20;
    std::uint64_t freed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (check.skip[i]) continue;
        if (pt_batch_add_buffer(batch, files[i].name.c_str(), stored[i].bytes.data(), stored[i].bytes.size(),
                                &error) != PT_OK) {
            pt_batch_abort(batch);
            printError(files[i].path + ": " + error.message);
            return refuse(options.archive);
        }
        // The batch holds its own copy now: this one's memory is given back
        // (assigning {} would only empty it and keep its capacity), and now
        // and then returned to the system, so that the run holds each file's
        // bytes about once, not twice.
        freed += stored[i].bytes.size();
        std::vector<std::uint8_t>().swap(stored[i].bytes);
        if (freed >= GIVE_BACK_EVERY) {
            programs::giveBackFreedMemory();
            freed = 0;
        }
    }
    const pt_status status = pt_batch_commit(batch, &error);
    if (status != PT_OK) printError(error.message);
    if (const int signal = programs::interruptSignal(); signal != 0) {
        // A signal after the last safe point: the pack stands, and the
        // program still ends by the signal so that its caller stops too.
        if (status == PT_OK) printError(options.archive + ": interrupted after the pack was complete");
        endBySignal(signal);
    }
    return status == PT_OK ? EXIT_DONE : EXIT_FAILED;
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
