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

// Whether `level` is full volume and unmuted (within a server's rounding of volumes).
bool isFullLevel(const SoundService::StreamLevel& level);

} // namespace tonvara
