/*
 * Turns the user's choice of entry, by stored name or by decimal position, into an index, or sets
 * `failure` to a message. The name lookup walks every entry and keeps at most the first ten
 * matching indices while counting all of them. isPlainFileName separately decides whether a stored
 * name can be written as is.
 */
#include "entry_selection.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "file_kinds.h"
#include "printable_name.h"

namespace datinfo {

bool selectEntryByName(const OpenArchive& archive, std::string_view name, std::uint64_t& index,
                       std::string& failure) {
    // The entries named in the message when several match; the rest are counted.
    constexpr std::size_t LISTED = 10;
    std::vector<std::uint64_t> matches;
    std::uint64_t matchCount = 0;
    const pt_status status = archive.forEachEntry([&](std::uint64_t i, const pt_entry& entry) {
        if (storedName(entry) == name) {
            // Only the first LISTED indices are kept, but every match is counted: 13 matches list
            // 10 and add "and 3 more".
            if (matches.size() < LISTED) matches.push_back(i);
            ++matchCount;
        }
        // Returning true keeps the walk going, so duplicates after the first match are still
        // found.
        return true;
    });
    if (status != PT_OK) {
        failure = archive.failureText();
        return false;
    }
    if (matchCount == 1) {
        index = matches.front();
        return true;
    }
    if (matchCount == 0) {
        failure = "no entry is named \"" + printableName(name) + "\"";
        // A name longer than a stored name can hold never matches exactly, so the hint says why.
        if (name.size() > PT_ENTRY_NAME_SIZE) failure += " (stored names keep only their first 12 bytes)";
        return false;
    }
    std::string list;
    for (const std::uint64_t match : matches) list += (list.empty() ? "" : ", ") + std::to_string(match);
    if (matchCount > matches.size()) list += " and " + std::to_string(matchCount - matches.size()) + " more";
    failure = "the name \"" + printableName(name) + "\" is used by entries " + list + "; choose one with --index";
    return false;
}

bool selectEntryByIndex(std::uint64_t entryCount, std::string_view indexText, std::uint64_t& index,
                        std::string& failure) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(indexText.data(), indexText.data() + indexText.size(), value);
    // An overflow is still all digits, so it is reported as a missing entry, not as "not a
    // number".
    const bool tooLarge = error == std::errc::result_out_of_range;
    if ((error != std::errc{} && !tooLarge) || end != indexText.data() + indexText.size() || indexText.empty()) {
        failure = "the index \"" + printableName(indexText) + "\" is not a number";
        return false;
    }
    // With 5 entries, "5" fails here; an overflowing text is shown as typed because `value` holds
    // no usable number.
    if (tooLarge || value >= entryCount) {
        failure = "there is no entry " + (tooLarge ? printableName(indexText) : std::to_string(value)) +
                  "; the directory holds " + std::to_string(entryCount) + " entries";
        return false;
    }
    index = value;
    return true;
}

bool isPlainFileName(std::string_view name) {
    // Any "..", as in "a..b", is refused, not just the name "..".
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // The cast to unsigned keeps bytes from 0x80 up out of the control-byte test where char is
        // signed.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
    }) && programs::keepsFileName(name);
}

}  // namespace datinfo
