// SPDX-License-Identifier: MIT
#include "core/tone_schedule.h"

namespace tonvara {

// Works out what a set of timed calls leads to. applyCall is the single step, and stateAt repeats
// it over the stored groups without removing them. The map is keyed by time, so its first element
// is the next group due. ToneLabels stands apart, its table guarded by a mutex.
ScheduledState applyCall(ScheduledState state, const ScheduledCall& call, ScheduleLocks locks)
{
    switch (call.kind) {
    case ScheduledCall::Kind::Start:
        state.playing = true;
        break;
    case ScheduledCall::Kind::Stop:
        state.playing = false;
        break;
    case ScheduledCall::Kind::Value: {
        if (call.pair < 0 || call.pair >= PairCount)
            break;
        const ChannelPair& p = ChannelPairs[static_cast<std::size_t>(call.pair)];
        state.values[static_cast<std::size_t>(call.pair)] = call.value;
        const bool locked = (p.lock == Lock::Frequency && locks.frequency) ||
                            (p.lock == Lock::Volume && locks.volume);
        // Written directly rather than through another applyCall, so the value goes one way and
        // cannot bounce between partners.
        if (locked && p.partner >= 0)
            state.values[static_cast<std::size_t>(p.partner)] = call.value;
        break;
    }
    }
    return state;
}

void ToneSchedule::add(std::int64_t atUsec, const ScheduledCall& call)
{
    Group& group = m_groups[atUsec];
    group.atUsec = atUsec;
    group.calls.push_back(call);
}

const ToneSchedule::Group* ToneSchedule::first() const
{
    // The pointer holds until takeDue() or clear() removes this group; adding others does not move
    // map nodes.
    return m_groups.empty() ? nullptr : &m_groups.begin()->second;
}

std::optional<ToneSchedule::Group> ToneSchedule::takeDue(std::int64_t nowUsec)
{
    if (m_groups.empty() || m_groups.begin()->first > nowUsec)
        return std::nullopt;
    auto node = m_groups.extract(m_groups.begin());
    return std::move(node.mapped());
}

ScheduledState ToneSchedule::stateAt(ScheduledState now, std::int64_t atUsec,
                                     ScheduleLocks locks) const
{
    for (auto it = m_groups.begin(); it != m_groups.end() && it->first <= atUsec; ++it)
        for (const ScheduledCall& call : it->second.calls)
            now = applyCall(now, call, locks);
    return now;
}

void ToneLabels::label(std::uint64_t tag, const ScheduledState& state)
{
    const std::lock_guard lock(m_mutex);
    // Tags 1024 apart share an entry: labelling 1025 overwrites 1, and find(1) then returns empty.
    m_entries[tag % Capacity] = {tag, state};
}

std::optional<ScheduledState> ToneLabels::find(std::uint64_t tag) const
{
    const std::lock_guard lock(m_mutex);
    const Entry& entry = m_entries[tag % Capacity];
    // Unused entries carry tag 0, so a lookup of 0 could otherwise match one.
    if (tag == 0 || entry.tag != tag)
        return std::nullopt;
    return entry.state;
}

} // namespace tonvara
