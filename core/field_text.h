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
constexpr bool isNumberFieldCharacter(char c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'E' || c == 'e' || c == '.';
}

} // namespace tonvara
