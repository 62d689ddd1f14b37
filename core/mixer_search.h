// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tonvara {

// The desktop volume mixers that open for the mixer button, in order of preference.
inline constexpr std::array<std::string_view, 3> MixerNames{"pavucontrol", "pavucontrol-qt",
                                                            "pwvucontrol"};

// The directories of a PATH value that a search may look in: its absolute entries, in
// order. An empty or relative entry would mean (a folder below) the working folder,
// where anyone may have left a file of a mixer's name, so it is skipped.
std::vector<std::string> absoluteSearchDirectories(std::string_view pathValue);

// The absolute path of the first of `names` (tried in their order, each through every
// directory) that `isExecutableFile` accepts in the absolute directories of
// `pathValue`; the empty text when none is found.
std::string findOnSearchPath(std::span<const std::string_view> names, std::string_view pathValue,
                             const std::function<bool(const std::string&)>& isExecutableFile);

} // namespace tonvara
