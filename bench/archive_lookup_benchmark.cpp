// archive_lookup_benchmark [ENTRIES [FILES]]: two figures of opening and
// looking up in an archive, each against a baseline measured in the same run.
//
//   1. Looking up every name of an archive of ENTRIES entries (19,990 by
//      default, near the slot table's limit) with pt_archive_find, against
//      finding each by a walk of the directory (pt_archive_entries a chunk at
//      a time, the way a lookup without an index goes). The first lookup on
//      a handle builds the index; it is shown apart.
//   2. pt_archive_open and pt_archive_close of that archive in a folder that
//      also holds FILES other files (20,000 by default), against the same in
//      a folder that holds only the archive. Then the first call that lists
//      the folder (pt_archive_sharing_data_files), where that cost now lies.
//
// Times are wall-clock, the fastest of 5 rounds, since the machine may be
// shared. The archive and the folders are made under /tmp and removed.
#include <fcntl.h>
#include <unistd.h>

#include <packtools/packtools.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int ROUNDS = 5;

double fastest(const std::function<void()>& run, int rounds = ROUNDS) {
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void die(const char* what) {
    std::fprintf(stderr, "archive_lookup_benchmark: %s\n", what);
    std::exit(1);
}

// An archive of `count` one-byte entries named "as_0000000" on.
std::vector<std::string> makeArchive(const std::string& dataPath, std::size_t count) {
    std::vector<std::string> names;
    pt_batch* batch = nullptr;
    if (pt_batch_begin(dataPath.c_str(), nullptr, &batch, nullptr) != PT_OK) die("cannot begin the batch");
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "as_%07zu", i % 10000000);
        names.emplace_back(name);
        const unsigned char byte = static_cast<unsigned char>(i);
        if (pt_batch_add_buffer(batch, name, &byte, 1, nullptr) != PT_OK) die("cannot add a buffer");
    }
    pt_error error;
    if (pt_batch_commit(batch, &error) != PT_OK) die(error.message);
    return names;
}

pt_archive* open(const std::string& dataPath) {
    pt_archive* archive = nullptr;
    pt_error error;
    if (pt_archive_open(dataPath.c_str(), &archive, &error) != PT_OK) die(error.message);
    return archive;
}

// The first entry named `field` (12 bytes), by a walk of the directory.
std::size_t walkFor(const pt_archive* archive, const char* field, std::vector<pt_entry>& chunk) {
    const std::size_t count = pt_archive_entry_count(archive);
    for (std::size_t first = 0; first < count;) {
        std::size_t copied = 0;
        pt_archive_entries(archive, first, chunk.size(), chunk.data(), nullptr, &copied, nullptr);
        for (std::size_t i = 0; i < copied; ++i) {
            if (std::memcmp(chunk[i].name, field, PT_ENTRY_NAME_SIZE) == 0) return first + i;
        }
        if (copied == 0) break;
        first += copied;
    }
    return count;
}

void lookups(const std::string& dataPath, const std::vector<std::string>& names) {
    const double perName = 1e6 / static_cast<double>(names.size());
    std::size_t wrong = 0;
    double firstLookup = 1e30;
    for (int round = 0; round < ROUNDS; ++round) {
        pt_archive* archive = open(dataPath);
        std::size_t index = 0;
        const auto start = std::chrono::steady_clock::now();
        pt_archive_find(archive, names.front().c_str(), &index);
        firstLookup =
            std::min(firstLookup, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        pt_archive_close(archive);
    }
    pt_archive* archive = open(dataPath);
    const double indexed = fastest([&] {
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::size_t index = 0;
            if (pt_archive_find(archive, names[i].c_str(), &index) != PT_OK || index != i) ++wrong;
        }
    });
    // The walk costs seconds for every name: its figure comes from a sample
    // of names spread over the directory, each found once per round.
    std::vector<pt_entry> chunk(4096);
    constexpr std::size_t SAMPLE = 200;
    const double walked = fastest(
        [&] {
            for (std::size_t k = 0; k < SAMPLE; ++k) {
                const std::size_t i = k * names.size() / SAMPLE;
                char field[PT_ENTRY_NAME_SIZE];
                std::memset(field, ' ', sizeof field);
                std::memcpy(field, names[i].data(), names[i].size());
                if (walkFor(archive, field, chunk) != i) ++wrong;
            }
        },
        3);
    pt_archive_close(archive);
    if (wrong != 0) std::fprintf(stderr, "%zu lookups found the wrong entry\n", wrong);
    const double walkedPerName = walked / SAMPLE * 1e6;
    std::printf("lookup of all %zu names, indexed:        %.2f ms (%.3f us a name)\n", names.size(), indexed * 1e3,
                indexed * perName);
    std::printf("first lookup on a handle (builds index): %.2f ms\n", firstLookup * 1e3);
    std::printf("lookup by a walk of the directory:       %.1f us a name (%zu names sampled)\n", walkedPerName,
                SAMPLE);
    std::printf("walk / index, a name:                    %.0fx faster\n", walkedPerName / (indexed * perName));
}

void opens(const fs::path& root, std::size_t files) {
    const fs::path alone = root / "alone";
    const fs::path crowded = root / "crowded";
    fs::create_directories(alone);
    fs::create_directories(crowded);
    fs::copy_file(root / "A.DAT", alone / "A.DAT");
    fs::copy_file(root / "A.dir", alone / "A.dir");
    fs::copy_file(root / "A.DAT", crowded / "A.DAT");
    fs::copy_file(root / "A.dir", crowded / "A.dir");
    for (std::size_t i = 0; i < files; ++i) {
        const std::string name = (crowded / ("asset_" + std::to_string(i) + ".png")).string();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) die("cannot create the folder's files");
        ::close(fd);
    }
    const auto openClose = [](const fs::path& folder) {
        return fastest([&] {
            for (int i = 0; i < 20; ++i) pt_archive_close(open((folder / "A.DAT").string()));
        }) / 20;
    };
    const auto firstListing = [](const fs::path& folder) {
        return fastest([&] {
            pt_archive* archive = open((folder / "A.DAT").string());
            if (pt_archive_sharing_data_files(archive) != 0) die("the folder holds another data file");
            pt_archive_close(archive);
        });
    };
    const double empty = openClose(alone);
    const double full = openClose(crowded);
    std::printf("open + close, folder of the archive only: %.3f ms\n", empty * 1e3);
    std::printf("open + close, folder of %zu more files: %.3f ms\n", files, full * 1e3);
    std::printf("crowded / empty folder, open:            %.2fx\n", full / empty);
    std::printf("open + first sharing look, crowded:      %.3f ms (the folder is listed here, once a handle)\n",
                firstListing(crowded) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 19990;
    const std::size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
    char folder[] = "/tmp/archive_lookup_benchmark_XXXXXX";
    if (mkdtemp(folder) == nullptr) die("cannot make a folder under /tmp");
    const fs::path root(folder);
    const std::vector<std::string> names = makeArchive((root / "A.DAT").string(), entries);
    lookups((root / "A.DAT").string(), names);
    opens(root, files);
    fs::remove_all(root);
    return 0;
}
