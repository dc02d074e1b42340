// datappend's append on arbitrary existing archive files: data files that
// are short, random, with counts of any value, holes in the slot table or a
// full table; directory files of any length and count; files to add that are
// missing, folders, empty, or one of the archive files themselves.
//
// Every run must end, and afterwards:
// - a refusal or failure (status 1) leaves both files byte for byte as they
//   were and no other file behind; it happens exactly for a data file
//   shorter than 80006 bytes, a slot table with no free slot, a directory
//   file shorter than 16 bytes, a file of either kind of 8 bytes or more that
//   does not start with its marker, an existing archive file as the file to
//   add, and a data path that is its own directory;
// - an append (status 0) changes nothing of either file but the two counts,
//   the first free slot (offsets 16 to 80003, from 0 to the new data
//   offset) and what it adds at their ends: one 36-byte entry, and a gap of
//   81 to 96 zeros followed by the added file's bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "append.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::size_t kInitialData = 80006;
constexpr std::size_t kSlotsEnd = 80004;
constexpr std::uint8_t kDataMagic[] = {0x4C, 0x42, 0x20, 0x44, 0x41, 0x54, 0x1A, 0x00};
constexpr std::uint8_t kDirectoryMagic[] = {0x4C, 0x42, 0x20, 0x44, 0x49, 0x52, 0x1A, 0x00};

// A file of 8 bytes or more must start with its marker.
bool wrongMarker(const Bytes& bytes, const std::uint8_t (&magic)[8]) {
    return bytes.size() >= 8 && !std::equal(std::begin(magic), std::end(magic), bytes.begin());
}

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "archive invariant broken: %s\n", what);
    std::abort();
}

std::uint32_t load(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void store(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::optional<Bytes> readIfPresent(const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    Bytes bytes(fs::file_size(path));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    require(file != nullptr && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size(), "reading back");
    std::fclose(file);
    return bytes;
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(), "writing");
    std::fclose(file);
}

std::size_t entriesInFolder() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("."), fs::directory_iterator()));
}

std::optional<Bytes> makeDataFile(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return std::nullopt;
    case 1:  // anything short, usually below the minimum length
        return in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 300));
    default: {
        Bytes data(kInitialData + in.ConsumeIntegralInRange<std::size_t>(0, 3000), 0);
        const std::uint8_t magic[] = {0x4C, 0x42, 0x20, 0x44, 0x41, 0x54, 0x1A, 0x00};
        std::copy(std::begin(magic), std::end(magic), data.begin());
        store(data, 8, in.ConsumeIntegral<std::uint32_t>());
        // A run of used slots, up to the whole table, then a few pokes
        // anywhere in the header, table and data.
        const std::size_t used = in.ConsumeBool() ? 19997 : in.ConsumeIntegralInRange<std::size_t>(0, 40);
        for (std::size_t k = 0; k < used; ++k) store(data, 16 + 4 * k, 0x13880 + 16 * static_cast<std::uint32_t>(k));
        for (int pokes = in.ConsumeIntegralInRange(0, 8); pokes > 0; --pokes) {
            data[in.ConsumeIntegralInRange<std::size_t>(0, data.size() - 1)] = in.ConsumeIntegral<std::uint8_t>();
        }
        if (in.ConsumeBool()) data.resize(kInitialData - in.ConsumeIntegralInRange<std::size_t>(0, 8));
        return data;
    }
    }
}

std::optional<Bytes> makeDirectoryFile(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        return std::nullopt;
    case 1:
        return in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 40));
    default: {
        Bytes directory(16 + 36 * in.ConsumeIntegralInRange<std::size_t>(0, 6) +
                            in.ConsumeIntegralInRange<std::size_t>(0, 40),
                        0x20);
        std::copy(std::begin(kDirectoryMagic), std::end(kDirectoryMagic), directory.begin());
        store(directory, 8, in.ConsumeIntegral<std::uint32_t>());
        for (int pokes = in.ConsumeIntegralInRange(0, 8); pokes > 0; --pokes) {
            directory[in.ConsumeIntegralInRange<std::size_t>(0, directory.size() - 1)] = in.ConsumeIntegral<std::uint8_t>();
        }
        return directory;
    }
    }
}

struct PrivateFolder {
    PrivateFolder() : path(fs::temp_directory_path() / ("archive-fuzz-" + std::to_string(getpid()))) {
        fs::create_directories(path);
    }
    ~PrivateFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// One private folder per fuzzing process, emptied for every input. The
// append runs inside it with relative paths, as a user's would; the fuzzer's
// own working folder (where its corpus lies) is restored after each input.
class InPrivateFolder {
public:
    InPrivateFolder() : previous_(fs::current_path()) {
        static const PrivateFolder folder;
        fs::current_path(folder.path);
    }
    ~InPrivateFolder() { fs::current_path(previous_); }
    InPrivateFolder(const InPrivateFolder&) = delete;
    InPrivateFolder& operator=(const InPrivateFolder&) = delete;

private:
    fs::path previous_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const InPrivateFolder inside;
    FuzzedDataProvider in(bytes, size);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());

