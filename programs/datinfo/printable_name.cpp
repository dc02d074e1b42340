#include "printable_name.h"

#include "utf8_text.h"

namespace datinfo {

std::string printableName(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E && byte != '\\') {
            text += c;
        } else {
            text += "\\x";
            text += HEX[byte >> 4];
            text += HEX[byte & 0x0F];
        }
    }
    return text;
}

std::string listedName(std::string_view bytes, bool utf8Shown) {
    if (!utf8Shown || !programs::isUtf8(bytes)) return printableName(bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool c1 = byte == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || byte == '\\' || c1) return printableName(bytes);
    }
    return std::string(bytes);
}

std::string storedName(const pt_entry& entry) {
    std::size_t length = PT_ENTRY_NAME_SIZE;
    while (length > 0 && entry.name[length - 1] == ' ') --length;
    return std::string(reinterpret_cast<const char*>(entry.name), length);
}

std::string describeEntry(std::uint64_t index, const pt_entry& entry) {
    return "entry " + std::to_string(index) + " (\"" + printableName(storedName(entry)) + "\")";
}

}  // namespace datinfo
