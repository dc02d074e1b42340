/*
 * Prints datpack's messages on standard error, each prefixed with "datpack: ". It also tells
 * whether paths lead to the archive's own files. keepWholeMessage stores the library's failure
 * text into the std::string passed as its user pointer. journalLeftBeside and ownFilesAmong get
 * the directory file's path from pt_directory_path_for and compare files by identity.
 */
#include "run_messages.h"

#include <cstdio>

#include "interrupt_signals.h"

namespace datpack {

void printError(const std::string& text) { std::fprintf(stderr, "datpack: %s\n", text.c_str()); }

// Each call overwrites the string, so it holds the last message given.
void keepWholeMessage(void* user, const char* text) { *static_cast<std::string*>(user) = text; }

void printNotice(void*, pt_notice_kind, size_t, const char*, const char* text) { printError(text); }

int refuse(const std::string& archive, const char* what) {
    printError(archive + ": nothing was " + what + "; the archive is as it was");
    return EXIT_FAILED;
}

// Standard output is flushed first, so what was printed there is written out before the signal
// ends the process.
void endBySignal(int signal) {
    std::fflush(stdout);
    programs::endBySignal(signal);
}

bool journalLeftBeside(const std::string& archive) {
    std::vector<char> directory(archive.size() + 8);
    std::size_t length = 0;
    // If the path cannot be obtained, the answer is that no journal is left.
    if (pt_directory_path_for(archive.c_str(), directory.data(), directory.size(), &length) != PT_OK) return false;
    FileIdentity journal;
    // The journal is the directory file's path plus ".journal", and it counts as left when
    // identityAt can examine it.
    return identityAt(std::string(directory.data()) + ".journal", journal);
}

std::vector<std::string> ownFilesAmong(const std::string& archive, const std::vector<std::string>& paths,
                                       const std::vector<FileIdentity>& identities) {
    std::vector<std::string> lines;
    std::vector<char> directory(archive.size() + 8);
    std::size_t length = 0;
    // Without the directory path, no lines are returned and nothing is refused for this reason.
    if (pt_directory_path_for(archive.c_str(), directory.data(), directory.size(), &length) != PT_OK) return lines;
    FileIdentity data;
    FileIdentity index;
    const bool haveData = identityAt(archive, data);
    const bool haveIndex = identityAt(directory.data(), index);
    for (std::size_t i = 0; i < paths.size() && i < identities.size(); ++i) {
        // Comparing identities also catches hard links and other spellings of the same path, and a
        // path matching both files gets both lines.
        if (haveData && identities[i] == data) lines.push_back(paths[i] + ": this is the archive's own data file");
        if (haveIndex && identities[i] == index) lines.push_back(paths[i] + ": this is the archive's own directory file");
    }
    return lines;
}

}  // namespace datpack
