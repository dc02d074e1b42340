/*
 * Turns a list's bytes into UTF-8 text. A UTF-16 byte-order mark selects conversion in that byte
 * order, and a UTF-8 mark is dropped. Any other bytes pass through unchanged, for the caller to
 * check as UTF-8.
 */
#include "list_text.h"

#include "utf8_text.h"

namespace datpack {

namespace {

constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";
constexpr std::string_view UTF16LE_MARK = "\xFF\xFE";
constexpr std::string_view UTF16BE_MARK = "\xFE\xFF";

ListText fromUtf16(std::string_view bytes, bool bigEndian) {
    ListText list;
    const auto unitAt = [&](std::size_t i) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        // For the bytes 41 00, little-endian gives 0x0041 and big-endian gives 0x4100.
        return static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first);
    };
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        const char16_t unit = unitAt(i);
        i += 2;
        if (unit < 0xD800 || unit > 0xDFFF) {
            programs::appendUtf8(list.text, unit);
            continue;
        }
        // A surrogate: a high one, then a low one, make one character.
        if (unit > 0xDBFF || i + 1 >= bytes.size()) {
            list.broken = true;
            return list;
        }
        const char16_t low = unitAt(i);
        if (low < 0xDC00 || low > 0xDFFF) {
            list.broken = true;
            return list;
        }
        i += 2;
        // For D83D then DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        programs::appendUtf8(list.text, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
    }
    // One byte left over is half a unit, so the list is broken there.
    if (i < bytes.size()) list.broken = true;
    return list;
}

}  // namespace

ListText decodeList(std::string_view bytes) {
    if (bytes.starts_with(UTF16LE_MARK)) return fromUtf16(bytes.substr(UTF16LE_MARK.size()), false);
    if (bytes.starts_with(UTF16BE_MARK)) return fromUtf16(bytes.substr(UTF16BE_MARK.size()), true);
    if (bytes.starts_with(UTF8_MARK)) bytes.remove_prefix(UTF8_MARK.size());
    return {std::string(bytes), false};
}

}  // namespace datpack
