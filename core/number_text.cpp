// SPDX-License-Identifier: MIT
#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tonvara {

namespace {

// Text becomes a double in two stages: a hand-written scan enforces the grammar, then from_chars
// reads the value, and overflows settles a result outside double's range. tryTextToNumber does
// this work, and textToNumber turns its refusal into an exception. The remaining functions go from
// a double to a text or a whole number. The length limit applies after trimming, so blanks around
// a number do not count towards it.
constexpr std::size_t MaxNumberLength = 255;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view trimBlanks(std::string_view text)
{
    // Without the cast, bytes from 128 up would be negative where char is signed, and would pass
    // as blanks.
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) < 33; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// from_chars reports a result beyond double's range without a value. Decide from the
// decimal magnitude whether the text overflowed (an infinity) or underflowed (zero).
bool overflows(std::string_view mantissa, std::string_view exponent)
{
    std::int64_t magnitude = 0;
    const auto point = mantissa.find('.');
    const auto intPart = mantissa.substr(0, point);
    const auto first = intPart.find_first_not_of('0');
    if (first != std::string_view::npos) {
        // The magnitude is the power of ten of the first nonzero digit: 1234 gives 3, and 0.005
        // gives -3 by the branch below.
        magnitude = static_cast<std::int64_t>(intPart.size() - first) - 1;
    } else if (point != std::string_view::npos) {
        const auto frac = mantissa.substr(point + 1);
        const auto nonZero = frac.find_first_not_of('0');
        magnitude =
            -static_cast<std::int64_t>(nonZero == std::string_view::npos ? frac.size() : nonZero) -
            1;
    }
    bool negative = false;
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
        negative = exponent.front() == '-';
        exponent.remove_prefix(1);
    }
    std::int64_t value = 0;
    for (char c : exponent) {
        // Capping at each digit keeps a long exponent from overflowing, and the cap still
        // outweighs any mantissa of at most 255 characters.
        value = std::min<std::int64_t>(value * 10 + (c - '0'), 1'000'000'000);
    }
    // The sign is enough, since only results already out of range come here: 1e400 gives 400, an
    // infinity, and 1e-400 gives -400, a zero.
    return magnitude + (negative ? -value : value) > 0;
}

} // namespace

ConversionError::ConversionError(std::string_view text)
    : std::runtime_error(invalidFloatMessage(text))
{
}

std::string invalidFloatMessage(std::string_view text)
{
    std::string message;
    // The 22 covers the opening quote and the 21 characters that follow the text.
    message.reserve(text.size() + 22);
    message += '"';
    message += text;
    message += "\" is an invalid float";
    return message;
}

std::optional<double> tryTextToNumber(std::string_view text) noexcept
{
    const std::string_view s = trimBlanks(text);
    if (s.empty() || s.size() > MaxNumberLength)
        return std::nullopt;

    std::size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    const std::size_t mantissaStart = i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "+" are refused.
    if (digits == 0)
        return std::nullopt;
    const std::string_view mantissa = s.substr(mantissaStart, i - mantissaStart);
    std::string_view exponent;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        const std::size_t exponentStart = i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return std::nullopt;
        exponent = s.substr(exponentStart, i - exponentStart);
    }
    // Leftover characters refuse the whole text, as in "5x" or "1 2".
    if (i != s.size())
        return std::nullopt;

    // The grammar is settled; from_chars does the correctly rounded reading.
    const std::string_view body = s.substr(mantissaStart);
    double value = 0;
    const auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        value = overflows(mantissa, exponent) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc{} || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

double textToNumber(std::string_view text)
{
    if (const auto value = tryTextToNumber(text))
        return *value;
    throw ConversionError(text);
}

std::string wholeNumberText(double value)
{
    char buffer[64];
    // With precision 15, general format turns to an exponent from 1e15 on: 1e14 is written in
    // plain digits, 1e15 as "1e+15".
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

std::optional<std::string> typedNumberText(double value)
{
    if (std::isnan(value))
        return std::nullopt;
    if (std::isinf(value))
        return value > 0 ? "1e999" : "-1e999";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string fixedTwoDecimals(double value)
{
    // The longest finite double needs a sign, 309 digits, a point and two decimals, 313 characters
    // in all.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    std::string text(buffer, result.ptr);
    // Small negative values such as -0.001 round to "-0.00", and negative zero prints the same.
    if (text == "-0.00")
        text = "0.00";
    return text;
}

std::optional<std::int64_t> roundHalfEven(double value) noexcept
{
    // nearbyint rounds in the current mode, which the program never changes from
    // round-to-nearest-even.
    const double rounded = std::nearbyint(value);
    constexpr double Low = -9223372036854775808.0; // -2^63, exactly representable
    // The test is negated so that NaN, for which both comparisons are false, is refused. The upper
    // bound is exclusive because 2^63 itself does not fit, and -Low states it exactly, which the
    // largest signed 64-bit integer as a double could not.
    if (!(rounded >= Low && rounded < -Low))
        return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

} // namespace tonvara
