// SPDX-License-Identifier: MIT
#include "core/tone_hand_over.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/wave_reader.h"

namespace tonvara {

namespace {

// Cues further than this from a buffer's time are not placed by arithmetic: they are far
// ahead, or long past. Keeps the products below in range whatever time a cue names.
constexpr std::int64_t FarUsec = 3'600'000'000;

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The frame of a buffer whose first frame is heard at `firstUsec` that is heard at
// `atUsec`: the nearest one (negative: before the buffer).
std::int64_t frameAt(std::int64_t atUsec, std::int64_t firstUsec)
{
    if (atUsec < firstUsec - FarUsec)
        return -1;
    if (atUsec > firstUsec + FarUsec)
        return std::numeric_limits<std::int64_t>::max();
    return floorDiv((atUsec - firstUsec) * std::int64_t(SampleRate) + 500'000, 1'000'000);
}

} // namespace

ToneHandOver::~ToneHandOver()
{
    reclaim();
    release(m_offered.exchange(nullptr));
    release(m_offeredCues.exchange(nullptr));
    // What the real-time side holds, each once.
    Retired* held[] = {m_current, m_cues, m_owner};
    for (std::size_t i = 0; i < std::size(held); ++i)
        if (std::find(held, held + i, held[i]) == held + i)
            release(held[i]);
}

void ToneHandOver::release(Retired* item)
{
    if (!item)
        return;
    delete item;
    --m_live;
}

void ToneHandOver::offer(std::shared_ptr<const ToneImage> image, std::uint64_t tag)
{
    auto slot = std::make_unique<Slot>();
    slot->tag = tag;
    if (image) {
        if (const auto samples = playableSamples(std::span<const std::uint8_t>(image->bytes))) {
            slot->samples = *samples;
            slot->image = std::move(image);
        }
    }
    ++m_live;
    // One the real-time side never took is this thread's to release.
    release(m_offered.exchange(slot.release(), std::memory_order_acq_rel));
}

void ToneHandOver::setCues(std::vector<SoundService::Cue> cues)
{
    auto list = std::make_unique<CueList>();
    list->cues.reserve(cues.size());
    for (SoundService::Cue& cue : cues) {
        CueSlot slot;
        slot.atUsec = cue.atUsec;
        slot.tag = cue.tag;
        if (cue.image) {
            if (const auto samples =
                    playableSamples(std::span<const std::uint8_t>(cue.image->bytes))) {
                slot.samples = *samples;
                slot.image = std::move(cue.image);
            }
        }
        list->cues.push_back(std::move(slot));
    }
    ++m_live;
    release(m_offeredCues.exchange(list.release(), std::memory_order_acq_rel));
}

void ToneHandOver::retire(Retired* item) noexcept
{
    Retired* head = m_retired.load(std::memory_order_relaxed);
    do
        item->nextRetired = head;
    while (!m_retired.compare_exchange_weak(head, item, std::memory_order_release,
                                            std::memory_order_relaxed));
}

bool ToneHandOver::letGo(Retired* item) noexcept
{
    if (!item || item == m_current || item == m_cues || item == m_owner)
        return false;
    retire(item);
    return true;
}

ToneHandOver::Filled ToneHandOver::fill(std::span<std::uint8_t> out, std::size_t missedFrames,
                                        bool holdOffered,
                                        std::optional<std::uint64_t> firstFrameUsec) noexcept
{
    Filled filled;
    bool retired = false;
    out = out.first(LoopCursor::wholeFrames(out.size()));
    const std::size_t frames = out.size() / BlockAlign;

    // The newest cues replace the list even while the output catches up: only placing
    // them waits.
    if (CueList* list = m_offeredCues.exchange(nullptr, std::memory_order_acq_rel)) {
        CueList* old = m_cues;
        m_cues = list;
        retired |= letGo(old);
        const auto& cues = list->cues;
        m_nextCue = m_lastCueUsec
                        ? std::size_t(std::upper_bound(cues.begin(), cues.end(), *m_lastCueUsec,
                                                       [](std::int64_t at, const CueSlot& cue) {
                                                           return at < cue.atUsec;
                                                       }) -
                                      cues.begin())
                        : 0;
        filled.cuesTaken = true;
    }
    m_cursor.skip(missedFrames * BlockAlign);

    // What starts where in this buffer, in order of frames; a start at the frame of the
    // one before replaces it unheard.
    std::array<Start, MaxChanges> starts;
    std::size_t startCount = 0;
    const auto add = [&](const Start& start) {
        if (startCount > 0 && starts[startCount - 1].frame == start.frame) {
            starts[startCount - 1] = start;
            return true;
        }
        if (startCount == starts.size())
            return false;
        starts[startCount++] = start;
        return true;
    };
    const auto takeCue = [&](const CueSlot& cue) {
        m_lastCueUsec = cue.atUsec;
        ++m_nextCue;
        filled.stopTaken |= cue.samples.empty();
    };

    const bool timed = firstFrameUsec && *firstFrameUsec <= std::uint64_t(FarUsec) * 1'000'000;
    const std::int64_t firstUsec = timed ? std::int64_t(*firstFrameUsec) : 0;
    if (!holdOffered) {
        // In the order they came about: the tone that played before the stream was made
        // anew, cues whose time has passed, what was offered since the last buffer, and
        // then the cues whose frames lie in this buffer.
        if (m_restartPending) {
            m_restartPending = false;
            add(Start{0, m_samples, m_tag, m_owner});
        }
        if (timed && m_cues) {
            const auto& cues = m_cues->cues;
            const CueSlot* passed = nullptr;
            for (; m_nextCue < cues.size() && frameAt(cues[m_nextCue].atUsec, firstUsec) < 0;) {
                passed = &cues[m_nextCue];
                takeCue(*passed);
            }
            if (passed)
                add(Start{0, passed->samples, passed->tag, m_cues});
        }
        if (Slot* next = m_offered.exchange(nullptr, std::memory_order_acq_rel)) {
            Slot* old = m_current;
            m_current = next;
            retired |= letGo(old);
            filled.stopTaken |= next->samples.empty();
            add(Start{0, next->samples, next->tag, next});
        }
        if (timed && m_cues) {
            const auto& cues = m_cues->cues;
            while (m_nextCue < cues.size()) {
                const CueSlot& cue = cues[m_nextCue];
                const std::int64_t frame = frameAt(cue.atUsec, firstUsec);
                if (frame >= std::int64_t(frames) ||
                    !add(Start{std::size_t(frame), cue.samples, cue.tag, m_cues}))
                    break;
                takeCue(cue);
            }
        }
    }

    const auto copy = [&](std::size_t from, std::size_t to) {
        const auto part = out.subspan(from * BlockAlign, (to - from) * BlockAlign);
        if (m_cursor.isEmpty())
            std::memset(part.data(), SilenceSample, part.size());
        else
            m_cursor.copyTo(part);
    };
    std::size_t done = 0;
    bool wasPlaying = !m_samples.empty();
    for (std::size_t i = 0; i < startCount; ++i) {
        const Start& start = starts[i];
        copy(done, start.frame);
        done = start.frame;
        m_cursor.restart(start.samples);
        Retired* old = m_owner;
        m_samples = start.samples;
        m_tag = start.tag;
        m_owner = start.samples.empty() ? nullptr : start.owner;
        if (old != m_owner)
            retired |= letGo(old);
        const bool playing = !start.samples.empty();
        if (playing || wasPlaying) {
            Change& change = filled.changes[filled.changeCount++];
            change.frame = start.frame;
            change.tag = start.tag;
            change.playing = playing;
            change.heardAtUsec =
                timed ? std::uint64_t(firstUsec) +
                            (std::uint64_t(start.frame) * 1'000'000 + SampleRate / 2) / SampleRate
                      : 0;
        }
        wasPlaying = playing;
    }
    copy(done, frames);

    m_playing.store(!m_samples.empty());
    m_cuesWaiting.store(m_cues && m_nextCue < m_cues->cues.size());
    filled.somethingToReclaim = retired;
    return filled;
}

void ToneHandOver::reclaim()
{
    for (Retired* item = m_retired.exchange(nullptr, std::memory_order_acquire); item;) {
        Retired* next = item->nextRetired;
        release(item);
        item = next;
    }
}

void ToneHandOver::rewind()
{
    // Silence until the next buffer starts the tone again from its frame 0.
    m_cursor.restart({});
    m_restartPending = !m_samples.empty();
}

bool HeardTimes::push(const SoundService::Heard& heard) noexcept
{
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    if (tail - m_head.load(std::memory_order_acquire) >= Capacity)
        return false;
    m_heard[tail % Capacity] = heard;
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
}

} // namespace tonvara
