// Compresses the file at inputPath into outputPath, as vorlex does.
#pragma once

#include <optional>

#include "chain_writer.h"
#include "file_run.h"

namespace vorlex {

// Opens both files, writes the whole output and returns nothing, or returns
// the failure without printing anything. The input is read one block at a
// time, so memory does not grow with its size. The output appears under its
// name only when it is complete (see output_file.h): a failed or interrupted
// run leaves it as it was, or, for an output that must be written in place,
// empty, and the failure's outputNote says so. Blocks are encoded on
// threadCount threads; the output does not depend on the thread count.
std::optional<FileFailure> compressFile(const char* inputPath, const char* outputPath, OutputForm form,
                                        unsigned threadCount, const FileRunHooks& hooks = {});

}  // namespace vorlex
