// A named temporary output (the fallback where no unnamed file can be made)
// is private while it is written: another user must not read an output,
// or decoded bytes, before the commit gives the file its final mode.
#include "output_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/temp_folder.h"

namespace {

using packtools::OutputFile;
using packtools::OutputOptions;
using testing_support::TempFolder;
using testing_support::writeFile;

// The mode of the one hidden temporary file in the folder.
mode_t temporaryMode(const TempFolder& folder) {
    for (const auto& item : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = item.path().filename().string();
        if (name.rfind(".tmp-", 0) != 0) continue;
        struct stat status {};
        if (lstat(item.path().c_str(), &status) == 0) return status.st_mode & 07777;
    }
    ADD_FAILURE() << "no named temporary file";
    return 07777;
}

TEST(OutputFile, ANamedTemporaryFileIsPrivateUntilTheCommit) {
    const mode_t mask = umask(022);
    for (const mode_t oldMode : {mode_t{0600}, mode_t{0644}, mode_t{0}}) {
        SCOPED_TRACE(oldMode);
        const TempFolder folder;
        const std::string out = folder / "out";
        if (oldMode != 0) {
            writeFile(out, {1, 2, 3});
            ASSERT_EQ(chmod(out.c_str(), oldMode), 0);
        }
        OutputFile output;
        OutputOptions options;
        options.unnamedTemporary = false;
        ASSERT_FALSE(output.open(out.c_str(), options));
        ASSERT_FALSE(output.write("secret", 6));
        EXPECT_EQ(temporaryMode(folder) & 077, 0u);
        ASSERT_FALSE(output.commit());
        struct stat status {};
        ASSERT_EQ(stat(out.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, oldMode != 0 ? oldMode : 0644u);
    }
    umask(mask);
}

}  // namespace
