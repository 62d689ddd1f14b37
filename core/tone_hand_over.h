// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/loop_cursor.h"
#include "core/sound_service.h"
#include "core/tone_image.h"

namespace tonvara {

// Hands looping images, and cues that change them at given times, from the window's
// thread to a real-time thread that fills the sound server's buffers, and hands them back
// to be released elsewhere. The real-time side takes no lock, allocates nothing and frees
// nothing: each hand-over is one atomic exchange of a pointer, and what it is done with
// goes onto a lock-free list that another thread empties.
//
//   offer()    window's thread (one caller at a time): the newest image, or stop
//   setCues()  the same thread: the cues that wait, replacing those given before
//   fill()     real-time thread: the next buffer
//   reclaim()  any one other thread: releases what fill() has finished with
//   rewind()   only while fill() cannot run (no stream): the current image from frame 0
//
// An offered image starts from its frame 0 at the start of the very next buffer, so a
// replacement follows the old loop with no silent frame between; a stop is silence from
// the next buffer on. Only the newest offered image waits: one offered while another
// still waits replaces it, and the waiting one is released at once.
//
// A cue is placed by the time its buffer's first frame is heard: in the buffer whose
// frames span its time it starts at the frame whose time it is, the frames before it
// going on with what played. One whose time has passed (the stream was away, or it came
// too late) starts at the first frame of the next buffer, and of several that have passed
// only the latest plays. A cue is never played twice: whatever is given, only cues after
// the last one taken play.
class ToneHandOver {
public:
    ToneHandOver() = default;
    ~ToneHandOver();
    ToneHandOver(const ToneHandOver&) = delete;
    ToneHandOver& operator=(const ToneHandOver&) = delete;

    // The image to play from its frame 0 at the next buffer; an empty or unreadable
    // image stops. `tag` is reported with it. The cues stay as they are.
    void offer(std::shared_ptr<const ToneImage> image, std::uint64_t tag = 0);

    // The cues to place from now on, in order of their times, replacing those given
    // before (an empty list drops them all). Cues at or before the last cue played are
    // passed over.
    void setCues(std::vector<SoundService::Cue> cues);

    // A change the listener hears in this buffer: from frame `frame` on, the tone tagged
    // `tag` from its frame 0 (`playing`) or silence, heard at `heardAtUsec` (the buffer's
    // time and the frame's distance from its start; 0 where the buffer's time is unknown).
    struct Change {
        std::size_t frame = 0;
        std::uint64_t tag = 0;
        bool playing = false;
        std::uint64_t heardAtUsec = 0;
    };
    // At most this many changes in one buffer; further cues wait for the next one.
    static constexpr std::size_t MaxChanges = 16;

    struct Filled {
        // The onsets and the stops that end a tone, in the order of their frames. A tone
        // replaced at the frame it would start on is not heard, and a stop while silent
        // changes nothing: neither is here.
        std::array<Change, MaxChanges> changes{};
        std::size_t changeCount = 0;
        // Something waits for reclaim().
        bool somethingToReclaim = false;
        // A stop was taken (offered or cued), heard or not.
        bool stopTaken = false;
        // A new list of cues was taken.
        bool cuesTaken = false;

        std::span<const Change> heard() const { return {changes.data(), changeCount}; }
    };
    // Fills `out` (whole frames) with the loop, or with silence when stopped, and places
    // the cues that fall into it. `firstFrameUsec` is when the buffer's first frame is
    // heard (CLOCK_MONOTONIC); without it no cue is placed and they wait.
    // A loop that goes on first skips `missedFrames`: frames the sink played without this
    // stream (a cycle the graph ran without it), so a break skips part of the loop's
    // timeline instead of shifting the rest of it. A new tone starts from frame 0
    // regardless.
    // `holdOffered`: the output is not playing in real time (a server catching up after
    // a stall plays its cycles back to back, in the past): what was offered meanwhile,
    // and every cue, waits for a buffer that is heard when it is due, so that a tone never
    // heard starts from its frame 0 when the output runs again; the current loop goes on.
    Filled fill(std::span<std::uint8_t> out, std::size_t missedFrames = 0, bool holdOffered = false,
                std::optional<std::uint64_t> firstFrameUsec = std::nullopt) noexcept;

