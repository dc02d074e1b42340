#include "entry_selection.h"

#include <algorithm>
#include <charconv>

#include "printable_name.h"

namespace datappend {

bool selectEntryByName(const std::vector<StoredEntry>& entries, std::string_view name, std::size_t& index,
                       std::string& failure) {
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name() == name) matches.push_back(i);
    }
    if (matches.size() == 1) {
        index = matches.front();
        return true;
    }
    if (matches.empty()) {
        failure = "no entry is named \"" + printableName(name) + "\"";
        if (name.size() > ENTRY_NAME_SIZE) failure += " (stored names keep only their first 12 bytes)";
        return false;
    }
    std::string list;
    for (const std::size_t match : matches) list += (list.empty() ? "" : ", ") + std::to_string(match);
    failure = "the name \"" + printableName(name) + "\" is used by entries " + list + "; choose one with --index";
    return false;
}

bool selectEntryByIndex(const std::vector<StoredEntry>& entries, std::string_view indexText, std::size_t& index,
                        std::string& failure) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(indexText.data(), indexText.data() + indexText.size(), value);
    const bool tooLarge = error == std::errc::result_out_of_range;
    if ((error != std::errc{} && !tooLarge) || end != indexText.data() + indexText.size() || indexText.empty()) {
        failure = "the index \"" + printableName(indexText) + "\" is not a number";
        return false;
    }
    if (tooLarge || value >= entries.size()) {
        failure = "there is no entry " + (tooLarge ? printableName(indexText) : std::to_string(value)) +
                  "; the directory holds " + std::to_string(entries.size()) + " entries";
        return false;
    }
    index = value;
    return true;
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace datappend
