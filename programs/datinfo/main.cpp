// datinfo: lists, checks and extracts the files stored in an archive made by
// datappend, without ever changing the archive.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "console.h"
#include "entry_selection.h"
#include "extract_all.h"
#include "file_kinds.h"
#include "interrupt_signals.h"
#include "open_archive.h"
#include "packtools/archive.h"
#include "packtools/codec.h"
#include "printable_name.h"
#include "standard_output.h"

namespace {

using namespace datinfo;

constexpr int EXIT_OK = 0;      // warnings allowed
constexpr int EXIT_FAILED = 1;  // errors in the archive, or a failure
constexpr int EXIT_USAGE = 2;

#ifndef PACKTOOLS_VERSION
#define PACKTOOLS_VERSION "unknown"
#endif

constexpr const char* HELP =
    "Usage: datinfo list ARCHIVE.DAT\n"
    "       datinfo check [-d] ARCHIVE.DAT\n"
    "       datinfo extract [-d] [-f] ARCHIVE.DAT NAME [OUTPUT]\n"
    "       datinfo extract [-d] [-f] --index N ARCHIVE.DAT [OUTPUT]\n"
    "       datinfo extract --all [-d] [-f] ARCHIVE.DAT FOLDER\n"
    "Lists, checks and extracts the files stored in an archive made by datappend\n"
    "(ARCHIVE.DAT and its directory file ARCHIVE.dir). The archive is only read.\n"
    "\n"
    "  list      one line per directory entry: index, name, size, dataOffset and\n"
    "            what the data is, separated by tabs, after a header line\n"
    "  check     reports each problem of the two files on its own line\n"
    "  extract   writes one stored file to OUTPUT (- for standard output), or\n"
    "            without OUTPUT to its stored name in the current folder;\n"
    "            with --all, every stored file into FOLDER (created if missing),\n"
    "            one line per entry: index, name, what was done, path\n"
    "\n"
    "  -d           check: also decode every vorlex container and bare chain;\n"
    "               extract: decode a vorlex container or bare chain on the way out;\n"
    "               other bytes are written as stored, a damaged container refused\n"
    "  -f           extract: replace an existing output file\n"
    "  --index N    extract: the entry at position N (from 0), not by name\n"
    "  --all        extract: every entry into FOLDER, under its stored name; one\n"
    "               that is not a plain file name, or that an earlier entry\n"
    "               took, gets a fallback name: the name made safe (/, \\,\n"
    "               control bytes and leading dots become _), a dot and the\n"
    "               entry's index, as in A.BIN.7 (entry.4 for an empty name).\n"
    "               An existing file is skipped (status 1) unless -f; symbolic\n"
    "               links, pipes and devices are never written through, even\n"
    "               when they appear while an entry is written\n"
    "  --           ends the options (for a NAME that starts with -)\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Exit status: 0 done (check: no errors, warnings allowed), 1 errors in the\n"
    "archive or a failure, 2 a usage error.\n";

struct Options {
    std::string command;
    bool decode = false;
    bool force = false;
    bool all = false;
    std::optional<std::string> index;
    std::vector<std::string> operands;
};

void printError(const std::string& text) { std::fprintf(stderr, "datinfo: %s\n", text.c_str()); }

int usageError(const std::string& text) {
    printError(text);
    std::fputs("Try 'datinfo --help'.\n", stderr);
    return EXIT_USAGE;
}

// Parses everything after the program name. Empty `error` when it is usable.
Options parseCommandLine(int argc, char** argv, std::string& error) {
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            if (options.command.empty()) {
                options.command = arg;
            } else {
                options.operands.emplace_back(arg);
            }
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-d") {
            options.decode = true;
        } else if (arg == "-f") {
            options.force = true;
        } else if (arg == "--all") {
            options.all = true;
        } else if (arg == "--index" || arg.starts_with("--index=")) {
            if (arg == "--index") {
                if (i + 1 >= argc) {
                    error = "--index needs a number";
                    return options;
                }
                options.index = argv[++i];
            } else {
                options.index = std::string(arg.substr(8));
            }
            // A position is digits only; whether the entry exists is for
            // the archive to say.
            if (options.index->empty() || options.index->find_first_not_of("0123456789") != std::string::npos) {
                error = "--index needs a number, not \"" + printableName(*options.index) + "\"";
                return options;
            }
        } else {
            error = "unknown option " + printableName(arg);
            return options;
        }
    }
    const std::string& command = options.command;
    const std::size_t operands = options.operands.size();
    if (command.empty()) {
        error = "no command given (list, check or extract)";
    } else if (command != "list" && command != "check" && command != "extract") {
        error = "unknown command " + printableName(command) + " (list, check or extract)";
    } else if (command == "list" && (options.decode || options.force || options.index || options.all)) {
        error = "list takes no options";
    } else if (command == "check" && (options.force || options.index || options.all)) {
        error = "check takes only -d";
    } else if (command != "extract" && operands != 1) {
        error = command + " takes one archive (the data file)";
    } else if (command == "extract" && options.all && options.index) {
        error = "extract takes --all or --index, not both";
    } else if (command == "extract" && options.all && operands != 2) {
        error = "extract --all takes the archive and a folder";
    } else if (command == "extract" && options.index && (operands < 1 || operands > 2)) {
        error = "extract --index N takes the archive and, optionally, an output";
    } else if (command == "extract" && !options.index && !options.all && (operands < 2 || operands > 3)) {
        error = "extract takes the archive, a stored name and, optionally, an output";
    }
    return options;
}

