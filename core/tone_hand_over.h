// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/loop_cursor.h"
#include "core/tone_image.h"

namespace tonvara {

// Hands looping images from the window's thread to a real-time thread that fills the
// sound server's buffers, and hands them back to be released elsewhere. The real-time
// side takes no lock, allocates nothing and frees nothing: each hand-over is one atomic
// exchange of a pointer, and what it is done with goes onto a lock-free list that another
// thread empties.
//
//   offer()   window's thread (one caller at a time): the newest image, or stop
//   fill()    real-time thread: the next buffer
//   reclaim() any one other thread: releases what fill() has finished with
//   rewind()  only while fill() cannot run (no stream): the current image from frame 0
//
// A new image starts from its frame 0 at the start of the very next buffer, so a
// replacement follows the old loop with no silent frame between; a stop is silence from
// the next buffer on. Only the newest offered image waits: one offered while another
// still waits replaces it, and the waiting one is released at once.
class ToneHandOver {
public:
    ToneHandOver() = default;
    ~ToneHandOver();
    ToneHandOver(const ToneHandOver&) = delete;
    ToneHandOver& operator=(const ToneHandOver&) = delete;

    // The image to play from its frame 0 at the next buffer; an empty or unreadable
    // image stops.
    void offer(std::shared_ptr<const ToneImage> image);

    struct Filled {
        // A newly offered image starts at the first byte of this buffer, and it is heard
        // from its frame 0 for the first time since it was offered or rewound.
        bool newToneStarted = false;
        // Something waits for reclaim().
        bool somethingToReclaim = false;
        // A stop was taken: silence from this buffer on.
        bool stopTaken = false;
    };
    // Fills `out` (whole frames) with the loop, or with silence when stopped. A loop that
    // goes on first skips `missedFrames`: frames the sink played without this stream (a
    // cycle the graph ran without it), so a break skips part of the loop's timeline
    // instead of shifting the rest of it. A new tone starts from frame 0 regardless.
    // `holdOffered`: the output is not playing in real time (a server catching up after
    // a stall plays its cycles back to back, in the past): what was offered meanwhile
    // waits for a buffer that is heard when it is due, so that a tone never heard starts
    // from its frame 0 when the output runs again; the current loop goes on.
    Filled fill(std::span<std::uint8_t> out, std::size_t missedFrames = 0,
                bool holdOffered = false) noexcept;

    void reclaim();

    // After the stream was made anew: the image that played starts again from frame 0,
    // and is announced again, unless a newer one waits already (or it was a stop).
    void rewind();

    // Stopped: the real-time side has taken a stop (or nothing yet) and nothing newer is
    // offered. Any thread; a hint that may be out of date by the time it returns.
    bool isStopped() const { return !m_playing.load() && m_offered.load() == nullptr; }

    // Offered and not yet taken, taken and playing, or taken and not yet reclaimed.
    std::size_t liveSlots() const { return m_live.load(); }

private:
    struct Slot {
        std::shared_ptr<const ToneImage> image;
        std::span<const std::uint8_t> samples; // empty: stop
        bool announced = false;
        Slot* nextRetired = nullptr;
    };
    void retire(Slot* slot) noexcept;
    void release(Slot* slot);

    std::atomic<Slot*> m_offered{nullptr};
    std::atomic<Slot*> m_retired{nullptr};
    std::atomic<std::size_t> m_live{0};
    // Written by the real-time side: the slot it plays is a loop.
    std::atomic<bool> m_playing{false};
    // Real-time side only.
    Slot* m_current = nullptr;
    LoopCursor m_cursor;
};

// Single-producer, single-consumer queue of times, from the real-time thread to another:
// no lock, no allocation. A full queue drops the newest time.
class HeardTimes {
public:
    bool push(std::uint64_t usec) noexcept;
    // Calls `f` for each queued time, oldest first. Each is a tone heard once, and each
    // is passed on: where the latency falls (a move to an output with a shorter period, a
    // reconnect), a later tone may be heard at a time before an earlier announcement.
    template <typename F> void drain(F&& f)
    {
        std::size_t head = m_head.load(std::memory_order_relaxed);
        const std::size_t tail = m_tail.load(std::memory_order_acquire);
        for (; head != tail; ++head)
            f(m_times[head % Capacity]);
        m_head.store(head, std::memory_order_release);
    }

private:
    static constexpr std::size_t Capacity = 64;
    std::array<std::uint64_t, Capacity> m_times{};
    std::atomic<std::size_t> m_head{0}, m_tail{0};
};

} // namespace tonvara
