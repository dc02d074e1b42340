// Finding an entry by its name field in constant time.
//
// A directory file is a list in append order with nothing to search by, so
// a lookup used to read every entry. The index reads them once, a chunk at
// a time, and keeps each distinct name field with the first (oldest) entry
// that holds it: the one a lookup hands out when several entries share a
// name.
//
// It is a table of open addressing with linear probing, kept at most half
// full (it doubles as names are added), so a probe sequence stays short: 24
// bytes a slot, 48 to 96 bytes a distinct name. It grows with the distinct
// names, not with what the directory file claims: a sparse directory of
// millions of blank entries holds one name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "archive_format.h"
#include "archive_reader.h"

namespace datappend {

using NameField = std::array<std::uint8_t, ENTRY_NAME_SIZE>;

class NameIndex {
public:
    // Indexes every entry of the archive. 0, or the errno value (or
    // END_OF_FILE) of a read that failed: the entries read before it stay
    // indexed. Throws std::bad_alloc when memory runs short.
    int build(const OpenArchive& archive);

    // The first entry whose name field is `field`, if any was indexed.
    std::optional<std::uint64_t> find(const NameField& field) const;

private:
    struct Slot {
        NameField field{};
        std::uint64_t indexPlusOne = 0;  // 0 for an empty slot
    };

    std::size_t home(const NameField& field) const;
    // Adds the name unless it is there; doubles the table first when full.
    void add(const NameField& field, std::uint64_t index);
    void grow();

    std::vector<Slot> slots_;
    unsigned bits_ = 0;  // slots_.size() == 1 << bits_
    std::size_t names_ = 0;
};

}  // namespace datappend
