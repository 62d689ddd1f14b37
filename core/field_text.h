// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace tonvara {

// What a number field writes when editing ends: its text read as a number, in the
// two-decimal form ("440" -> "440.00"); a text that is not a number gives "0.00".
std::string endOfEditingText(std::string_view text);

// What a number field writes when stepped by `steps` (+1 up, -1 down): its number
// plus steps in the two-decimal form; a text that is not a number steps to "0.00".
std::string steppedText(std::string_view text, int steps);

// True for the characters a number field takes when typed.
constexpr bool isNumberFieldCharacter(char32_t c)
{
    return (c >= U'0' && c <= U'9') || c == U'+' || c == U'-' || c == U'E' || c == U'e' ||
           c == U'.';
}

// What typing `typed` puts into a number field: the characters it takes, a comma becoming
// a full stop; everything else (letters, blanks, symbols, emoji, invisible format
// characters such as U+200B) is dropped.
std::string typedFieldText(std::u32string_view typed);

} // namespace tonvara
