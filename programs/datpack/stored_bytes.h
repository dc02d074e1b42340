// The bytes each file is stored as: read whole and, with -c, compressed into
// vorlex's container or bare chain, on several threads at once.
//
// Each worker thread takes the next file not yet taken, reads it (see
// file_snapshot.h) and compresses it through a pt_compressor of its own that
// it keeps for all its files, so the match index is allocated once per
// thread. The output does not depend on the number of threads. A file's
// input is let go as soon as it is compressed; what is kept until the
// archive is written is every file's stored bytes (with -c the compressed
// bytes, without it the files' bytes).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "file_list.h"
#include "file_snapshot.h"

namespace datpack {

struct StoredFile {
    std::vector<std::uint8_t> bytes;
    std::string failure;    // empty when the bytes are there
    FileIdentity identity;  // the file they were read from
};

struct StoreSettings {
    bool compress = false;
    bool bare = false;
    unsigned threads = 1;
    // Asked between files: a signal's number stops the work.
    int (*interrupted)(void* user) = nullptr;
    // Raised by the input bytes of each finished file, for the progress line.
    std::atomic<std::uint64_t>* done = nullptr;
};

// Works out every file's stored bytes; `tick` is called on the calling
// thread a few times per second while the workers run (for the progress
// line). Files after the first failure (or an interruption) may be left
// undone, with neither bytes nor failure.
std::vector<StoredFile> storeFiles(const std::vector<FileToPack>& files, const StoreSettings& settings,
                                   void (*tick)(void*), void* tickUser);

}  // namespace datpack
