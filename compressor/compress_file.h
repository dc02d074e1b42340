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
// every other failure is one line on standard error naming the file and the
// reason. A run that fails after the output was created removes that output
// when it is a regular file, so no half-written file is left behind.
// Blocks are encoded on one thread per core; the output does not depend on
// the thread count.
int compressFile(const char* inputPath, const char* outputPath, OutputForm form);
int compressFile(const char* inputPath, const char* outputPath, OutputForm form,
                 unsigned threadCount);

}  // namespace vorlex
