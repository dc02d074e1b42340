#include "name_index.h"

#include <cstring>
#include <new>
#include <utility>

namespace datappend {

namespace {

constexpr unsigned FIRST_BITS = 4;

}  // namespace

// The 12 bytes are read as a 64-bit and a 32-bit word and mixed by
// multiplication; the slot is the top bits of the product, where every byte
// of the name has had its effect. Names of one asset set often differ only
// in a digit near the end, which a hash of the first bytes would miss.
std::size_t NameIndex::home(const NameField& field) const {
    std::uint64_t low = 0;
    std::uint32_t high = 0;
    std::memcpy(&low, field.data(), sizeof low);
    std::memcpy(&high, field.data() + sizeof low, sizeof high);
    std::uint64_t hash = (low ^ (std::uint64_t{high} * 0x9E3779B97F4A7C15u)) * 0xC2B2AE3D27D4EB4Fu;
    hash ^= hash >> 31;
    hash *= 0x165667B19E3779F9u;
    return static_cast<std::size_t>(hash >> (64 - bits_));
}

void NameIndex::grow() {
    if (bits_ + 6 >= 8 * sizeof(std::size_t)) throw std::bad_alloc();
    std::vector<Slot> old(std::size_t{1} << (bits_ + 1));
    std::swap(old, slots_);
    ++bits_;
    names_ = 0;
    for (const Slot& slot : old) {
        if (slot.indexPlusOne != 0) add(slot.field, slot.indexPlusOne - 1);
    }
}

void NameIndex::add(const NameField& field, std::uint64_t index) {
    if ((names_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = home(field);; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (slot.indexPlusOne == 0) {
            slot.field = field;
            slot.indexPlusOne = index + 1;
            ++names_;
            return;
        }
        // Entries come in directory order: the name's first holder is kept.
        if (slot.field == field) return;
    }
}

int NameIndex::build(const OpenArchive& archive) {
    slots_.assign(std::size_t{1} << FIRST_BITS, Slot{});
    bits_ = FIRST_BITS;
    names_ = 0;
    return archive.forEachEntry([&](std::uint64_t index, const StoredEntry& entry) {
        add(entry.nameField, index);
        return true;
    });
}

std::optional<std::uint64_t> NameIndex::find(const NameField& field) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = home(field);; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.indexPlusOne == 0) return std::nullopt;
        if (slot.field == field) return slot.indexPlusOne - 1;
    }
}

}  // namespace datappend
