// SPDX-License-Identifier: MIT
#include "core/play_time.h"

#include <time.h>

namespace tonvara {

namespace {

std::int64_t usecOf(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

} // namespace

std::uint64_t heardAtUsec(std::int64_t timestampUsec, std::uint64_t sinkUsec,
                          std::int64_t readIndex, std::int64_t byteIndex, std::uint32_t byteRate)
{
    // Whole microseconds of the byte distance, rounded toward the read position.
    const std::int64_t ahead = (byteIndex - readIndex) * 1'000'000 / std::int64_t(byteRate);
    const std::int64_t at = timestampUsec + std::int64_t(sinkUsec) + ahead;
    return at > 0 ? std::uint64_t(at) : 0;
}

std::uint64_t graphHeardAtUsec(std::int64_t nowNsec, std::int64_t delayTicks,
                               std::uint32_t tickRate, std::uint64_t aheadFrames,
                               std::uint32_t streamRate)
{
    if (tickRate == 0 || streamRate == 0)
        return 0;
    // Nanoseconds first, rounded once to microseconds at the end.
    const std::int64_t delayNsec = delayTicks * 1'000'000'000 / std::int64_t(tickRate);
    const std::int64_t aheadNsec =
        std::int64_t(aheadFrames * 1'000'000'000 / std::uint64_t(streamRate));
    const std::int64_t at = nowNsec + delayNsec + aheadNsec;
    return at > 0 ? std::uint64_t((at + 500) / 1000) : 0;
}

std::optional<std::uint64_t> ToneAnnouncements::handedOver(std::int64_t firstFrame,
                                                           std::uint64_t heardAtUsec)
{
    std::optional<std::uint64_t> heard;
    if (m_waiting && firstFrame > m_waiting->firstFrame)
        heard = m_waiting->heardAtUsec;
    m_waiting = Waiting{firstFrame, heardAtUsec};
    return heard;
}

std::optional<std::uint64_t> ToneAnnouncements::confirm(std::int64_t readIndex,
                                                        std::uint64_t heardAtUsec)
{
    if (!m_waiting)
        return std::nullopt;
    if (readIndex <= m_waiting->firstFrame) {
        m_waiting->late = true;
        return std::nullopt;
    }
    const std::uint64_t heard = m_waiting->late ? heardAtUsec : m_waiting->heardAtUsec;
    m_waiting.reset();
    return heard;
}

std::optional<std::int64_t> ToneAnnouncements::waitingFirstFrame() const
{
    if (!m_waiting)
        return std::nullopt;
    return m_waiting->firstFrame;
}

std::optional<std::uint64_t> ToneAnnouncements::waitingUntil() const
{
    return m_waiting ? std::optional<std::uint64_t>(m_waiting->heardAtUsec) : std::nullopt;
}

std::int64_t monotonicUsec()
{
    return usecOf(CLOCK_MONOTONIC);
}

std::int64_t realtimeUsec()
{
    return usecOf(CLOCK_REALTIME);
}

} // namespace tonvara
