// SPDX-License-Identifier: MIT
#include "core/stream_level.h"

namespace tonvara {

bool isFullLevel(const SoundService::StreamLevel& level)
{
    // PulseAudio's volumes are whole steps of 1/65536; PipeWire's are floats.
    return !level.muted && level.volume >= 1.0 - 1e-4;
}

void StreamLevelKeeper::streamAppeared(std::int64_t nowUsec)
{
    m_appearedUsec = nowUsec;
    m_level.reset();
}

void StreamLevelKeeper::streamGone()
{
    m_appearedUsec.reset();
    m_level.reset();
}

bool StreamLevelKeeper::reported(SoundService::StreamLevel level, std::int64_t nowUsec)
{
    m_level = level;
    return m_appearedUsec && nowUsec - *m_appearedUsec < SettleUsec && !isFullLevel(level);
}

} // namespace tonvara