bool openArchive(OpenArchive& archive, const std::string& dataPath) {
    if (archive.open(dataPath)) return true;
    printError(archive.failureText());
    return false;
}

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What list shows for an entry that is not read from this data file.
std::optional<std::string> notHere(pt_entry_place place) {
    if (place == PT_ENTRY_ELSEWHERE) return "not in this data file (shared directory file)";
    if (place == PT_ENTRY_UNDECIDED) return "undecided (shared directory file)";
    return std::nullopt;
}

using Decompressor = std::unique_ptr<pt_decompressor, decltype(&pt_decompressor_free)>;

Decompressor newDecompressor() {
    Decompressor decompressor(pt_decompressor_create(), pt_decompressor_free);
    if (!decompressor) endOutOfMemory();
    return decompressor;
}

// What an entry's stored bytes hold, from the library's decoding of them.
struct Contents {
    enum class Kind { Plain, Vorlex, Damaged, Unreadable };
    Kind kind = Kind::Plain;
    std::string text;  // as list shows it; for Unreadable, why
};

Contents contentsOf(const OpenArchive& archive, pt_decompressor* decompressor, std::uint64_t index,
                    const pt_entry& entry) {
    if (entry.size == 0) return {Contents::Kind::Plain, "empty"};
    pt_form form = PT_FORM_CONTAINER;
    std::uint64_t decodedSize = 0;
    pt_error error;
    archive.forgetFailures();
    switch (archive.result(pt_archive_entry_info(archive.get(), decompressor, index, &form, &decodedSize, &error))) {
    case PT_OK:
        return {Contents::Kind::Vorlex,
                std::string(form == PT_FORM_CONTAINER ? "vorlex container, " : "vorlex bare chain, ") +
                    std::to_string(decodedSize) + " bytes"};
    case PT_ERROR_DATA:
        return {Contents::Kind::Damaged, "damaged vorlex container (offset " + std::to_string(error.offset) + ": " +
                                             archive.failureText() + ")"};
    case PT_ERROR_NOT_COMPRESSED:
        return {Contents::Kind::Plain, "data"};
    default:
        return {Contents::Kind::Unreadable, archive.failureText()};
    }
}

