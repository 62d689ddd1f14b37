// SPDX-License-Identifier: MIT
// The text-to-number conversion against an independent reading of its grammar and an
// independent reader of its value.
//
// Grammar: std::regex over the text with the blanks (codes below 33) cut off at both
// ends, after the length rule (what remains shorter than 256 characters). Value:
// strtod_l in the "C" locale, compared bit for bit, signed zeros included; strtod reads
// an overflow as an infinity and an underflow as zero (or the nearest subnormal), which
// is the program's rule too. The field's own rewrite texts (end of editing, stepping)
// must be texts the conversion accepts, with the value they claim.

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "core/field_text.h"
#include "core/number_text.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text)
{
    std::fprintf(stderr, "%s for the text \"", what);
    for (const char c : text)
        std::fprintf(stderr, "\\x%02x", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\"\n");
    std::abort();
}

std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::string_view withoutBlanks(std::string_view text)
{
    // Every character below code 33, NUL included.
    static const std::string blanks = [] {
        std::string s;
        for (int c = 0; c < 33; ++c)
            s.push_back(static_cast<char>(c));
        return s;
    }();
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool grammarAccepts(std::string_view core)
{
    // Only ASCII characters appear in the pattern, so bytes above 127 (negative chars)
    // can match no part of it.
    static const std::regex number(R"([+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?)",
                                   std::regex::ECMAScript | std::regex::optimize);
    if (core.empty() || core.size() >= 256)
        return false;
    return std::regex_match(core.begin(), core.end(), number);
}

double referenceValue(std::string_view core)
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const std::string copy(core);
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(copy.c_str(), &end, c);
    if (end != copy.c_str() + copy.size())
        fail("strtod_l stopped early", core);
    return value;
}

// What the field writes back: two decimals, and a text the program itself reads back
// to within half a hundredth of `value` (the written magnitude stops at 1e250).
void checkRewrite(std::string_view text, const std::string& rewritten, double value,
                  const char* what)
{
    static const std::regex twoDecimals(R"(-?[0-9]+\.[0-9][0-9])", std::regex::optimize);
    if (rewritten.size() >= 256 || !std::regex_match(rewritten, twoDecimals))
        fail(what, text);
    const auto readBack = tonvara::tryTextToNumber(rewritten);
    if (!readBack)
        fail(what, text);
    const double expected = std::fmax(-1e250, std::fmin(1e250, value));
    if (!(std::fabs(*readBack - expected) <= 0.005 * (1 + 1e-9) + std::fabs(expected) * 1e-15))
        fail(what, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view core = withoutBlanks(text);
    const bool expected = grammarAccepts(core);

    const std::optional<double> value = tonvara::tryTextToNumber(text);
    if (value.has_value() != expected)
        fail(expected ? "refused a number" : "accepted a non-number", text);

    if (value) {
        const double reference = referenceValue(core);
        if (bitsOf(*value) != bitsOf(reference))
            fail("value differs from strtod_l", text);
        if (std::isnan(*value))
            fail("read a NaN", text);
    }

    // textToNumber: the same value, or ConversionError with the whole text quoted.
    try {
        const double thrown = tonvara::textToNumber(text);
        if (!value || bitsOf(thrown) != bitsOf(*value))
            fail("textToNumber disagrees with tryTextToNumber", text);
    } catch (const tonvara::ConversionError& e) {
        if (value)
            fail("textToNumber refused an accepted text", text);
        std::string message = "\"";
        message += text;
        message += "\" is an invalid float";
        // what() is a C string: compare the message up to the first NUL of the text.
        if (std::string_view(e.what()) != std::string_view(message.c_str()))
            fail("wrong conversion message", text);
    }

    // A text that is not a number is rewritten as 0 and steps to 0.
    const double v = value.value_or(0.0);
    checkRewrite(text, tonvara::endOfEditingText(text), v, "wrong end-of-editing text");
    checkRewrite(text, tonvara::steppedText(text, 1), value ? v + 1 : 0.0, "wrong stepped-up text");
    checkRewrite(text, tonvara::steppedText(text, -1), value ? v - 1 : 0.0,
                 "wrong stepped-down text");
    if (value)
        (void)tonvara::roundHalfEven(*value); // UBSan watches the cast for out-of-range values
    return 0;
}
