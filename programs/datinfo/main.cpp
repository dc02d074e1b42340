// datinfo: lists, checks and extracts the files stored in an archive made by
// datappend, without ever changing the archive.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_check.h"
#include "archive_reader.h"
#include "entry_attribution.h"
#include "entry_selection.h"
#include "output_file.h"
#include "printable_name.h"
#include "standard_output.h"
#include "stored_data.h"

namespace {

using namespace datappend;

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
    "Lists, checks and extracts the files stored in an archive made by datappend\n"
    "(ARCHIVE.DAT and its directory file ARCHIVE.dir). The archive is only read.\n"
    "\n"
    "  list      one line per directory entry: index, name, size, dataOffset and\n"
    "            what the data is, separated by tabs, after a header line\n"
    "  check     reports each problem of the two files on its own line\n"
    "  extract   writes one stored file to OUTPUT (- for standard output), or\n"
    "            without OUTPUT to its stored name in the current folder\n"
    "\n"
    "  -d           check: also decode every vorlex container and bare chain;\n"
    "               extract: decode a vorlex container or bare chain on the way out\n"
    "  -f           extract: replace an existing output file\n"
    "  --index N    extract: the entry at position N (from 0), not by name\n"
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
    } else if (command == "list" && (options.decode || options.force || options.index)) {
        error = "list takes no options";
    } else if (command == "check" && (options.force || options.index)) {
        error = "check takes only -d";
    } else if (command != "extract" && operands != 1) {
        error = command + " takes one archive (the data file)";
    } else if (command == "extract" && options.index && (operands < 1 || operands > 2)) {
        error = "extract --index N takes the archive and, optionally, an output";
    } else if (command == "extract" && !options.index && (operands < 2 || operands > 3)) {
        error = "extract takes the archive, a stored name and, optionally, an output";
    }
    return options;
}

bool openArchive(OpenArchive& archive, const std::string& dataPath) {
    std::string failure;
    if (archive.open(dataPath, failure)) return true;
    printError(failure);
    return false;
}

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What list shows for an entry that is not read from this data file.
std::optional<std::string> notHere(const Attribution& at) {
    if (at.place == EntryPlace::Elsewhere) return "not in this data file (shared directory file)";
    if (at.place == EntryPlace::Undecided) return "undecided (shared directory file)";
    return std::nullopt;
}

int runList(const Options& options) {
    ArchiveIo io;
    OpenArchive archive(io);
    if (!openArchive(archive, options.operands[0])) return EXIT_FAILED;
    const ArchiveContents& contents = archive.contents();

    // Errors are told after the listing; a few are enough to show, and
    // `check` tells them all.
    constexpr std::size_t ERRORS_SHOWN = 100;
    std::vector<std::string> errors;
    std::uint64_t errorCount = 0;
    checkArchive(archive, [&](const Problem& problem) {
        if (problem.severity != Severity::Error) return;
        if (errors.size() < ERRORS_SHOWN) errors.push_back(problem.text);
        ++errorCount;
    });
    EntryAttribution attribution;
    int error = attribution.compute(archive);
    std::printf("# data file %s, directory file %s: %s (index, name, size, dataOffset, contents)\n",
                contents.dataPath.c_str(), contents.directoryPath.c_str(),
                plural(contents.entryCount, "entry", "entries").c_str());
    bool failed = false;
    if (error == 0) {
        error = archive.forEachEntry([&](std::uint64_t i, const StoredEntry& entry) {
            std::string what = "past the end of the data file";
            if (const auto elsewhere = notHere(attribution.of(i, entry))) {
                what = *elsewhere;
            } else if (insideDataFile(entry, contents.dataLength)) {
                StoredData data;
                std::string failure;
                if (examineStoredData(archive.dataFile(), entry, data, failure)) {
                    what = describe(data);
                } else {
                    what = "unreadable";
                    printError(describeEntry(i, entry) + ": " + failure);
                    failed = true;
                }
            }
            std::printf("%llu\t%s\t%u\t%u\t%s\n", static_cast<unsigned long long>(i),
                        printableName(entry.name()).c_str(), entry.size, entry.dataOffset, what.c_str());
            return true;
        });
    }
    if (!packtools::finishStandardOutput("datinfo")) failed = true;
    if (error != 0) {
        printError("cannot read the directory file " + contents.directoryPath + ": " + describeError(error));
        failed = true;
    }
    // The listing shows what is there; what makes it untrustworthy is said
    // on stderr and in the status, and `check` tells the rest.
    for (const std::string& text : errors) printError(contents.dataPath + ": " + text);
    if (errorCount > errors.size()) {
        printError(contents.dataPath + ": " + std::to_string(errorCount - errors.size()) +
                   " more errors; datinfo check lists them all");
    }
    return failed || errorCount > 0 ? EXIT_FAILED : EXIT_OK;
}

