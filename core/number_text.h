// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tonvara {

// Raised when a text is not a number. what() is the message the user sees.
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(std::string_view text);
};

// "\"<text>\" is an invalid float"
std::string invalidFloatMessage(std::string_view text);

// The one text-to-number rule of the program, whatever the locale: characters below
// code 33 around the number are ignored; what remains must be shorter than 256
// characters and read [+-]digits[.digits][(E|e)[+-]digits] with at least one digit
// before the exponent. A full stop is the only decimal point. The words "inf" and
// "nan" are not numbers. A magnitude beyond double reads as an infinity, one below
// it as zero, as IEEE rounding gives.
std::optional<double> tryTextToNumber(std::string_view text) noexcept;

// As tryTextToNumber, raising ConversionError with the whole text for a refusal.
double textToNumber(std::string_view text);

// Number to text for whole numbers: plain digits, no decimal part ("63", "1000").
// General format with up to 15 significant digits, as the controls show values.
std::string wholeNumberText(double value);

// What a person types for `value`: its shortest decimal form, which textToNumber gives back
// exactly. An infinity is typed as a number too large for any double, which reads as that
// infinity. Empty for NaN, which cannot be typed.
std::optional<std::string> typedNumberText(double value);

// Fixed-point form with exactly two decimals and a full stop: "440.00", "-3.50".
std::string fixedTwoDecimals(double value);

// Nearest whole number, a tie going to the even neighbour (2.5 -> 2, 3.5 -> 4).
// Empty for NaN and for values whose rounding does not fit a signed 64-bit integer;
// such a double must never be cast to an integer.
std::optional<std::int64_t> roundHalfEven(double value) noexcept;

} // namespace tonvara
