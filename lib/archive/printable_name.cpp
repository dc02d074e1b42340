#include "printable_name.h"

namespace datappend {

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

}  // namespace datappend
