// SPDX-License-Identifier: MIT
#include "core/field_text.h"

#include <algorithm>
#include <cmath>

#include "core/number_text.h"

namespace tonvara {

namespace {

// Beyond this magnitude the two-decimal form would be too long for the program's own
// number reading (255 characters). Every limit of the program is far below it, so a
// larger (or infinite) value written as this one is replaced by the same limit.
constexpr double LargestWritten = 1e250;

std::string twoDecimals(double value)
{
    return fixedTwoDecimals(std::clamp(value, -LargestWritten, LargestWritten));
}

} // namespace

std::string endOfEditingText(std::string_view text)
{
    const auto value = tryTextToNumber(text);
    return twoDecimals(value ? *value : 0.0);
}

std::string typedFieldText(std::u32string_view typed)
{
    std::string kept;
    for (const char32_t c : typed) {
        if (c == U',')
            kept += '.';
        else if (isNumberFieldCharacter(c))
            kept += static_cast<char>(c);
    }
    return kept;
}

std::string steppedText(std::string_view text, int steps)
{
    const auto value = tryTextToNumber(text);
    return twoDecimals(value ? *value + steps : 0.0);
}

} // namespace tonvara
