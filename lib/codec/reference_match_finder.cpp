#include "reference_match_finder.h"

#include <algorithm>

namespace vorlex {

std::int32_t findMatchReference(const MatchWindow& window, const std::uint8_t* current,
                                std::uint32_t& matchLength) {
    const std::uint32_t windowLength = window.length;
    if (windowLength < MATCH_MIN) return NO_MATCH;
    if (matchLength > windowLength) matchLength = windowLength;
    const std::uint32_t maximum = matchLength;

    std::uint32_t best = MATCH_MIN - 1;
    std::int32_t bestDistance = NO_MATCH;
    for (std::uint32_t distance = MATCH_MIN; distance <= windowLength; ++distance) {
        // A candidate counts at most its own distance: the copy must lie
        // wholly inside the window.
        const std::uint32_t limit = std::min(distance, maximum);
        const std::uint8_t* candidate = current - distance;
        std::uint32_t k = 0;
        while (k < limit && candidate[k] == current[k]) ++k;
        if (k > best) {
            best = k;
            bestDistance = static_cast<std::int32_t>(distance);
            if (k == maximum) break;
        }
    }
    if (best < MATCH_MIN) return NO_MATCH;
    matchLength = best;
    return bestDistance;
}

}  // namespace vorlex