int runList(const Options& options) {
    OpenArchive archive;
    if (!openArchive(archive, options.operands[0])) return EXIT_FAILED;
    const std::string dataPath = archive.dataPath();

    // Errors are told after the listing; a few are enough to show, and
    // `check` tells them all.
    constexpr std::size_t ERRORS_SHOWN = 100;
    struct Errors {
        std::vector<std::string> texts;
        std::uint64_t count = 0;
        bool outOfMemory = false;
    } errors;
    const auto collect = [](void* user, pt_severity severity, const char* text) {
        auto& collected = *static_cast<Errors*>(user);
        if (severity != PT_SEVERITY_ERROR) return;
        try {
            if (collected.texts.size() < ERRORS_SHOWN) collected.texts.emplace_back(text);
        } catch (const std::bad_alloc&) {
            collected.outOfMemory = true;
        }
        ++collected.count;
    };
    archive.result(pt_archive_check(archive.get(), 0, nullptr, collect, &errors, nullptr, nullptr));
    if (errors.outOfMemory) endOutOfMemory();
    const Decompressor decompressor = newDecompressor();
    std::printf("# data file %s, directory file %s: %s (index, name, size, dataOffset, contents)\n",
                dataPath.c_str(), archive.directoryPath().c_str(),
                plural(archive.entryCount(), "entry", "entries").c_str());
    bool failed = false;
    std::string directoryFailure;
    const bool utf8Shown = programs::showsUtf8Text();
    pt_status status = archive.forEachEntry([&](std::uint64_t i, const pt_entry& entry, pt_entry_place place) {
        std::string what = "past the end of the data file";
        if (const auto elsewhere = notHere(place)) {
            what = *elsewhere;
        } else if (place == PT_ENTRY_HERE) {
            const Contents contents = contentsOf(archive, decompressor.get(), i, entry);
            what = contents.text;
            if (contents.kind == Contents::Kind::Unreadable) {
                what = "unreadable";
                printError(describeEntry(i, entry) + ": " + contents.text);
                failed = true;
            }
        }
        std::printf("%llu\t%s\t%u\t%u\t%s\n", static_cast<unsigned long long>(i),
                    listedName(storedName(entry), utf8Shown).c_str(), entry.size, entry.data_offset, what.c_str());
        return true;
    });
    if (status != PT_OK) directoryFailure = archive.failureText();
    if (!packtools::finishStandardOutput("datinfo")) failed = true;
    if (!directoryFailure.empty()) {
        printError(directoryFailure);
        failed = true;
    }
    // The listing shows what is there; what makes it untrustworthy is said
    // on stderr and in the status, and `check` tells the rest.
    for (const std::string& text : errors.texts) printError(dataPath + ": " + text);
    if (errors.count > errors.texts.size()) {
        printError(dataPath + ": " + std::to_string(errors.count - errors.texts.size()) +
                   " more errors; datinfo check lists them all");
    }
    return failed || errors.count > 0 ? EXIT_FAILED : EXIT_OK;
}

int runCheck(const Options& options) {
    OpenArchive archive;
    if (!openArchive(archive, options.operands[0])) return EXIT_FAILED;

    std::uint64_t errors = 0;
    std::uint64_t warnings = 0;
    const auto report = [&](bool error, const std::string& text) {
        (error ? errors : warnings) += 1;
        std::printf("%s: %s\n", error ? "error" : "warning", text.c_str());
    };
    struct Reported {
        decltype(report)& to;
        bool outOfMemory = false;
    } reported{report};
    archive.result(pt_archive_check(
        archive.get(), 0, nullptr,
        [](void* user, pt_severity severity, const char* text) {
            auto& into = *static_cast<Reported*>(user);
            try {
                into.to(severity == PT_SEVERITY_ERROR, text);
            } catch (const std::bad_alloc&) {
                into.outOfMemory = true;
            }
        },
        &reported, nullptr, nullptr));
    if (reported.outOfMemory) endOutOfMemory();
    std::uint64_t decoded = 0;
    if (options.decode) {
        // Every stored file that is this data file's and lies inside it is
        // decoded in full.
        const Decompressor decompressor = newDecompressor();
        std::string directoryFailure;
        const pt_status status = archive.forEachEntry([&](std::uint64_t i, const pt_entry& entry,
                                                          pt_entry_place place) {
            if (place != PT_ENTRY_HERE) return true;
            const Contents contents = contentsOf(archive, decompressor.get(), i, entry);
            if (contents.kind == Contents::Kind::Unreadable || contents.kind == Contents::Kind::Damaged) {
                report(true, describeEntry(i, entry) + ": " + contents.text);
            } else if (contents.kind == Contents::Kind::Vorlex) {
                ++decoded;
            }
            return true;
        });
        if (status != PT_OK) directoryFailure = archive.failureText();
        if (!directoryFailure.empty()) report(true, directoryFailure);
    }
    std::string summary = archive.dataPath() + ": " + (errors == 0 ? "ok, " : "") +
                          plural(archive.entryCount(), "entry", "entries");
    if (options.decode) summary += ", " + plural(decoded, "vorlex file", "vorlex files") + " decoded";
    if (errors > 0) summary += ", " + plural(errors, "error", "errors");
    if (warnings > 0) summary += ", " + plural(warnings, "warning", "warnings");
    std::printf("%s\n", summary.c_str());
    return errors == 0 ? EXIT_OK : EXIT_FAILED;
}

