#include "command_line.h"

#include <charconv>
#include <string_view>
#include <utility>

namespace datpack {

namespace {

// More threads than this would only cost memory: each holds a compressor.
constexpr unsigned MAX_JOBS = 256;

bool parseJobs(std::string_view text, unsigned& jobs) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > MAX_JOBS) return false;
    jobs = value;
    return true;
}

// The longest wait --wait takes: its milliseconds fit a 32-bit long (the
// library's limit is a long, which Windows keeps at 32 bits).
constexpr long MAX_WAIT_SECONDS = 2000000;

// SECONDS: digits, optionally a point and more digits ("0", "2.5"). A
// fraction finer than a millisecond is rounded up, so that only 0 itself
// means "do not wait".
bool parseWait(std::string_view text, long& milliseconds) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto allDigits = [](std::string_view digits) {
        return digits.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (whole.empty() || !allDigits(whole) || !allDigits(fraction)) return false;
    if (point != std::string_view::npos && fraction.empty()) return false;
    long seconds = 0;
    const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
    if (error != std::errc() || end != whole.data() + whole.size() || seconds > MAX_WAIT_SECONDS) return false;
    long thousandths = 0;
    for (std::size_t i = 0; i < 3; ++i) thousandths = thousandths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    const bool finer = fraction.size() > 3 && fraction.substr(3).find_first_not_of('0') != std::string_view::npos;
    milliseconds = seconds * 1000 + thousandths + (finer ? 1 : 0);
    return milliseconds <= MAX_WAIT_SECONDS * 1000;
}

CommandLine usageError(std::string problem) {
    CommandLine line;
    line.action = CommandLine::Action::UsageError;
    line.problem = std::move(problem);
    return line;
}

}  // namespace

const char* helpText() {
    return "usage: datpack [-c | --compress] [--bare] [-j N] [--skip-identical] [--allow-duplicates]\n"
           "               [--wait SECONDS] [--share-directory] [-T LIST | --files-from LIST] [--null]\n"
           "               ARCHIVE.DAT [FILE...]\n"
           "       datpack --sync [-c [--bare]] [-j N] [--wait SECONDS] [-T LIST [--null]]\n"
           "               ARCHIVE.DAT [FILE...]\n"
           "Adds every FILE, then every file named by a line of LIST, to the archive\n"
           "ARCHIVE.DAT (with its directory file), in one all-or-nothing run.\n"
           "Each goes in under its base name (after the last / or \\), cut to 12 bytes.\n"
           "With --sync the archive afterwards holds exactly these files, in this order,\n"
           "byte for byte as a new archive of them would; nothing is written when it\n"
           "already does.\n"
           "  -c, --compress           store each file as a vorlex container\n"
           "      --bare               with -c: store bare chains instead\n"
           "  -j N                     compress on N threads (default: all cores)\n"
           "  -T, --files-from LIST    also add the files named in LIST, one per line\n"
           "                           (- reads the list from standard input)\n"
           "      --null               the paths in LIST end with a NUL byte, not a line\n"
           "                           ending (find -print0); without it a NUL is refused\n"
           "      --skip-identical     leave out a file whose name and stored bytes equal\n"
           "                           an entry's in the archive\n"
           "      --allow-duplicates   add a file whose name is taken all the same\n"
           "      --wait SECONDS       while another program holds the archive, wait at most\n"
           "                           this long (0: not at all), then fail; default: wait\n"
           "                           as long as it takes (decimals allowed: 2.5)\n"
           "      --share-directory    let a new data file use a directory file that another\n"
           "                           data file beside it uses (R.2.DAT and R.1.DAT share R.dir)\n"
           "      --sync               replace the archive whole, at once, by one that holds\n"
           "                           exactly the files given (no files: an empty archive);\n"
           "                           entries that did not change are copied, not read again\n"
           "      --help               this text\n"
           "      --version            the version\n"
           "Status: 0 done, 1 refused or failed (the archive is as it was), 2 usage error.\n";
}

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    Options& options = line.options;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.emplace_back(arg);
            continue;
        }
        // The value of an option that takes one: the next argument.
        const auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help") {
            line.action = CommandLine::Action::Help;
            return line;
        } else if (arg == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        } else if (arg == "-c" || arg == "--compress") {
            options.compress = true;
        } else if (arg == "--bare") {
            options.bare = true;
        } else if (arg == "--skip-identical") {
            options.skipIdentical = true;
        } else if (arg == "--allow-duplicates") {
            options.allowDuplicates = true;
        } else if (arg == "--share-directory") {
            options.shareDirectory = true;
        } else if (arg == "--sync") {
            options.sync = true;
        } else if (arg == "--null") {
            options.nullSeparated = true;
        } else if (arg == "--wait" || arg.starts_with("--wait=")) {
            std::string text(arg == "--wait" ? "" : arg.substr(std::string_view("--wait=").size()));
            if (arg == "--wait" && !value(text)) return usageError("--wait needs a number of seconds");
            if (!parseWait(text, options.waitMilliseconds)) {
                return usageError("--wait takes a number of seconds from 0 to " + std::to_string(MAX_WAIT_SECONDS) +
                                  " (such as 0, 30 or 2.5), not \"" + text + "\"");
            }
        } else if (arg.starts_with("-j")) {
            std::string text(arg.substr(2));
            if (arg == "-j" && !value(text)) return usageError("-j needs a number of threads");
            if (!parseJobs(text, options.jobs)) {
                return usageError("-j takes a number of threads from 1 to " + std::to_string(MAX_JOBS) + ", not \"" +
                                  text + "\"");
            }
        } else if (arg == "-T" || arg == "--files-from") {
            std::string list;
            if (!value(list)) return usageError(std::string(arg) + " needs a LIST file (- for standard input)");
            options.lists.push_back(std::move(list));
        } else if (arg.starts_with("--files-from=")) {
            options.lists.emplace_back(arg.substr(std::string_view("--files-from=").size()));
        } else {
            return usageError("unknown option " + std::string(arg));
        }
    }
    if (options.bare && !options.compress) return usageError("--bare only goes with -c (--compress)");
    if (options.nullSeparated && options.lists.empty()) return usageError("--null only goes with -T (--files-from)");
    if (operands.empty()) return usageError("no ARCHIVE.DAT given");
    options.archive = std::move(operands.front());
    options.files.assign(std::make_move_iterator(operands.begin() + 1), std::make_move_iterator(operands.end()));
    if (options.sync) {
        // A sync replaces the archive whole: there is no entry to skip, to
        // keep beside a duplicate, or to leave to another data file.
        for (const auto& [given, name] : {std::pair{options.skipIdentical, "--skip-identical"},
                                          std::pair{options.allowDuplicates, "--allow-duplicates"},
                                          std::pair{options.shareDirectory, "--share-directory"}}) {
            if (given) return usageError(std::string(name) + " does not go with --sync: a sync replaces the archive whole");
        }
        // No files: the archive becomes an empty one.
        line.action = CommandLine::Action::Sync;
        return line;
    }
    if (options.files.empty() && options.lists.empty()) {
        return usageError("no FILE and no LIST given: nothing to add");
    }
    line.action = CommandLine::Action::Pack;
    return line;
}

}  // namespace datpack
