// `datinfo extract --all`: every entry of the archive into one folder.
#pragma once

#include <string>

#include "open_archive.h"

namespace datinfo {

// Installs the handlers of programs/common that let an extraction stop
// cleanly on SIGINT, SIGTERM and SIGHUP (the library asks between pieces),
// but leaves SIGPIPE as it was: a reader of standard output that goes away
// ends datinfo as it always has.
void stopCleanlyOnSignals();

// Writes every entry of the open archive into `folder` (created when it is
// missing), under the names OutputNames gives, decoding vorlex files with
// `decode` and replacing existing files with `force`. Prints one line per
// entry on standard output and the reasons on standard error. Returns the
// exit status: 0 when every entry of this data file was written, else 1.
int extractAll(const OpenArchive& archive, const std::string& folder, bool decode, bool force);

}  // namespace datinfo
