// The archive's worked examples, end to end: the built program runs in a
// temporary folder and both archive files are compared byte for byte with
// files built here from the numbers of each example.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "datappend_runner.h"

namespace {

using archive_test::Bytes;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

const Bytes kDataMagic{0x4C, 0x42, 0x20, 0x44, 0x41, 0x54, 0x1A, 0x00};
const Bytes kDirMagic{0x4C, 0x42, 0x20, 0x44, 0x49, 0x52, 0x1A, 0x00};

struct Entry {
    std::string field;  // the 12 name bytes as stored
    std::uint32_t size;
    std::uint32_t dataOffset;
};

struct Expected {
    std::uint32_t directoryCount;
    std::vector<Entry> entries;
    std::uint32_t dataCount;
    std::vector<std::uint32_t> slots;
    std::vector<std::pair<std::uint32_t, Bytes>> areas;
    std::size_t dataLength;
};

Bytes expectedDirectory(const Expected& e) {
    Bytes bytes(16 + 36 * e.entries.size(), 0);
    std::copy(kDirMagic.begin(), kDirMagic.end(), bytes.begin());
    archive_test::storeU32(bytes, 8, e.directoryCount);
    for (std::size_t i = 0; i < e.entries.size(); ++i) {
        const std::size_t at = 16 + 36 * i;
        std::copy(e.entries[i].field.begin(), e.entries[i].field.end(), bytes.begin() + static_cast<long>(at));
        archive_test::storeU32(bytes, at + 16, e.entries[i].size);
        archive_test::storeU32(bytes, at + 32, e.entries[i].dataOffset);
    }
    return bytes;
}

Bytes expectedData(const Expected& e) {
    Bytes bytes(e.dataLength, 0);
    std::copy(kDataMagic.begin(), kDataMagic.end(), bytes.begin());
    archive_test::storeU32(bytes, 8, e.dataCount);
    for (std::size_t k = 0; k < e.slots.size(); ++k) archive_test::storeU32(bytes, 16 + 4 * k, e.slots[k]);
    for (const auto& [offset, area] : e.areas) std::copy(area.begin(), area.end(), bytes.begin() + offset);
    return bytes;
}

// Every file added in these examples has contents determined by its size.
Bytes contents(std::size_t size) { return archive_test::patternBytes(size, static_cast<std::uint32_t>(size)); }

using Step = std::function<void(const TempFolder&)>;

Step add(const std::string& name, std::size_t size) {
    return [=](const TempFolder& folder) {
        writeFile(folder / name, contents(size));
        const auto run = archive_test::runDatappend(folder, {"ARCHIVE.DAT", name});
        EXPECT_EQ(run.exitStatus, 0) << name;
        EXPECT_EQ(run.out, "") << name;
        EXPECT_EQ(run.err, "") << name;
    };
}

Step addMissing(const std::string& path) {
    return [=](const TempFolder& folder) {
        const auto run = archive_test::runDatappend(folder, {"ARCHIVE.DAT", path});
        EXPECT_EQ(run.exitStatus, 0) << path;
        EXPECT_EQ(run.out, "empty file " + path + ".\n");
        // The reason goes to standard error, the fixed message stays as it is.
        EXPECT_EQ(run.err, "datappend: " + path + ": cannot open the file to add: No such file or directory\n");
    };
}

Step setDirectoryCount(std::uint32_t count) {
    return [=](const TempFolder& folder) {
        Bytes directory = readFile(folder / "ARCHIVE.dir");
        archive_test::storeU32(directory, 8, count);
        writeFile(folder / "ARCHIVE.dir", directory);
    };
}

Step remove(const std::string& name) {
    return [=](const TempFolder& folder) { std::filesystem::remove(folder / name); };
}

struct Example {
    const char* name;
    std::vector<Step> steps;
    Expected expected;
};

TEST(AppendExamples, ProduceTheseExactFiles) {
    const std::string thirty = "a-name-of-exactly-thirty-bytes";
    ASSERT_EQ(thirty.size(), 30u);
    const Example examples[] = {
        {"first append: 90-byte gap, data at 80096",
         {add("A.BIN", 5)},
         {1, {{"A.BIN       ", 5, 80096}}, 1, {80096}, {{80096, contents(5)}}, 80101}},
        {"second append: 91-byte gap, slot 1",
         {add("A.BIN", 5), add("B.TXT", 3)},
         {2, {{"A.BIN       ", 5, 80096}, {"B.TXT       ", 3, 80192}}, 2, {80096, 80192},
          {{80096, contents(5)}, {80192, contents(3)}}, 80195}},
        {"missing file to add: an entry with size 0 at the data file's length",
         {addMissing("sub\\NOPE.BIN")},
         {1, {{"NOPE.BIN    ", 0, 80006}}, 0, {}, {}, 80006}},
        {"missing file, then a 10-byte file into slot 0",
         {addMissing("sub\\NOPE.BIN"), add("C.BIN", 10)},
         {2, {{"NOPE.BIN    ", 0, 80006}, {"C.BIN       ", 10, 80096}}, 2, {80096}, {{80096, contents(10)}}, 80106}},
        {"empty file that opens is stored with gap and slot",
         {add("E.BIN", 0)},
         {1, {{"E.BIN       ", 0, 80096}}, 1, {80096}, {}, 80096}},
        {"only the directory missing: entry 0, slot 2",
         {add("A.BIN", 5), add("B.TXT", 3), remove("ARCHIVE.dir"), add("C.BIN", 10)},
         {1, {{"C.BIN       ", 10, 80288}}, 1, {80096, 80192, 80288},
          {{80096, contents(5)}, {80192, contents(3)}, {80288, contents(10)}}, 80298}},
        {"only the data file missing: entry 2, slot 0",
         {add("A.BIN", 5), add("B.TXT", 3), remove("ARCHIVE.DAT"), add("C.BIN", 10)},
         {3, {{"A.BIN       ", 5, 80096}, {"B.TXT       ", 3, 80192}, {"C.BIN       ", 10, 80096}}, 3, {80096},
          {{80096, contents(10)}}, 80106}},
        {"stored count 7 with one entry stays 7",
         {add("A.BIN", 5), setDirectoryCount(7), add("B.TXT", 3)},
         {7, {{"A.BIN       ", 5, 80096}, {"B.TXT       ", 3, 80192}}, 7, {80096, 80192},
          {{80096, contents(5)}, {80192, contents(3)}}, 80195}},
        {"stored count 0 with two entries becomes 3",
         {add("A.BIN", 5), add("B.TXT", 3), setDirectoryCount(0), add("C.BIN", 10)},
         {3, {{"A.BIN       ", 5, 80096}, {"B.TXT       ", 3, 80192}, {"C.BIN       ", 10, 80288}}, 3,
          {80096, 80192, 80288}, {{80096, contents(5)}, {80192, contents(3)}, {80288, contents(10)}}, 80298}},
        {"count 0x12345: the data file gets 0x2345",
         {add("A.BIN", 5), setDirectoryCount(0x12345), add("B.TXT", 3)},
         {0x12345, {{"A.BIN       ", 5, 80096}, {"B.TXT       ", 3, 80192}}, 0x2345, {80096, 80192},
          {{80096, contents(5)}, {80192, contents(3)}}, 80195}},
        {"a data file whose length is a multiple of 16 gets a 96-byte gap",
         {add("P.BIN", 16), add("Q.BIN", 1)},
         {2, {{"P.BIN       ", 16, 80096}, {"Q.BIN       ", 1, 80208}}, 2, {80096, 80208},
          {{80096, contents(16)}, {80208, contents(1)}}, 80209}},
        {"names of 12, 13 and 30 bytes, an empty one and one with a slash",
         {add("TWELVE.BYTES", 1), add("THIRTEEN.BYT1", 1), add(thirty, 1), add("x\\", 1),
          [](const TempFolder& folder) { std::filesystem::create_directory(folder / "d"); }, add("d/b.bin", 1)},
         {5,
          {{"TWELVE.BYTES", 1, 80096},
           {"THIRTEEN.BYT", 1, 80192},
           {"a-name-of-ex", 1, 80288},
           {"            ", 1, 80384},
           {"d/b.bin     ", 1, 80480}},
          5,
          {80096, 80192, 80288, 80384, 80480},
          {{80096, contents(1)}, {80192, contents(1)}, {80288, contents(1)}, {80384, contents(1)}, {80480, contents(1)}},
          80481}},
    };
    for (const Example& example : examples) {
        SCOPED_TRACE(example.name);
        const TempFolder folder;
        for (const Step& step : example.steps) step(folder);
        EXPECT_EQ(readFile(folder / "ARCHIVE.dir"), expectedDirectory(example.expected));
        EXPECT_EQ(readFile(folder / "ARCHIVE.DAT"), expectedData(example.expected));
    }
}

TEST(AppendExamples, FirstAppendDirectoryBytes) {
    // The directory file of the first worked example, byte for byte as
    // given, independent of the builder above.
    const TempFolder folder;
    add("A.BIN", 5)(folder);
    const Bytes expected{0x4C, 0x42, 0x20, 0x44, 0x49, 0x52, 0x1A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x41, 0x2E, 0x42, 0x49, 0x4E, 0x20, 0x20, 0x20, 0x20, 0x20,
                         0x20, 0x20, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x38, 0x01, 0x00};
    EXPECT_EQ(readFile(folder / "ARCHIVE.dir"), expected);
    const Bytes data = readFile(folder / "ARCHIVE.DAT");
    ASSERT_EQ(data.size(), 80101u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 20),
              (Bytes{0x4C, 0x42, 0x20, 0x44, 0x41, 0x54, 0x1A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0xE0, 0x38, 0x01, 0x00}));
}

TEST(AppendExamples, LastSlotOfTheTableIsUsedThenTheTableIsFull) {
    // Slots 0 to 19995 used: the append takes slot 19996 at offset 80000,
    // the last four bytes before the two reserved ones.
    const TempFolder folder;
    Bytes data(80006, 0);
    std::copy(kDataMagic.begin(), kDataMagic.end(), data.begin());
    for (std::size_t k = 0; k < 19996; ++k) archive_test::storeU32(data, 16 + 4 * k, 0x10);
    writeFile(folder / "ARCHIVE.DAT", data);
    add("A.BIN", 5)(folder);
    const Bytes after = readFile(folder / "ARCHIVE.DAT");
    ASSERT_EQ(after.size(), 80101u);
    EXPECT_EQ(archive_test::loadU32(after, 80000), 80096u);
    EXPECT_EQ(after[80004], 0);
    EXPECT_EQ(after[80005], 0);

    const auto run = archive_test::runDatappend(folder, {"ARCHIVE.DAT", "A.BIN"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "datappend: ARCHIVE.DAT: the data file has no free slot (all 19997 are used)\n");
    EXPECT_EQ(readFile(folder / "ARCHIVE.DAT"), after);
}

}  // namespace
