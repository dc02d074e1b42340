#include "match_window.h"

#include "reference_match_finder.h"

namespace vorlex {

std::int32_t MatchWindow::findMatch(const std::uint8_t* current,
                                    std::uint32_t& matchLength) const {
    return findMatchReference(*this, current, matchLength);
}

std::uint32_t measureRun(const std::uint8_t* data, std::uint32_t remaining) {
    std::uint32_t k = 1;
    while (k < RUN_MAX) {
        // k + 1 >= remaining is k >= remaining - 1 without the unsigned wrap:
        // the last remaining byte is never counted.
        if (k + 1 >= remaining) return k;
        if (data[k] != data[k - 1]) return k;
        ++k;
    }
    return RUN_MAX;
}

}  // namespace vorlex
