// SPDX-License-Identifier: MIT
#pragma once

namespace tonvara {

// Offset that centres a window extent on a screen extent: the signed difference
// halved with truncation toward zero (-5 gives -2, -1 gives 0).
constexpr int centredOffset(int screenExtent, int windowExtent)
{
    return (screenExtent - windowExtent) / 2;
}

} // namespace tonvara
