// One run of vorlex: compress the file at inputPath into outputPath.
#pragma once

namespace vorlex {

enum class OutputForm { Container, Bare };

// Exit statuses of a run. A completed run ends with 1, not 0.
inline constexpr int EXIT_COMPLETED = 1;
inline constexpr int EXIT_USAGE = 0;
inline constexpr int EXIT_FAILED = -1;

// Opens both files, writes the whole output and returns EXIT_COMPLETED, or
// reports the failure and returns EXIT_FAILED. "Can not open file: %s" and
// "Can not create file: %s" go to standard output without a line ending;
// each is followed by one line on standard error with the reason, and every
// other failure is one line on standard error naming the file and the reason.
// The output appears under its name only when it is complete (see
// output_file.h): a failed or interrupted run leaves it as it was, or, for an
// output that must be written in place, empty, and says so on standard error.
// Blocks are encoded on one thread per core; the output does not depend on
// the thread count.
int compressFile(const char* inputPath, const char* outputPath, OutputForm form);
int compressFile(const char* inputPath, const char* outputPath, OutputForm form,
                 unsigned threadCount);

}  // namespace vorlex
