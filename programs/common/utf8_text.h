// Telling UTF-8 text from other bytes: names and lists come as bytes, and
// only well-formed UTF-8 has a form in Windows' UTF-16 names or can be shown
// as it is on a UTF-8 console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace programs {

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0
// when it starts with none (a byte cut from a longer character, an overlong
// form, a surrogate, a code point past U+10FFFF, or no byte at all).
std::size_t utf8SequenceAt(std::string_view bytes);

// Whether all of `bytes` is well-formed UTF-8.
bool isUtf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate).
void appendUtf8(std::string& text, char32_t codePoint);

}  // namespace programs