int runExtract(const Options& options) {
    OpenArchive archive;
    if (!openArchive(archive, options.operands[0])) return EXIT_FAILED;
    const std::string dataPath = archive.dataPath();
    if (const char* journal = pt_archive_leftover_journal(archive.get())) {
        printError(std::string("warning: an interrupted append left its rollback journal ") + journal +
                   "; the newest entry may be incomplete");
    }

    if (options.all) return extractAll(archive, options.operands[1], options.decode, options.force);

    std::uint64_t index = 0;
    std::string failure;
    const bool selected = options.index ? selectEntryByIndex(archive.entryCount(), *options.index, index, failure)
                                        : selectEntryByName(archive, options.operands[1], index, failure);
    pt_entry entry{};
    if (selected) {
        std::size_t copied = 0;
        archive.forgetFailures();
        if (archive.result(pt_archive_entries(archive.get(), index, 1, &entry, nullptr, &copied, nullptr)) != PT_OK) {
            failure = archive.failureText();
        }
    }
    if (!failure.empty()) {
        printError(dataPath + ": " + failure);
        return EXIT_FAILED;
    }
    const std::string entryText = describeEntry(index, entry);
    // With one data file, an entry past its end is told as such; with a
    // shared directory file, whether it is this data file's comes first.
    if (pt_archive_sharing_data_files(archive.get()) == 0) {
        pt_entry_place place = PT_ENTRY_HERE;
        archive.forgetFailures();
        if (archive.result(pt_archive_entry_place(archive.get(), index, &place, nullptr)) != PT_OK) {
            printError(dataPath + ": " + archive.failureText());
            return EXIT_FAILED;
        }
        if (place == PT_ENTRY_PAST_THE_END) {
            printError(dataPath + ": " + entryText + " runs past the end of the data file");
            return EXIT_FAILED;
        }
    }
    // An entry that check reports an error for, or that may be another data
    // file's, is refused before any output is looked at.
    std::size_t none = 0;
    archive.forgetFailures();
    if (archive.result(pt_archive_read_entry_part(archive.get(), index, 0, nullptr, 0, &none, nullptr)) != PT_OK) {
        printError(dataPath + ": " + archive.failureText());
        return EXIT_FAILED;
    }

    const std::size_t outputOperand = options.index ? 1 : 2;
    std::string outputPath;
    // A name taken from the archive goes into the current folder, opened
    // once: the library creates the file through it and never follows the
    // name, even when a symbolic link appears there while it writes.
    bool intoCurrentFolder = false;
    if (options.operands.size() > outputOperand) {
        outputPath = options.operands[outputOperand];
    } else if (const std::string name = storedName(entry); isPlainFileName(name)) {
        outputPath = name;
        intoCurrentFolder = true;
        if (programs::pathKind(outputPath, false) == programs::PathKind::SYMBOLIC_LINK) {
            printError(entryText + ": " + printableName(outputPath) +
                       " in the current folder is a symbolic link; give an output name");
            return EXIT_FAILED;
        }
    } else {
        printError(entryText + " is not a plain file name for the current folder; give an output name");
        return EXIT_FAILED;
    }
    const bool toStandardOutput = outputPath == "-" && options.operands.size() > outputOperand;

    // Ctrl-C while a large entry is written: the library stops at its next
    // piece and removes the unfinished output, then the run ends by the
    // signal.
    stopCleanlyOnSignals();
    pt_file_options fileOptions{};
    fileOptions.interrupted = programs::pendingSignal;
    pt_output_folder* folder = nullptr;
    if (intoCurrentFolder) {
        pt_error error;
        if (orOutOfMemory(pt_output_folder_open(".", &folder, &error)) != PT_OK) {
            printError(error.message);
            return EXIT_FAILED;
        }
    }
    const std::unique_ptr<pt_output_folder, decltype(&pt_output_folder_close)> folderOwner(folder,
                                                                                          pt_output_folder_close);
    const auto extract = [&](unsigned flags) {
        archive.forgetFailures();
        if (folder != nullptr) {
            return archive.result(pt_archive_extract_entry_into(archive.get(), index, folder, outputPath.c_str(),
                                                                flags, &fileOptions, nullptr));
        }
        return archive.result(pt_archive_extract_entry(
            archive.get(), index, toStandardOutput ? nullptr : outputPath.c_str(), flags, &fileOptions, nullptr));
    };
    // With -d, bytes that are no vorlex file at all are written as they are
    // stored, as --all writes them; a damaged vorlex file is an error. A
    // file output that turns out not to decode was discarded, so the stored
    // bytes simply follow; on standard output nothing can be taken back, so
    // the entry is looked at first.
    bool decode = options.decode;
    if (decode && toStandardOutput) {
        const Decompressor decompressor = newDecompressor();
        archive.forgetFailures();
        if (archive.result(pt_archive_entry_info(archive.get(), decompressor.get(), index, nullptr, nullptr,
                                                 nullptr)) == PT_ERROR_NOT_COMPRESSED) {
            decode = false;
        }
    }
    const unsigned replace = options.force ? PT_EXTRACT_REPLACE : 0u;
    pt_status status = extract((decode ? PT_EXTRACT_DECODE : 0u) | replace);
    if (decode && status == PT_ERROR_NOT_COMPRESSED) status = extract(replace);
    std::vector<std::string> lines = archive.failures();
    if (!lines.empty() && status == PT_ERROR_EXISTS) lines.front() += " (-f replaces it)";
    if (!lines.empty() && status == PT_ERROR_REFUSED) lines.front() += "; datinfo never changes an archive";
    for (const std::string& line : lines) printError(line);
    if (const int signal = programs::interruptSignal(); signal != 0) {
        std::fflush(stdout);
        programs::endBySignal(signal);
    }
    return status == PT_OK ? EXIT_OK : EXIT_FAILED;
}

