// Hundreds of appends in a row through the built program, then every
// invariant of the archive and every stored byte checked by the independent
// reader of the test tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "datappend_runner.h"

namespace {

using archive_test::Bytes;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

TEST(AppendMany, KeepsEveryInvariantAndEveryByte) {
    const TempFolder folder;
    std::mt19937 random(20240611);
    // Mostly small files, some empty, and a few around the copy's chunk size
    // and larger, so the copy loop runs several times.
    std::vector<std::size_t> sizes = {0, 1, 15, 16, 17, 262143, 262144, 262145, 700001};
    std::uniform_int_distribution<std::size_t> small(0, 3000);
    while (sizes.size() < 300) sizes.push_back(random() % 8 == 0 ? 0 : small(random));
    std::shuffle(sizes.begin(), sizes.end(), random);

    std::vector<Bytes> added;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "F%03zu.BIN", i);
        added.push_back(archive_test::patternBytes(sizes[i], static_cast<std::uint32_t>(i)));
        writeFile(folder / name, added.back());
        const auto run = archive_test::runDatappend(folder, {"ARCHIVE.DAT", name});
        ASSERT_EQ(run.exitStatus, 0) << name << ": " << run.err;
        ASSERT_EQ(run.out + run.err, "") << name;
    }

    // Nothing but the added files and the two archive files: no temporary
    // file of a run stays behind.
    EXPECT_EQ(archive_test::snapshot(folder.path()).size(), sizes.size() + 2);

    const Bytes data = readFile(folder / "ARCHIVE.DAT");
    archive_test::ArchiveContents contents;
    ASSERT_EQ(archive_test::checkArchive(data, readFile(folder / "ARCHIVE.dir"), contents), "");
    ASSERT_EQ(contents.entries.size(), added.size());
    for (std::size_t i = 0; i < added.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "F%03zu.BIN    ", i);
        const auto& entry = contents.entries[i];
        EXPECT_EQ(entry.name, name);
        ASSERT_EQ(entry.size, added[i].size()) << i;
        EXPECT_TRUE(std::equal(added[i].begin(), added[i].end(), data.begin() + entry.dataOffset)) << i;
    }
}

}  // namespace
