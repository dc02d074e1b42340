// The programs' console checks (programs/common/console.h), run with
// standard error on the null device: scripts/test-windows.sh runs this under
// Wine with "2>NUL", where the C runtime's isatty says "a terminal" and the
// progress line used to be drawn into NUL; ctest runs it with standard error
// on a pipe.
#include <gtest/gtest.h>

#include "console.h"

TEST(Console, NoProgressLineWhereStandardErrorIsNoConsole) {
    EXPECT_EQ(programs::progressConsole(), programs::ProgressConsole::NONE);
}
