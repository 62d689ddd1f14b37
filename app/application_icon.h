// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>

// The program's icon in every size it is drawn in, from the resources built into the
// program.
inline QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/tonvara-%1.png").arg(size), QSize(size, size));
    return icon;
}
