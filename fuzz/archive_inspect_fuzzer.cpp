// datinfo's reading of arbitrary archives: data files that are short, with
// any marker, counts and slots, and stored bytes that may or may not be
// vorlex files; directory files of any length whose entries point anywhere,
// near the data areas more often than not.
//
// Sometimes a second data file in the folder uses the same directory file.
//
// Every run must end without a crash or a read out of bounds, and:
// - no file changes;
// - an archive that check passes without errors has every entry of this
//   data file (with a shared directory file, every entry its slots decide)
//   inside the data file and no two stored files sharing a byte (checked
//   here on its own, from the bytes);
// - an entry that extract would hand out lies inside the data file, is this
//   data file's, and has no error in the check;
// - every entry inside the data file copies out as exactly its stored bytes,
//   and decoding it either fails or yields the length that list reports.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_check.h"
#include "archive_reader.h"
#include "entry_attribution.h"
#include "stored_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::size_t kInitialData = 80006;

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "datinfo invariant broken: %s\n", what);
    std::abort();
}

void store(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const fs::path& folder() {
    static const fs::path path = [] {
        char name[] = "/tmp/archive-inspect-fuzz-XXXXXX";
        require(::mkdtemp(name) != nullptr, "temporary folder");
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder(), ignored);
        });
        return fs::path(name);
    }();
    return path;
}

