// SPDX-License-Identifier: MIT
#include "core/stream_level.h"

#include "core/sound_log.h"

namespace tonvara {

// Decides whether each level the server reports is kept or must be set back to full, and passes
// kept levels on to readers. report() puts the level to the keeper first; only one that the keeper
// accepts reaches shown(), which stores it under the mutex and then tells the handler. The keeper
// has its own copy of the level and takes no lock.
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
    // With an appearance at 10'000'000, volume 0.5 gives true at 11'999'999 and false at
    // 12'000'000. Without a stream the answer is false.
    return m_appearedUsec && nowUsec - *m_appearedUsec < SettleUsec && !isFullLevel(level);
}

void StreamLevelState::gone()
{
    m_keeper.streamGone();
    shown(std::nullopt);
}

bool StreamLevelState::report(SoundService::StreamLevel level, std::int64_t nowUsec,
                              const char* who)
{
    if (m_keeper.reported(level, nowUsec)) {
        soundLog("%s: the stream was set to volume %.3f%s as it appeared (a remembered level); "
                 "set back to full",
                 who, level.volume, level.muted ? ", muted" : "");
        return true;
    }
    // Compared before shown() stores the new level; afterwards the two would always match.
    if (this->level() != level)
        soundLog("%s: the stream's level is now %.3f%s", who, level.volume,
                 level.muted ? ", muted" : "");
    shown(level);
    return false;
}

void StreamLevelState::shown(std::optional<SoundService::StreamLevel> level)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_level == level)
            return;
        m_level = level;
    }
    // Called with the mutex released, so the handler can call level() without deadlock.
    if (m_handler)
        m_handler();
}

std::optional<SoundService::StreamLevel> StreamLevelState::level() const
{
    std::lock_guard lock(m_mutex);
    return m_level;
}

} // namespace tonvara
