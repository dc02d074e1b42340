// The file names `datinfo extract --all` gives the entries in its folder.
//
// An entry goes under its stored name when that is a plain file name (see
// isPlainFileName) that no earlier entry of the run took. Otherwise it gets
// a fallback name: the stored name made safe, a dot and the entry's index,
// the number `datinfo list` shows. "A.BIN" used a second time by entry 7
// becomes "A.BIN.7"; "../x" at index 2 becomes "___x.2". Made safe means
// that a slash, a backslash and every control byte become "_", and so do
// leading dots (no hidden files, never "." or ".."); a name left with no
// letter of its own (empty, or only dots) becomes "entry", so "" at index 4
// is "entry.4". A fallback name never holds a path separator, so every file
// lands inside the folder. Should a fallback name be taken too (an earlier
// entry was stored under that very name), ".2", ".3", ... follow it.
//
// On Windows (see keepsFileName in file_kinds.h) a name is taken when it
// differs from an earlier one only in case, since the folder holds one file
// for both, and a name that Windows would read as something else (a device
// such as NUL, a stream after a colon, a name ending in a dot) is not
// plain: "NUL" at index 3 becomes "_NUL.3", "a:b" becomes "a_b.5".
//
// The names taken are remembered for the first NAMES_REMEMBERED entries
// only, so that the memory of a run stays bounded however many entries a
// directory file claims (a sparse file of a few kilobytes on disk can claim
// millions). Past them every entry gets its fallback name, which holds its
// index and so is taken by no later entry; it is still checked against the
// names remembered. An archive that datappend wrote reaches that many
// entries only through appends that stored nothing: the data file holds
// files in 19,997 slots, and its entry count has 16 bits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace datinfo {

class OutputNames {
public:
    enum class Why {
        Stored,     // the stored name
        NotPlain,   // the stored name is not a plain file name
        Taken,      // an earlier entry of the run took the stored name
        Late,       // past the entries whose names are remembered
    };

    static constexpr std::uint64_t NAMES_REMEMBERED = std::uint64_t{1} << 16;

    struct Choice {
        std::string name;
        Why why = Why::Stored;
        std::uint64_t takenBy = 0;  // for Why::Taken: the entry that took it
    };

    // The name for entry `index`, stored as `stored`; the name is taken.
    Choice next(std::uint64_t index, std::string_view stored);

private:
    // Each taken name (by its fileNameKey), with the entry that took it.
    std::unordered_map<std::string, std::uint64_t> taken_;
};

// The stored name made safe for a fallback name (see above), without the
// index.
std::string safeBase(std::string_view stored);

}  // namespace datinfo
