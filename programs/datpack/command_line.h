// datpack's command line: what the arguments ask for, or why they cannot be
// understood (a usage error, status 2).
#pragma once

#include <string>
#include <vector>

namespace datpack {

struct Options {
    bool compress = false;          // -c: store vorlex containers
    bool bare = false;              // --bare (with -c): store bare chains
    unsigned jobs = 0;              // -j N; 0: one per processor core
    bool skipIdentical = false;     // --skip-identical
    bool allowDuplicates = false;   // --allow-duplicates
    bool shareDirectory = false;    // --share-directory
    bool sync = false;              // --sync: the archive holds exactly the files
    long waitMilliseconds = -1;     // --wait SECONDS, in ms; negative: wait for ever
    std::vector<std::string> lists; // -T LIST / --files-from LIST, in order
    bool nullSeparated = false;     // --null: LIST paths end with a NUL byte
    std::string archive;            // ARCHIVE.DAT
    std::vector<std::string> files; // FILE...
};

struct CommandLine {
    enum class Action { Pack, Sync, Help, Version, UsageError };
    Action action = Action::UsageError;
    Options options;
    std::string problem;  // for UsageError: what is wrong, one line
};

CommandLine parseCommandLine(int argc, char** argv);

// The text --help prints.
const char* helpText();

}  // namespace datpack
