// Opening a list on POSIX systems, where a path is its bytes.
#include "list_file.h"

namespace datpack {

std::FILE* openList(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

}  // namespace datpack