// An offset near the data areas, or anywhere.
std::uint32_t anOffset(FuzzedDataProvider& in, std::size_t dataLength) {
    if (in.ConsumeBool()) return in.ConsumeIntegral<std::uint32_t>();
    return static_cast<std::uint32_t>(kInitialData - 16 + in.ConsumeIntegralInRange<std::size_t>(0, dataLength));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    const std::size_t tail = in.ConsumeIntegralInRange<std::size_t>(0, 4096);
    Bytes data(in.ConsumeBool() ? kInitialData + tail : in.ConsumeIntegralInRange<std::size_t>(0, kInitialData), 0);
    const Bytes dataMagic{0x4C, 0x42, 0x20, 0x44, 0x41, 0x54, 0x1A, 0x00};
    std::copy_n(dataMagic.begin(), std::min(data.size(), dataMagic.size()), data.begin());
    Bytes directory{0x4C, 0x42, 0x20, 0x44, 0x49, 0x52, 0x1A, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::size_t entries = in.ConsumeIntegralInRange<std::size_t>(0, 12);
    for (std::size_t i = 0; i < entries; ++i) {
        Bytes entry(36, 0);
        const std::string name = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 12));
        std::fill_n(entry.begin(), 12, ' ');
        std::copy(name.begin(), name.end(), entry.begin());
        store(entry, 16, in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 600)
                                          : in.ConsumeIntegral<std::uint32_t>());
        const std::uint32_t offset = anOffset(in, tail);
        store(entry, 32, offset);
        if (i < 19997 && data.size() >= 16 + 4 * (i + 1) && in.ConsumeBool()) store(data, 16 + 4 * i, offset);
        directory.insert(directory.end(), entry.begin(), entry.end());
    }
    if (directory.size() >= 12) store(directory, 8, in.ConsumeBool() ? static_cast<std::uint32_t>(entries)
                                                                       : in.ConsumeIntegral<std::uint32_t>());
    if (data.size() >= 12) store(data, 8, static_cast<std::uint32_t>(entries));
    // The rest of the input: the stored bytes (often a slice of a vorlex
    // file in the corpus), then a few bytes flipped anywhere in either file.
    const Bytes stored = in.ConsumeBytes<std::uint8_t>(tail);
    if (data.size() > kInitialData) std::copy(stored.begin(), stored.end(), data.begin() + kInitialData);
    // Sometimes a second data file, A.2.DAT, uses the same directory file:
    // the data file as it is before the flips.
    const bool shared = in.ConsumeBool() && data.size() >= dataMagic.size();
    const Bytes otherData = data;
    while (in.remaining_bytes() >= 5) {
        Bytes& file = in.ConsumeBool() ? data : directory;
        const auto at = in.ConsumeIntegral<std::uint16_t>();
        const auto value = in.ConsumeIntegral<std::uint8_t>();
        if (!file.empty()) file[at % file.size()] = value;
    }
    if (in.ConsumeBool() && !directory.empty()) directory.resize(directory.size() - 1);

    const std::string dataPath = (folder() / "A.DAT").string();
    const std::string directoryPath = (folder() / "A.dir").string();
    const std::string otherPath = (folder() / "A.2.DAT").string();
    writeAll(dataPath, data);
    writeAll(directoryPath, directory);
    if (shared) writeAll(otherPath, otherData);

    datappend::ArchiveIo io;
    datappend::OpenArchive archive(io);
    std::string failure;
    require(archive.open(dataPath, failure), "a readable archive opens");
    const datappend::ArchiveContents& contents = archive.contents();
    require(contents.dataLength == data.size() && contents.directoryLength == directory.size(), "lengths");
    const std::vector<datappend::Problem> problems = datappend::checkArchive(archive);
    std::vector<datappend::StoredEntry> visited;
    require(archive.forEachEntry([&](std::uint64_t, const datappend::StoredEntry& entry) {
        visited.push_back(entry);
        return true;
    }) == 0,
            "entries read");
    require(visited.size() == contents.entryCount, "every entry visited");
    require(archive.sharedDirectory() == shared, "the other data file is seen");
    datappend::EntryAttribution attribution;
    require(attribution.compute(archive) == 0, "attribution");
    // With a shared directory file only the entries the slots decide are
    // this data file's.
    const auto ours = [&](std::size_t i) {
        return !shared || attribution.of(i, visited[i]).place == datappend::EntryPlace::Slot;
    };

    if (!datappend::hasErrors(problems)) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> areas;
        for (std::size_t i = 0; i < visited.size(); ++i) {
            const datappend::StoredEntry& entry = visited[i];
            if (!ours(i)) continue;
            require(std::uint64_t{entry.dataOffset} + entry.size <= data.size(), "no error: entry inside");
            if (entry.size > 0) areas.emplace_back(entry.dataOffset, std::uint64_t{entry.dataOffset} + entry.size);
        }
        std::sort(areas.begin(), areas.end());
        for (std::size_t k = 1; k < areas.size(); ++k) require(areas[k].first >= areas[k - 1].second, "no overlap");
    }

    // Whatever extract would hand out lies inside the data file, is this data
    // file's, and has no error of its own.
    for (std::size_t i = 0; i < visited.size(); ++i) {
        if (datappend::refusalToExtract(archive, i, visited[i])) continue;
        require(datappend::insideDataFile(visited[i], contents.dataLength), "extracted: inside");
        require(ours(i), "extracted: this data file's");
        for (const auto& problem : problems) {
            require(problem.severity != datappend::Severity::Error || !problem.concerns(i), "extracted: no error");
        }
    }

    for (const auto& entry : visited) {
        if (!datappend::insideDataFile(entry, contents.dataLength)) continue;
        Bytes copied;
        const auto sink = [&](std::span<const std::uint8_t> chunk) {
            copied.insert(copied.end(), chunk.begin(), chunk.end());
            return true;
        };
        require(datappend::copyStoredData(archive.dataFile(), entry, false, sink, failure) ==
                    datappend::CopyResult::Done,
                "raw copy");
        require(copied == Bytes(data.begin() + entry.dataOffset, data.begin() + entry.dataOffset + entry.size),
                "raw copy is the stored bytes");
        datappend::StoredData what;
        require(datappend::examineStoredData(archive.dataFile(), entry, what, failure), "examine");
        copied.clear();
        const auto decoded = datappend::copyStoredData(archive.dataFile(), entry, true, sink, failure);
        const bool isVorlex = what.kind == datappend::StoredData::Kind::VorlexContainer ||
                              what.kind == datappend::StoredData::Kind::VorlexBareChain;
        require((decoded == datappend::CopyResult::Done) == isVorlex, "decode agrees with examine");
        if (isVorlex) require(copied.size() == what.decodedLength, "decoded length");
    }
    require(readAll(dataPath) == data && readAll(directoryPath) == directory, "read-only");
    require(!shared || readAll(otherPath) == otherData, "read-only: the other data file");
    fs::remove(dataPath);
    fs::remove(directoryPath);
    fs::remove(otherPath);
    return 0;
}