int runCheck(const Options& options) {
    ArchiveIo io;
    OpenArchive archive(io);
    if (!openArchive(archive, options.operands[0])) return EXIT_FAILED;
    const ArchiveContents& contents = archive.contents();

    std::uint64_t errors = 0;
    std::uint64_t warnings = 0;
    const auto report = [&](const Problem& problem) {
        const bool error = problem.severity == Severity::Error;
        (error ? errors : warnings) += 1;
        std::printf("%s: %s\n", error ? "error" : "warning", problem.text.c_str());
    };
    checkArchive(archive, report);
    std::uint64_t decoded = 0;
    if (options.decode) {
        EntryAttribution attribution;
        int error = attribution.compute(archive);
        if (error == 0) {
            error = archive.forEachEntry([&](std::uint64_t i, const StoredEntry& entry) {
                if (notHere(attribution.of(i, entry)) || !insideDataFile(entry, contents.dataLength)) return true;
                StoredData data;
                std::string failure;
                if (!examineStoredData(archive.dataFile(), entry, data, failure)) {
                    report({Severity::Error, describeEntry(i, entry) + ": " + failure, i, {}});
                } else if (data.kind == StoredData::Kind::DamagedContainer) {
                    report({Severity::Error, describeEntry(i, entry) + ": " + describe(data), i, {}});
                } else if (data.kind == StoredData::Kind::VorlexContainer ||
                           data.kind == StoredData::Kind::VorlexBareChain) {
                    ++decoded;
                }
                return true;
            });
        }
        if (error != 0) {
            report({Severity::Error,
                    "cannot read the directory file " + contents.directoryPath + ": " + describeError(error),
                    {},
                    {}});
        }
    }
    std::string summary = contents.dataPath + ": " + (errors == 0 ? "ok, " : "") +
                          plural(contents.entryCount, "entry", "entries");
    if (options.decode) summary += ", " + plural(decoded, "vorlex file", "vorlex files") + " decoded";
    if (errors > 0) summary += ", " + plural(errors, "error", "errors");
    if (warnings > 0) summary += ", " + plural(warnings, "warning", "warnings");
    std::printf("%s\n", summary.c_str());
    return errors == 0 ? EXIT_OK : EXIT_FAILED;
}

bool sameFile(const struct stat& a, const std::optional<packtools::FileIdentity>& b) {
    return b && a.st_dev == b->device && a.st_ino == b->inode;
}