// Memory kept back from the start of the run for the moment memory runs
// out: the failed allocation's exception must itself be allocated, and
// under a tight address-space limit the runtime's own reserve for that may
// never have been set up. Without it the run would end by "terminate
// called" instead of "out of memory".
void* reserve = nullptr;
constexpr std::size_t RESERVE_SIZE = 64 * 1024;

void releaseReserve() {
    std::free(reserve);
    reserve = nullptr;
    // The next failure throws std::bad_alloc into the freed room.
    std::set_new_handler(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    argv = programs::arguments(argc, argv);
    reserve = std::malloc(RESERVE_SIZE);
    if (reserve == nullptr) endOutOfMemory();
    std::set_new_handler(releaseReserve);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") {
            std::fputs(HELP, stdout);
            return packtools::finishStandardOutput("datinfo") ? EXIT_OK : EXIT_FAILED;
        }
        if (arg == "--version") {
            std::printf("datinfo %s\n", PACKTOOLS_VERSION);
            return packtools::finishStandardOutput("datinfo") ? EXIT_OK : EXIT_FAILED;
        }
    }
    std::string error;
    const Options options = parseCommandLine(argc, argv, error);
    if (!error.empty()) return usageError(error);
    // Past a file-size limit a write must fail with an error that can be
    // reported and cleaned up after, not kill the process halfway.
    programs::ignoreFileSizeLimit();
    int status = EXIT_OK;
    try {
        if (options.command == "list") {
            status = runList(options);
        } else if (options.command == "check") {
            status = runCheck(options);
        } else {
            status = runExtract(options);
        }
    } catch (const std::bad_alloc&) {
        // An output being written was discarded as the run unwound.
        std::fflush(stdout);
        printError("out of memory");
        return EXIT_FAILED;
    }
    // A listing or report that did not reach its reader (a full disk, a
    // closed file) is a failure, whatever the archive holds.
    return packtools::finishStandardOutput("datinfo") ? status : EXIT_FAILED;
}
