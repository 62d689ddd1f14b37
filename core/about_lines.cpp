// SPDX-License-Identifier: MIT
#include "core/about_lines.h"

#include <climits>
#include <cstdio>

#include "core/version.h"

namespace tonvara {

namespace {

// At least two digits, zero-padded on the left, as printf's "%.*d" with precision 2.
std::string twoDigits(int value)
{
    // The longest 32-bit value, -2147483648, takes 11 characters plus the terminator, so 16 bytes
    // hold the result uncut.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.*d", 2, value);
    return buffer;
}

// The preprocessor keeps exactly one return, so this names the system compiled for; a target
// matching none of the tests gives "Unix".
constexpr std::string_view operatingSystem()
{
#if defined(_WIN32)
    return "Windows";
#elif defined(__linux__)
    return "Linux";
#elif defined(__APPLE__)
    return "macOS";
#elif defined(__FreeBSD__)
    return "FreeBSD";
#else
    return "Unix";
#endif
}

} // namespace

AboutLines BuildAboutLines(std::string_view ProductVersionText, std::string_view TargetPlatformText,
                           std::string_view CompilationDate, int CompilationHour,
                           int CompilationMinute)
{
    // Built in a named string so that it can be moved into the last line below; hour 9 and minute
    // 5 end it with "09:05".
    std::string stamp = "Tonvara compiled for ";
    stamp += TargetPlatformText;
    stamp += ", compilation date: ";
    stamp += CompilationDate;
    stamp += ", time: ";
    stamp += twoDigits(CompilationHour);
    stamp += ':';
    stamp += twoDigits(CompilationMinute);

    // Strings fill the array by position, so their order is the page's order. An eleventh would
    // not compile, but a missing one would silently leave the last line empty.
    return {
        "Tonvara v. " + std::string(ProductVersionText),
        "",
        "The program allows independent control of frequency, phase and volume on left "
        "and right channels.",
        "Measured data points can be easily captured to data table for storage and later "
        "statistical analysis.",
        "The generator is the perfect tool for psychophysics and psycho-acoustics "
        "laboratory experiments.",
        "",
        "For latest version and more information please visit:",
        std::string(HomepageUrl),
        "",
        std::move(stamp),
    };
}

std::string TargetPlatformName()
{
    // The width is that of a pointer: 8 bytes of 8 bits give "64-bit".
    return std::string(operatingSystem()) + ' ' + std::to_string(sizeof(void*) * CHAR_BIT) + "-bit";
}

} // namespace tonvara
