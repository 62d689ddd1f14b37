// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tonvara {

// The About page's text, exactly ten lines.
using AboutLines = std::array<std::string, 10>;

// The lines for a product version ("2.0"; empty when the program carries none), the
// target platform ("Linux 64-bit") and the compilation date ("YYYY/MM/DD"), hour and
// minute. Line 8 is the project's web address; lines 2, 6 and 9 are empty; line 10 is
// the build stamp, with hour and minute in at least two digits.
AboutLines BuildAboutLines(std::string_view ProductVersionText, std::string_view TargetPlatformText,
                           std::string_view CompilationDate, int CompilationHour,
                           int CompilationMinute);

// The platform this program was compiled for, as "<system> <bits>-bit":
// "Linux 64-bit", "Windows 64-bit".
std::string TargetPlatformName();

} // namespace tonvara
