// The straightforward exhaustive match search. It defines what findMatch must
// return: every faster search is checked against it, and a build option makes
// vorlex use it directly for comparisons.
#pragma once

#include <cstdint>

#include "match_window.h"

namespace vorlex {

// Tries every distance from MATCH_MIN to the window length, nearest first,
// comparing bytes in place; keeps a candidate only when it is strictly longer
// than the best so far, and stops at the first one that reaches the maximum.
std::int32_t findMatchReference(const MatchWindow& window, const std::uint8_t* current,
                                std::uint32_t& matchLength);

}  // namespace vorlex
