// The format rules one at a time: paths, entry names and padding, the count
// rule, the gap and the free slot search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_format.h"
#include "archive_paths.h"

namespace {

using namespace datappend;

TEST(DirectoryPathFor, FollowsTheArchivePathRules) {
    // Every row: the backslash and the forward slash separate components (so
    // the directory file lies in the data file's folder), a dot in first
    // position does not count, and the added ".dir" is always lower case.
    const struct {
        const char* dataPath;
        const char* directoryPath;
    } rows[] = {
        {"ARCHIVE.DAT", "ARCHIVE.dir"},   {"a.b.c", "a.dir"},
        {"x.", "x.dir"},                  {"noext", "noext.dir"},
        {".hidden", ".hidden.dir"},       {".a.b", ".a.dir"},
        {"dir.x\\arc", "dir.x\\arc.dir"}, {"dir.x\\arc.dat", "dir.x\\arc.dir"},
        {"C:\\G\\D.DAT", "C:\\G\\D.dir"}, {"dir.x/arc", "dir.x/arc.dir"},
        {"q\\", "q\\.dir"},               {"q\\.x", "q\\.x.dir"},
        {"", ".dir"},
        // Forward-slash paths as a user types them on this host.
        {"../arch/A.DAT", "../arch/A.dir"},           {"v1.0/ARCHIVE.DAT", "v1.0/ARCHIVE.dir"},
        {"/tmp/tmp.Xy12/A.DAT", "/tmp/tmp.Xy12/A.dir"}, {"/x/.cache/p/A.DAT", "/x/.cache/p/A.dir"},
        {"dir.x/arc.dat", "dir.x/arc.dir"},           {"q/", "q/.dir"},
        {"q/.x", "q/.x.dir"},                         {"./A", "./A.dir"},
        {"a.b/c\\d.e", "a.b/c\\d.dir"},             {"a\\b.c/d", "a\\b.c/d.dir"},
    };
    for (const auto& row : rows) EXPECT_EQ(directoryPathFor(row.dataPath), row.directoryPath) << row.dataPath;
}

TEST(DirectoryPathFor, NamesItselfOnlyWhenTheExtensionIsDir) {
    EXPECT_EQ(directoryPathFor("X.dir"), "X.dir");
    EXPECT_EQ(directoryPathFor("a\\b.dir"), "a\\b.dir");
    EXPECT_NE(directoryPathFor("X.DIR"), "X.DIR");
    EXPECT_NE(directoryPathFor("X.dir.dir"), "X.dir.dir");
}

TEST(EntryNameFor, IsTheTextAfterTheLastBackslash) {
    const struct {
        const char* addedPath;
        const char* name;
    } rows[] = {
        {"A.BIN", "A.BIN"}, {"sub\\NOPE.BIN", "NOPE.BIN"}, {"dir\\", ""},
        {"a/b.bin", "a/b.bin"}, {"x\\y\\z", "z"}, {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(entryNameFor(row.addedPath), row.name) << row.addedPath;
}

TEST(EncodeDirectoryEntry, PadsOrCutsTheNameToTwelveBytes) {
    const struct {
        std::string name;
        std::string field;
    } rows[] = {
        {"A.BIN", "A.BIN       "},
        {"", "            "},
        {"TWELVE.BYTES", "TWELVE.BYTES"},
        {"THIRTEEN.BYTE", "THIRTEEN.BYT"},
        {"a-name-of-thirty-bytes-in-all", "a-name-of-th"},
    };
    for (const auto& row : rows) {
        const auto bytes = encodeDirectoryEntry({row.name, 0x04030201, 0x138E0});
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 12), row.field) << row.name;
        const std::vector<std::uint8_t> rest(bytes.begin() + 12, bytes.end());
        const std::vector<std::uint8_t> expected{0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0,
                                                 0, 0, 0, 0, 0, 0, 0xE0, 0x38, 0x01, 0x00};
        EXPECT_EQ(rest, expected) << row.name;
    }
}

TEST(CountRule, IsTheLargerOfStoredCountAndEntriesPlusOne) {
    EXPECT_EQ(countEntries(0), 0u);
    EXPECT_EQ(countEntries(16), 0u);
    EXPECT_EQ(countEntries(51), 0u);
    EXPECT_EQ(countEntries(52), 1u);
    EXPECT_EQ(countEntries(87), 1u);
    EXPECT_EQ(countEntries(88), 2u);
    EXPECT_EQ(newEntryCount(0, 0), 1u);
    EXPECT_EQ(newEntryCount(7, 1), 7u);
    EXPECT_EQ(newEntryCount(0, 2), 3u);
    EXPECT_EQ(newEntryCount(2, 2), 3u);
    EXPECT_EQ(newEntryCount(0x12345, 0), 0x12345u);
    // Compared unsigned: a stored count with the top bit set is large.
    EXPECT_EQ(newEntryCount(0x80000000u, 5), 0x80000000u);
}

TEST(GapLength, AlignsTheDataAreaAfterAtLeast81Zeros) {
    EXPECT_EQ(gapLength(80006), 90u);
    EXPECT_EQ(gapLength(80101), 91u);
    EXPECT_EQ(gapLength(80112), 96u);
    EXPECT_EQ(gapLength(80111), 81u);
    EXPECT_EQ(gapLength(0x100000000ull + 3), 93u);
}

TEST(FindFreeSlot, TakesTheFirstZeroAndStopsAtTheEndOfTheTable) {
    std::vector<std::uint8_t> start(SLOT_TABLE_END, 0);
    const std::span<const std::uint8_t, SLOT_TABLE_END> view(start.data(), SLOT_TABLE_END);
    EXPECT_EQ(findFreeSlot(view), 16);
    // The header is not part of the table, whatever it holds.
    start[8] = 1;
    EXPECT_EQ(findFreeSlot(view), 16);
    for (std::size_t i = 16; i < 24; ++i) start[i] = 0xFF;
    EXPECT_EQ(findFreeSlot(view), 24);
    // A slot is free only when all four bytes are zero.
    start[24 + 3] = 1;
    EXPECT_EQ(findFreeSlot(view), 28);
    for (std::size_t i = 16; i < SLOT_TABLE_END - 4; ++i) start[i] = 1;
    EXPECT_EQ(findFreeSlot(view), 80000);
    start[80000] = 1;
    EXPECT_EQ(findFreeSlot(view), NO_FREE_SLOT);
}

}  // namespace
