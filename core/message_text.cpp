// SPDX-License-Identifier: MIT
#include "core/message_text.h"

namespace tonvara {

namespace {

// Each control character is first swapped for one visible symbol, so the length stays the same,
// and only then is a text that is too long cut to its head and tail.
bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

std::u16string shortenedText(std::u16string_view text, std::size_t longest)
{
    std::u16string shown;
    shown.reserve(text.size());
    for (const char16_t c : text) {
        if (c < 0x20)
            shown += char16_t(0x2400 + c); // the control pictures block
        else if (c == 0x7F)
            shown += char16_t(0x2421);
        else
            shown += c;
    }
    if (shown.size() > longest) {
        std::size_t head = longest / 2;
        if (head > 0 && isHighSurrogate(shown[head - 1]))
            --head;
        // Taken from longest / 2 rather than from head, so a shortened head does not lengthen the
        // tail: 7 gives 3 and 4.
        std::size_t tail = longest - longest / 2;
        if (tail > 0 && isLowSurrogate(shown[shown.size() - tail]))
            --tail;
        shown = shown.substr(0, head) + u" \u2026 " + shown.substr(shown.size() - tail);
    }
    return shown;
}

} // namespace tonvara
