#include "output_names.h"

#include "entry_selection.h"
#include "file_kinds.h"

namespace datinfo {

std::string safeBase(std::string_view stored) {
    // Nothing of the name's own: no stem to keep.
    if (stored.find_first_not_of('.') == std::string_view::npos) return "entry";
    std::string base(stored);
    bool leading = true;
    for (char& c : base) {
        const auto byte = static_cast<unsigned char>(c);
        if (leading && c != '.') leading = false;
        if (leading || c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    return programs::keptFileName(base);
}

OutputNames::Choice OutputNames::next(std::uint64_t index, std::string_view stored) {
    Choice choice;
    const bool remembered = taken_.size() < NAMES_REMEMBERED;
    if (!remembered) {
        choice.why = Why::Late;
    } else if (!isPlainFileName(stored)) {
        choice.why = Why::NotPlain;
    } else if (const auto earlier = taken_.find(programs::fileNameKey(stored)); earlier != taken_.end()) {
        choice.why = Why::Taken;
        choice.takenBy = earlier->second;
    } else {
        choice.name = stored;
    }
    if (choice.why != Why::Stored) {
        const std::string fallback = safeBase(stored) + "." + std::to_string(index);
        choice.name = fallback;
        for (unsigned k = 2; taken_.contains(programs::fileNameKey(choice.name)); ++k) {
            choice.name = fallback + "." + std::to_string(k);
        }
    }
    if (remembered) taken_.emplace(programs::fileNameKey(choice.name), index);
    return choice;
}

}  // namespace datinfo
