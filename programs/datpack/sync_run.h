// datpack --sync: makes an archive hold exactly the files of the run, in
// their order, through the library's sync.
#pragma once

#include "command_line.h"

namespace datpack {

// Runs the sync and returns the exit status (0 done or up to date, 1
// refused or failed). Ends the process by the signal that stops it.
int syncArchive(const Options& options);

}  // namespace datpack
