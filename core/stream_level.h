// SPDX-License-Identifier: MIT
#pragma once

// The stream's own level on the server (core/sound_service.h: StreamLevel), kept at what
// the window's volume steps mean. Session managers remember stream volumes and set them
// again on every new stream (WirePlumber keys them by media role, so a test tool turned
// down once turns Tonvara down too), shortly after the stream appears, whatever volume
// the stream was made with. So a new stream is set to full volume, unmuted, and for a
// short while after it appears any other level it reports is such a memory and is set
// back; after that a change is a person's, made in a mixer while it plays, and is kept.
// The back ends report what the server says and do what this says.

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/sound_service.h"

namespace tonvara {

class StreamLevelKeeper {
public:
    // How long after a stream appears its session manager's memory may still arrive.
    static constexpr std::int64_t SettleUsec = 2'000'000;

    // A new stream has appeared at `nowUsec`; it is (being) set to full.
    void streamAppeared(std::int64_t nowUsec);
    // The stream is gone: its level is unknown.
    void streamGone();
    // The server reports the stream's level at `nowUsec`; true when it must be set back to
    // full (a session manager's memory). The reported level is what level() gives either
    // way, until the server reports again.
    bool reported(SoundService::StreamLevel level, std::int64_t nowUsec);
    std::optional<SoundService::StreamLevel> level() const { return m_level; }

private:
    std::optional<std::int64_t> m_appearedUsec;
    std::optional<SoundService::StreamLevel> m_level;
};

// The level as a back end keeps it: the keeper's decision, what the window reads (any
// thread), the news to the window's handler, and the sound log's lines. Everything but
// level() runs on the back end's own thread, under its loop's lock.
class StreamLevelState {
public:
    void setHandler(SoundService::StreamLevelHandler handler) { m_handler = std::move(handler); }
    void appeared(std::int64_t nowUsec) { m_keeper.streamAppeared(nowUsec); }
    // The stream is gone: no level.
    void gone();
    // The server reports `level`: true when it must be set back to full (then it is not
    // shown; the server's next report, or shown(), shows what was set). `who` names the
    // back end in the sound log.
    bool report(SoundService::StreamLevel level, std::int64_t nowUsec, const char* who);
    // Shows `level` (what the back end itself set, where the server reports no more).
    void shown(std::optional<SoundService::StreamLevel> level);
    std::optional<SoundService::StreamLevel> level() const;

private:
    StreamLevelKeeper m_keeper;
    SoundService::StreamLevelHandler m_handler;
    mutable std::mutex m_mutex;
    std::optional<SoundService::StreamLevel> m_level;
};

// Whether `level` is full volume and unmuted (within a server's rounding of volumes).
bool isFullLevel(const SoundService::StreamLevel& level);

} // namespace tonvara