    const bool selfNamed = in.ConsumeIntegralInRange(0, 15) == 0;
    const std::string dataPath = selfNamed ? "X.dir" : "ARCHIVE.DAT";
    const std::string directoryPath = "ARCHIVE.dir";
    const std::optional<Bytes> dataBefore = makeDataFile(in);
    const std::optional<Bytes> directoryBefore = makeDirectoryFile(in);
    if (dataBefore) writeBytes(dataPath, *dataBefore);
    if (directoryBefore) writeBytes(directoryPath, *directoryBefore);

    std::string added = "ADD.BIN";
    std::optional<Bytes> addedBytes;
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        break;  // missing
    case 1:
        fs::create_directory(added);
        break;
    case 2:
        added = dataPath;
        break;
    case 3:
        added = directoryPath;
        break;
    default:
        addedBytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 5000));
        writeBytes(added, *addedBytes);
        break;
    }
    const std::size_t filesBefore = entriesInFolder();

    datappend::ArchiveIo io;
    const datappend::AppendResult result = datappend::appendToArchive(dataPath, added, io);
    const std::optional<Bytes> data = readIfPresent(dataPath);
    const std::optional<Bytes> directory = readIfPresent(directoryPath);

    // Which refusals the archive files call for.
    bool refused = selfNamed;
    if (!selfNamed && dataBefore) {
        refused = dataBefore->size() < kInitialData || wrongMarker(*dataBefore, kDataMagic);
        if (!refused) {
            bool freeSlot = false;
            for (std::size_t at = 16; at < kSlotsEnd && !freeSlot; at += 4) freeSlot = load(*dataBefore, at) == 0;
            refused = !freeSlot;
        }
    }
    if (!refused && directoryBefore) {
        refused = directoryBefore->size() < 16 || wrongMarker(*directoryBefore, kDirectoryMagic);
    }
    // An archive file that exists, added to its own archive.
    if ((added == dataPath && dataBefore) || (added == directoryPath && directoryBefore)) refused = true;
    require(result.exitStatus == (refused ? 1 : 0), "status 1 exactly for the refusals");

    if (result.exitStatus != 0) {
        require(data == dataBefore && directory == directoryBefore, "a refusal changed an archive file");
        require(entriesInFolder() == filesBefore, "a refusal left a file behind");
        require(result.standardOutput.empty() && !result.standardError.empty(), "refusal messages");
        return 0;
    }

    // The files as the append found them (created ones with their initial
    // contents), and what it must have done to them.
    Bytes oldData(kInitialData, 0);
    if (dataBefore) {
        oldData = *dataBefore;
    } else {
        const std::uint8_t magic[] = {0x4C, 0x42, 0x20, 0x44, 0x41, 0x54, 0x1A, 0x00};
        std::copy(std::begin(magic), std::end(magic), oldData.begin());
    }
    Bytes oldDirectory = directoryBefore ? *directoryBefore
                                         : Bytes{0x4C, 0x42, 0x20, 0x44, 0x49, 0x52, 0x1A, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    require(data && directory, "both archive files exist after an append");
    const bool stored = result.standardOutput.empty();
    require(stored || result.standardOutput == "empty file " + added + ".\n", "the empty-file message");

    const std::uint32_t storedCount = load(oldDirectory, 8);
    const std::uint32_t entries = static_cast<std::uint32_t>((oldDirectory.size() - 16) / 36);
    const std::uint32_t newCount = entries >= storedCount ? entries + 1 : storedCount;
    require(directory->size() == oldDirectory.size() + 36, "one 36-byte entry appended");
    require(load(*directory, 8) == newCount, "the directory's count rule");
    require(std::equal(oldDirectory.begin(), oldDirectory.begin() + 8, directory->begin()) &&
                std::equal(oldDirectory.begin() + 12, oldDirectory.end(), directory->begin() + 12),
            "existing directory bytes unchanged");
    const std::size_t entryAt = oldDirectory.size();
    const std::uint32_t entrySize = load(*directory, entryAt + 16);
    const std::uint32_t entryOffset = load(*directory, entryAt + 32);

    if (!stored) {
        require(*data == oldData, "nothing written to the data file for a file that cannot be opened");
        require(entrySize == 0 && entryOffset == oldData.size(), "the empty entry");
        return 0;
    }
    const std::size_t gap = 96 - oldData.size() % 16;
    require(entryOffset == oldData.size() + gap && entryOffset % 16 == 0, "data offset after the gap");
    require(data->size() == entryOffset + std::size_t{entrySize}, "data file ends with the new data area");
    std::size_t freeSlot = 16;
    while (load(oldData, freeSlot) != 0) freeSlot += 4;
    require(freeSlot + 4 <= kSlotsEnd, "the slot lies inside the table");
    Bytes expected = oldData;
    store(expected, 8, newCount & 0xFFFF);
    store(expected, freeSlot, entryOffset);
    require(std::equal(expected.begin(), expected.end(), data->begin()),
            "only the count and the free slot of the old bytes changed");
    require(std::all_of(data->begin() + static_cast<std::ptrdiff_t>(oldData.size()),
                        data->begin() + entryOffset, [](std::uint8_t b) { return b == 0; }),
            "the gap is zeros");
    if (addedBytes) {
        require(entrySize == addedBytes->size() &&
                    std::equal(addedBytes->begin(), addedBytes->end(), data->begin() + entryOffset),
                "the stored bytes are the added file's");
    }
    return 0;
}
