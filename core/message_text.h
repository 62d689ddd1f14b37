// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tonvara {

// A text from outside (a typed value, a caller's name) as a message shows it: control
// characters as their visible symbols, and a text longer than `longest` UTF-16 code units
// as its start and its end with an ellipsis between, so the message still says which text
// it is about. A character written as a surrogate pair is never cut in two. The message
// boxes and the bus's error replies both show texts so (widgets, bus).
std::u16string shortenedText(std::u16string_view text, std::size_t longest);

} // namespace tonvara
