// SPDX-License-Identifier: MIT
#include "core/tone_hand_over.h"

#include <cstring>

#include "core/wave_reader.h"

namespace tonvara {

ToneHandOver::~ToneHandOver()
{
    reclaim();
    release(m_offered.exchange(nullptr));
    release(m_current);
}

void ToneHandOver::release(Slot* slot)
{
    if (!slot)
        return;
    delete slot;
    --m_live;
}

void ToneHandOver::offer(std::shared_ptr<const ToneImage> image)
{
    auto slot = std::make_unique<Slot>();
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

void ToneHandOver::retire(Slot* slot) noexcept
{
    if (!slot)
        return;
    Slot* head = m_retired.load(std::memory_order_relaxed);
    do
        slot->nextRetired = head;
    while (!m_retired.compare_exchange_weak(head, slot, std::memory_order_release,
                                            std::memory_order_relaxed));
}

ToneHandOver::Filled ToneHandOver::fill(std::span<std::uint8_t> out, std::size_t missedFrames,
                                        bool holdOffered) noexcept
{
    Filled filled;
    Slot* next = holdOffered ? nullptr : m_offered.exchange(nullptr, std::memory_order_acq_rel);
    if (!next)
        m_cursor.skip(missedFrames * BlockAlign);
    if (next) {
        retire(m_current);
        filled.somethingToReclaim = m_current != nullptr;
        m_current = next;
        m_cursor.restart(next->samples);
        m_playing.store(!next->samples.empty());
        filled.stopTaken = next->samples.empty();
        if (!next->samples.empty() && !next->announced) {
            next->announced = true;
            filled.newToneStarted = true;
        }
    }
    out = out.first(LoopCursor::wholeFrames(out.size()));
    if (m_cursor.isEmpty())
        std::memset(out.data(), SilenceSample, out.size());
    else
        m_cursor.copyTo(out);
    return filled;
}

void ToneHandOver::reclaim()
{
    for (Slot* slot = m_retired.exchange(nullptr, std::memory_order_acquire); slot;) {
        Slot* next = slot->nextRetired;
        release(slot);
        slot = next;
    }
}

void ToneHandOver::rewind()
{
    Slot* current = m_current;
    m_current = nullptr;
    m_cursor.restart({});
    m_playing.store(false);
    if (!current)
        return;
    if (current->samples.empty()) {
        release(current); // a stop: nothing to play again
        return;
    }
    // Heard again from frame 0: a restart the listener hears is announced like a change.
    current->announced = false;
    Slot* expected = nullptr;
    if (!m_offered.compare_exchange_strong(expected, current, std::memory_order_acq_rel))
        release(current); // a newer image waits
}

bool HeardTimes::push(std::uint64_t usec) noexcept
{
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    if (tail - m_head.load(std::memory_order_acquire) >= Capacity)
        return false;
    m_times[tail % Capacity] = usec;
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
}

} // namespace tonvara