int runExtract(const Options& options) {
    ArchiveIo io;
    OpenArchive archive(io);
    if (!openArchive(archive, options.operands[0])) return EXIT_FAILED;
    const ArchiveContents& contents = archive.contents();
    if (!contents.leftoverJournal.empty()) {
        printError("warning: an interrupted append left its rollback journal " + contents.leftoverJournal +
                   "; the newest entry may be incomplete");
    }

    std::uint64_t index = 0;
    std::string failure;
    const bool selected = options.index ? selectEntryByIndex(contents.entryCount, *options.index, index, failure)
                                        : selectEntryByName(archive, options.operands[1], index, failure);
    StoredEntry entry;
    if (selected) {
        if (const int error = archive.readEntry(index, entry); error != 0) {
            failure = "cannot read the directory file " + contents.directoryPath + ": " + describeError(error);
        }
    }
    if (!failure.empty()) {
        printError(contents.dataPath + ": " + failure);
        return EXIT_FAILED;
    }
    const std::string entryText = describeEntry(index, entry);
    if (!insideDataFile(entry, contents.dataLength) && !contents.sharedDirectory()) {
        printError(contents.dataPath + ": " + entryText + " runs past the end of the data file");
        return EXIT_FAILED;
    }
    if (const std::optional<std::string> refusal = refusalToExtract(archive, index, entry)) {
        printError(contents.dataPath + ": " + *refusal);
        return EXIT_FAILED;
    }

    const std::size_t outputOperand = options.index ? 1 : 2;
    std::string outputPath;
    if (options.operands.size() > outputOperand) {
        outputPath = options.operands[outputOperand];
    } else if (isPlainFileName(entry.name())) {
        outputPath = entry.name();
        // Replacing follows a symbolic link to its target, which may lie
        // anywhere: a name taken from the archive never does.
        struct stat link {};
        if (::lstat(outputPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            printError(entryText + ": " + printableName(outputPath) +
                       " in the current folder is a symbolic link; give an output name");
            return EXIT_FAILED;
        }
    } else {
        printError(entryText + " is not a plain file name for the current folder; give an output name");
        return EXIT_FAILED;
    }
    const bool toStandardOutput = outputPath == "-" && options.operands.size() > outputOperand;
    // The name the messages give the output.
    const std::string outputName = toStandardOutput ? "standard output" : outputPath;

    // Writing over either archive file would change the archive.
    const auto dataIdentity = packtools::identityOf(archive.dataFile().descriptor());
    const auto directoryIdentity = packtools::identityOf(archive.directoryFile().descriptor());
    struct stat existing {};
    if (!toStandardOutput && ::stat(outputPath.c_str(), &existing) == 0 &&
        (sameFile(existing, dataIdentity) || sameFile(existing, directoryIdentity))) {
        printError(outputPath + " is a file of the archive itself; datinfo never changes an archive");
        return EXIT_FAILED;
    }

    packtools::OutputOptions outputOptions;
    outputOptions.mode = toStandardOutput ? packtools::OutputMode::StandardOutput
                         : options.force  ? packtools::OutputMode::Replace
                                          : packtools::OutputMode::CreateOnly;
    outputOptions.mustNotBe = dataIdentity;
    outputOptions.refuseStreams = false;
    // A pipe, device or socket under the output name is refused at once
    // (- writes to standard output): opening a pipe would wait for a reader.
    outputOptions.refuseNonRegular = true;
    packtools::OutputFile output;
    std::optional<packtools::OutputFailure> outputFailure = output.open(outputPath.c_str(), outputOptions);
    if (outputFailure) {
        std::string reason = outputFailure->reason();
        if (outputFailure->problem == packtools::OutputProblem::AlreadyExists) reason += " (-f replaces it)";
        printError(outputName + ": " + reason);
        return EXIT_FAILED;
    }

    const CopyResult copied = copyStoredData(
        archive.dataFile(), entry, options.decode,
        [&](std::span<const std::uint8_t> bytes) {
            outputFailure = output.write(bytes.data(), bytes.size());
            return !outputFailure;
        },
        failure);
    if (copied == CopyResult::Done) outputFailure = output.commit();
    if (copied == CopyResult::ReadFailed || copied == CopyResult::NotAContainer) {
        printError(contents.dataPath + ": " + entryText + ": " + failure);
    } else if (outputFailure) {
        std::string reason = outputFailure->reason();
        if (outputFailure->problem == packtools::OutputProblem::AlreadyExists) reason += " (-f replaces it)";
        printError(outputName + ": " + reason);
    }
    if (copied != CopyResult::Done || outputFailure) {
        if (const std::optional<std::string> note = output.discard()) printError(outputName + ": " + *note);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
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
    std::signal(SIGXFSZ, SIG_IGN);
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
