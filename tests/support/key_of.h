// SPDX-License-Identifier: MIT
#pragma once

// The key a user presses to type a character, for tests that type random texts into the
// window: control characters that are editing keys are those keys.

#include <QChar>
#include <QTest>

namespace tonvara::test {

inline Qt::Key keyOf(QChar c)
{
    switch (c.unicode()) {
    case '\r':
    case '\n':
        return Qt::Key_Return;
    case '\t':
        return Qt::Key_Tab;
    case '\b':
        return Qt::Key_Backspace;
    case 0x1B:
        return Qt::Key_Escape;
    case 0x7F:
        return Qt::Key_Delete;
    default:
        break;
    }
    if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
        return QTest::asciiToKey(static_cast<char>(c.unicode()));
    if (c.unicode() >= 0xA0 && c.unicode() <= 0xFF)
        return static_cast<Qt::Key>(c.toUpper().unicode());
    return Qt::Key_unknown;
}

} // namespace tonvara::test