    void reclaim();

    // After the stream was made anew: the image that played starts again from frame 0 at
    // the next buffer, and is reported again with its tag, unless a newer change comes at
    // that frame (or it was a stop). The cues wait on.
    void rewind();

    // Stopped: the real-time side has taken a stop (or nothing yet), nothing newer is
    // offered and no cue waits. Any thread; a hint that may be out of date by the time it
    // returns.
    bool isStopped() const
    {
        return !m_playing.load() && m_offered.load() == nullptr &&
               m_offeredCues.load() == nullptr && !m_cuesWaiting.load();
    }

    // Images and lists of cues offered and not yet taken, taken and in use, or taken and
    // not yet reclaimed.
    std::size_t liveSlots() const { return m_live.load(); }

private:
    // What the real-time side hands back: an offered image, or a list of cues.
    struct Retired {
        Retired* nextRetired = nullptr;
        virtual ~Retired() = default;
    };
    struct Slot final : Retired {
        std::shared_ptr<const ToneImage> image;
        std::span<const std::uint8_t> samples; // empty: stop
        std::uint64_t tag = 0;
    };
    struct CueSlot {
        std::int64_t atUsec = 0;
        std::shared_ptr<const ToneImage> image;
        std::span<const std::uint8_t> samples; // empty: stop
        std::uint64_t tag = 0;
    };
    struct CueList final : Retired {
        std::vector<CueSlot> cues;
    };
    // What starts at a frame of the buffer being filled.
    struct Start {
        std::size_t frame;
        std::span<const std::uint8_t> samples;
        std::uint64_t tag;
        Retired* owner; // holds the samples
    };

    void retire(Retired* item) noexcept;
    // Retires `item` unless the real-time side still holds it.
    bool letGo(Retired* item) noexcept;
    void release(Retired* item);

    std::atomic<Slot*> m_offered{nullptr};
    std::atomic<CueList*> m_offeredCues{nullptr};
    std::atomic<Retired*> m_retired{nullptr};
    std::atomic<std::size_t> m_live{0};
    // Written by the real-time side: what it plays is a loop; cues wait in its list.
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_cuesWaiting{false};

    // Real-time side only (and rewind(), while that side cannot run).
    Slot* m_current = nullptr;                 // the last offer taken
    CueList* m_cues = nullptr;                 // the newest list taken
    std::size_t m_nextCue = 0;                 // in m_cues: the first not yet taken
    std::optional<std::int64_t> m_lastCueUsec; // the time of the last cue taken
    Retired* m_owner = nullptr;                // holds the samples that play
    std::span<const std::uint8_t> m_samples;   // what plays; empty: silence
    std::uint64_t m_tag = 0;                   // and its tag
    bool m_restartPending = false;             // rewound: m_samples again from frame 0
    LoopCursor m_cursor;
};

// Single-producer, single-consumer queue of what was heard, from the real-time thread to
// another: no lock, no allocation. A full queue drops the newest.
class HeardTimes {
public:
    bool push(const SoundService::Heard& heard) noexcept;
    // Calls `f` for each queued report, oldest first. Each is a change heard once, and each
    // is passed on: where the latency falls (a move to an output with a shorter period, a
    // reconnect), a later change may be heard at a time before an earlier announcement.
    template <typename F> void drain(F&& f)
    {
        std::size_t head = m_head.load(std::memory_order_relaxed);
        const std::size_t tail = m_tail.load(std::memory_order_acquire);
        for (; head != tail; ++head)
            f(m_heard[head % Capacity]);
        m_head.store(head, std::memory_order_release);
    }

private:
    static constexpr std::size_t Capacity = 64;
    std::array<SoundService::Heard, Capacity> m_heard{};
    std::atomic<std::size_t> m_head{0}, m_tail{0};
};

} // namespace tonvara
