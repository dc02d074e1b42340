// UTF-8 and the UTF-16 of Windows' own calls, for the programs' Windows
// files: paths and arguments are UTF-8 everywhere else (see arguments.h).
#pragma once

#include <string>
#include <string_view>

namespace programs {

// Bytes that are not UTF-8 become U+FFFD, as the system's conversion makes
// them.
std::wstring wideText(std::string_view text);

std::string utf8Text(std::wstring_view text);

}  // namespace programs
