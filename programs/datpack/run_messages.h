// What a pack and a sync print besides their results, and how either ends
// early: every line starts with "datpack: ", and a refusal ends with a line
// that says plainly that the archive was not touched.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "file_snapshot.h"
#include "packtools/append.h"

namespace datpack {

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

void printError(const std::string& text);

// A pt_failure_callback that keeps the whole message of a failing call in
// the std::string that `user` points to: pt_error holds only its first
// bytes, and a long path would cut the reason off.
void keepWholeMessage(void* user, const char* text);

// A notice of the library (a recovery, a wait for another program), as it
// comes.
void printNotice(void* user, pt_notice_kind kind, size_t item, const char* path, const char* text);

// The last line of a refusal: "ARCHIVE: nothing was `what`; the archive is
// as it was". Returns EXIT_FAILED.
int refuse(const std::string& archive, const char* what);

// Ends the run by the signal that asked it to stop: nothing more is written.
[[noreturn]] void endBySignal(int signal);

// Whether a journal lies beside the archive's directory file: after a
// failed run, the one case in which the archive is not as it was (its
// rollback, or the switch to a sync's new files, failed too, and the next
// run completes it; the library's message says so).
bool journalLeftBeside(const std::string& archive);

// One line for each file (by its path and the identity it was read with)
// that is the archive's own data or directory file.
std::vector<std::string> ownFilesAmong(const std::string& archive, const std::vector<std::string>& paths,
                                       const std::vector<FileIdentity>& identities);

}  // namespace datpack
