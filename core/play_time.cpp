// SPDX-License-Identifier: MIT
#include "core/play_time.h"

#include <time.h>

#include <algorithm>

namespace tonvara {

namespace {

// Stream positions and server timings are turned into clock times, and a queue of onsets is kept
// until each is announced or replaced. The two hearing-time functions are pure arithmetic. In
// ToneAnnouncements, handedOver and placed add onsets, while confirm, handedOver and dropAt remove
// them and return those that count as heard, for the caller to announce. The queue must stay
// sorted by firstFrame, because the methods look only at its ends to decide what has been read or
// replaced.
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
    // Adding 500 rounds to the nearest microsecond: 1499 ns gives 1, 1500 ns gives 2.
    return at > 0 ? std::uint64_t((at + 500) / 1000) : 0;
}

// A waiting onset that a reading taken at `readingUsec` shows read: heard at its own time,
// unless it was found unread after its time or this reading is the first to show it read,
// long after its time (the server, or this side, stalled without answering meanwhile): then
// when the reading says.
ToneAnnouncements::Onset
ToneAnnouncements::readBy(const Waiting& w, std::uint64_t readingUsec,
                          const std::function<std::uint64_t(std::int64_t)>& heardAtOf,
                          std::uint64_t graceUsec)
{
    Onset heard = w.onset;
    // With a due time of 1000 and a grace of 200, a reading at 1200 keeps 1000, while one at 1201
    // asks heardAtOf.
    if (w.late || readingUsec > w.onset.heardAtUsec + graceUsec)
        heard.heardAtUsec = heardAtOf(w.onset.firstFrame);
    return heard;
}

std::vector<ToneAnnouncements::Onset>
ToneAnnouncements::handedOver(const Onset& onset, std::uint64_t readingUsec,
                              const std::function<std::uint64_t(std::int64_t)>& heardAtOf,
                              std::uint64_t graceUsec)
{
    std::vector<Onset> heard;
    while (!m_waiting.empty() && m_waiting.front().onset.firstFrame < onset.firstFrame) {
        // Without heardAtOf there is no reading to take a new time from, so the onset keeps the
        // time it was written with.
        if (heardAtOf)
            heard.push_back(readBy(m_waiting.front(), readingUsec, heardAtOf, graceUsec));
        else
            heard.push_back(m_waiting.front().onset);
        m_waiting.pop_front();
    }
    // Whatever is left starts at or after the new onset and is replaced unheard, so exactly one
    // onset waits afterwards.
    m_waiting.clear();
    m_waiting.push_back({onset});
    return heard;
}

void ToneAnnouncements::placed(std::int64_t from, std::optional<Onset> onset)
{
    // Removing from the back is enough because the queue is in stream order. An onset placed
    // before `from` could break that order.
    while (!m_waiting.empty() && m_waiting.back().onset.firstFrame >= from)
        m_waiting.pop_back();
    if (onset)
        m_waiting.push_back({*onset});
}

std::vector<ToneAnnouncements::Onset>
ToneAnnouncements::confirm(std::int64_t readIndex, std::uint64_t readingUsec,
                           const std::function<std::uint64_t(std::int64_t)>& heardAtOf,
                           std::uint64_t graceUsec)
{
    std::vector<Onset> heard;
    while (!m_waiting.empty()) {
        Waiting& w = m_waiting.front();
        // readIndex counts the bytes read, so when it equals firstFrame that frame is still
        // unread. Later onsets lie further on, so the loop can stop here.
        if (readIndex <= w.onset.firstFrame) {
            // The mark stays with the onset, so when a later reading shows it read, readBy uses
            // that reading's time.
            if (readingUsec >= w.onset.heardAtUsec + graceUsec)
                w.late = true;
            break;
        }
        heard.push_back(readBy(w, readingUsec, heardAtOf, graceUsec));
        m_waiting.pop_front();
    }
    return heard;
}

std::vector<ToneAnnouncements::Onset> ToneAnnouncements::dropAt(std::uint64_t nowUsec)
{
    std::vector<Onset> heard;
    // An onset marked late is left out although its time has passed, since a reading had found it
    // unread.
    for (const Waiting& w : m_waiting)
        if (!w.late && w.onset.heardAtUsec <= nowUsec)
            heard.push_back(w.onset);
    m_waiting.clear();
    return heard;
}

std::optional<std::int64_t> ToneAnnouncements::waitingFirstFrame() const
{
    if (m_waiting.empty())
        return std::nullopt;
    return m_waiting.front().onset.firstFrame;
}

std::optional<std::uint64_t> ToneAnnouncements::waitingUntil() const
{
    if (m_waiting.empty())
        return std::nullopt;
    // This is the first onset in the stream, which need not have the earliest time of those
    // waiting.
    return m_waiting.front().onset.heardAtUsec;
}

bool ToneAnnouncements::waits(std::uint64_t tag) const
{
    return std::any_of(m_waiting.begin(), m_waiting.end(),
                       [tag](const Waiting& w) { return w.onset.tag == tag; });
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
