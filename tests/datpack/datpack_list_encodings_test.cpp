// Lists of paths (-T) as Windows tools write them: UTF-8 with a byte-order
// mark (Notepad), UTF-16 with one (PowerShell, Notepad's "Unicode"), CR LF
// line ends; and the decoding itself, where a broken UTF-16 character must
// stop the list instead of naming another file.
#include <gtest/gtest.h>

#include "datpack/datpack_support.h"
#include "list_text.h"

namespace datpack_test {
namespace {

std::string utf16(std::u16string_view text, bool bigEndian, bool mark = true) {
    std::string bytes;
    if (mark) bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

TEST(ListText, TheMarkDecidesTheEncoding) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
        bool broken;
    };
    const bool whole = false;
    const bool broken = true;
    const Case cases[] = {
        {"UTF-8 as it is", "a\xC3\xA9\n", "a\xC3\xA9\n", whole},
        // Not UTF-8, but not the reader's to judge: the paths are checked.
        {"other bytes as they are", "caf\xE9\n", "caf\xE9\n", whole},
        {"UTF-8 mark left out", "\xEF\xBB\xBF" "a\n", "a\n", whole},
        {"only the first mark", "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF", whole},
        {"UTF-16LE", utf16(u"a\u00E9\r\n\U0001D11E", false), "a\xC3\xA9\r\n\xF0\x9D\x84\x9E", whole},
        {"UTF-16BE", utf16(u"\u20AC\n", true), "\xE2\x82\xAC\n", whole},
        {"UTF-16 mark alone", "\xFF\xFE", "", whole},
        {"UTF-16 without its mark is not UTF-16", utf16(u"a", false, false), std::string("a\0", 2), whole},
        {"lone high surrogate", utf16(u"ab\n", false) + utf16(std::u16string(1, char16_t{0xD800}) + u"c", false, false),
         "ab\n", broken},
        {"lone low surrogate", utf16(std::u16string(u"x") + char16_t{0xDC00}, true), "x", broken},
        {"high surrogate at the end", utf16(std::u16string(u"x") + char16_t{0xDBFF}, false), "x", broken},
        {"odd byte at the end", utf16(u"xy", false) + "z", "xy", broken},
    };
    for (const Case& c : cases) {
        const datpack::ListText list = datpack::decodeList(c.bytes);
        EXPECT_EQ(list.text, c.text) << c.label;
        EXPECT_EQ(list.broken, c.broken) << c.label;
    }
}

// The same files named by lists in every encoding give the archive that
// naming them on the command line gives, byte for byte.
TEST(DatpackListEncodings, EveryEncodingNamesTheSameFiles) {
    TempFolder folder;
    const std::vector<std::string> names = {"plain.txt", "\xC3\xA9t\xC3\xA9.txt", "\xF0\x9D\x84\x9E.bin"};
    for (std::size_t i = 0; i < names.size(); ++i) writeFile(folder / names[i], sampleBytes(500 + i * 300, 20 + i));
    testing_support::RunOptions inFolder;
    inFolder.workingDirectory = folder.path().string();
    std::vector<std::string> args = {"-c", "REF.DAT"};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(runProgram(DATPACK, args, inFolder).exitStatus, 0);
    const ArchiveBytes reference = archiveAt(folder / "REF.DAT");

    const std::u16string lines = u"plain.txt\r\n\u00E9t\u00E9.txt\r\n\r\n\U0001D11E.bin\r\n";
    const std::string utf8 = "plain.txt\n\xC3\xA9t\xC3\xA9.txt\n\xF0\x9D\x84\x9E.bin";
    const std::pair<const char*, std::string> lists[] = {
        {"utf8", utf8},
        {"utf8-mark", "\xEF\xBB\xBF" + utf8},
        {"utf16le", utf16(lines, false)},
        {"utf16be", utf16(lines, true)},
    };
    for (const auto& [label, bytes] : lists) {
        const std::string list = std::string("list-\xC3\xA9-") + label;
        writeFile(folder / list, Bytes(bytes.begin(), bytes.end()));
        const std::string archive = std::string(label) + ".DAT";
        const auto result = runProgram(DATPACK, {"-c", "-T", list, archive}, inFolder);
        EXPECT_EQ(result.exitStatus, 0) << label << ": " << result.err;
        EXPECT_TRUE(archiveAt(folder / archive) == reference) << label;
    }
}

}  // namespace
}  // namespace datpack_test
