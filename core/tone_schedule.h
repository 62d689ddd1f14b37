// SPDX-License-Identifier: MIT
#pragma once

// Changes a script asks for at a time of its choosing (CLOCK_MONOTONIC, microseconds):
// values, starts and stops that wait in time order until their time, calls for the same
// time taken together as one change. The window keeps them here as small records and
// applies each group when its time comes; the settings that will hold at any time are
// worked out from what holds now and the groups before that time, so that the sound
// service can be handed the tone of each group in advance (a cue) and play it from its
// exact frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/channel_pairs.h"

namespace tonvara {

// What the output plays: the six values (by pair) and whether a tone plays at all.
struct ScheduledState {
    std::array<double, PairCount> values{};
    bool playing = false;
    friend bool operator==(const ScheduledState&, const ScheduledState&) = default;
};

struct ScheduledCall {
    enum class Kind { Value, Start, Stop };
    Kind kind = Kind::Value;
    int pair = -1;    // Kind::Value: the field
    double value = 0; // Kind::Value: the value the field will hold (its range rule applied)
};

// Which locks are ticked: a value then goes to the locked partner too.
struct ScheduleLocks {
    bool frequency = false;
    bool volume = false;
};

// `state` after `call`, as the window's handlers apply it: a value into its field and,
// with its lock ticked, into the other channel's; a start or a stop switches playing.
ScheduledState applyCall(ScheduledState state, const ScheduledCall& call, ScheduleLocks locks);

class ToneSchedule {
public:
    struct Group {
        std::int64_t atUsec = 0;
        std::vector<ScheduledCall> calls; // in the order they were asked for
    };

    // Adds `call` for `atUsec`, after any call asked before for the same time.
    void add(std::int64_t atUsec, const ScheduledCall& call);
    // Drops every call.
    void clear() { m_groups.clear(); }
    bool isEmpty() const { return m_groups.empty(); }
    std::size_t groupCount() const { return m_groups.size(); }

    // The earliest group; empty when none waits.
    const Group* first() const;
    // Removes and returns the earliest group if its time is not after `nowUsec`.
    std::optional<Group> takeDue(std::int64_t nowUsec);

    // The state once every group up to and including `atUsec` has been applied to `now`.
    ScheduledState stateAt(ScheduledState now, std::int64_t atUsec, ScheduleLocks locks) const;

    // Calls f(group, stateBefore, stateAfter) for the groups in time order, up to `count`
    // of them and none later than `untilUsec`, starting from `now`.
    template <class F>
    void forEachUpTo(ScheduledState now, std::int64_t untilUsec, std::size_t count,
                     ScheduleLocks locks, F&& f) const
    {
        for (auto it = m_groups.begin(); it != m_groups.end() && count > 0; ++it, --count) {
            if (it->first > untilUsec)
                break;
            ScheduledState after = now;
            for (const ScheduledCall& call : it->second.calls)
                after = applyCall(after, call, locks);
            f(it->second, now, after);
            now = after;
        }
    }

private:
    std::map<std::int64_t, Group> m_groups;
};

// What each hand-over to the sound service plays, by the tag it was handed with: the
// window labels a tag when it hands it over, the sound service's thread looks it up when
// the service reports it heard. The most recent labels are kept (a tag reported long after
// it was handed, which no service does, is not found).
class ToneLabels {
public:
    void label(std::uint64_t tag, const ScheduledState& state);
    std::optional<ScheduledState> find(std::uint64_t tag) const;

private:
    struct Entry {
        std::uint64_t tag = 0;
        ScheduledState state;
    };
    static constexpr std::size_t Capacity = 1024;
    mutable std::mutex m_mutex;
    std::array<Entry, Capacity> m_entries{};
};

} // namespace tonvara
