// SPDX-License-Identifier: MIT
#include "support/loop_match.h"

#include <algorithm>

#include "core/tone_image.h"

namespace tonvara::test {

// Finds where a repeating byte pattern plays in a recording of interleaved stereo, two bytes to a
// frame, by comparing byte for byte. loopRunLength does the comparing; the searches around it
// choose which positions and phases to try. LoopPhases replaces the trial of each phase by a
// lookup on eight bytes, and BreakCounter uses it to walk a recording from run to run. The loop
// must not be empty and must hold whole frames, since positions are taken modulo its length.
std::size_t loopRunLength(Samples rec, std::size_t from, Samples loop, std::size_t phase)
{
    std::size_t n = 0;
    for (std::size_t i = from; i < rec.size() && rec[i] == loop[(phase + n) % loop.size()]; ++i)
        ++n;
    return n;
}

std::size_t firstSound(Samples rec, std::size_t from)
{
    // Clamped so that a start past the end gives rec.size() instead of an iterator out of range.
    const auto it =
        std::find_if(rec.begin() + static_cast<std::ptrdiff_t>(std::min(from, rec.size())),
                     rec.end(), [](std::uint8_t b) { return b != SilenceSample; });
    return static_cast<std::size_t>(it - rec.begin());
}

std::size_t firstLoopStartFrom(Samples rec, std::size_t from, Samples loop, std::size_t length)
{
    for (std::size_t at = from - from % 2; at + 1 < rec.size(); at += 2) {
        if (rec[at] == loop[0] && rec[at + 1] == loop[1] &&
            loopRunLength(rec, at, loop, 0) >= length)
            return at;
    }
    return rec.size();
}

std::size_t lastLoopStartUpTo(Samples rec, std::size_t notAfter, Samples loop, std::size_t length)
{
    constexpr std::size_t Slack = 64;
    // With notAfter 100 this tries 100, 98 and so on down to 36. A notAfter at or past the end of
    // the recording tries nothing and reports not found.
    for (std::size_t at = notAfter - notAfter % 2; at + Slack >= notAfter && at < rec.size();
         at -= 2) {
        if (loopRunLength(rec, at, loop, 0) >= length)
            return at;
        if (at < 2)
            break;
    }
    return rec.size();
}

bool playsFromFirstFrame(Samples rec, std::size_t from, Samples loop, std::size_t length)
{
    return firstLoopStartFrom(rec, from, loop, length) < rec.size();
}

PhaseRun longestRunAndPhase(Samples rec, std::size_t from, Samples loop)
{
    PhaseRun best;
    if (from + 1 >= rec.size())
        return best;
    for (std::size_t phase = 0; phase < loop.size(); phase += 2) {
        if (loop[phase] == rec[from] && loop[phase + 1] == rec[from + 1]) {
            if (const std::size_t run = loopRunLength(rec, from, loop, phase); run > best.length)
                best = {phase, run};
        }
    }
    return best;
}

std::size_t longestRunAnyPhase(Samples rec, std::size_t from, Samples loop)
{
    return longestRunAndPhase(rec, from, loop).length;
}

bool holdsLoop(Samples rec, std::size_t from, Samples loop, std::size_t copies)
{
    for (std::size_t at = firstSound(rec, from); at + 1 < rec.size(); at = firstSound(rec, at)) {
        at -= at % 2; // runs start at a left sample
        const std::size_t run = longestRunAnyPhase(rec, at, loop);
        // Three copies of a 400-byte loop need a run of 1202 bytes: the copies and one frame more.
        if (run >= copies * loop.size() + 2)
            return true;
        // A frame that matches no phase gives a run of 0; moving on by at least one frame keeps
        // the search from standing still.
        at += std::max<std::size_t>(run, 2);
    }
    return false;
}

namespace {

// The eight bytes of `bytes` from `at` on, round and round, as one number.
std::uint64_t key(Samples bytes, std::size_t at)
{
    std::uint64_t k = 0;
    // Eight bytes fill the 64 bits exactly, so equal keys mean equal bytes.
    for (std::size_t i = 0; i < 8; ++i)
        k = k << 8 | bytes[(at + i) % bytes.size()];
    return k;
}

} // namespace

LoopPhases::LoopPhases(Samples loop) : m_loop(loop)
{
    // Phases go in ascending, which lets longestRunAt keep the lowest one on a tie.
    for (std::size_t phase = 0; phase < loop.size(); phase += 2)
        m_phases[key(loop, phase)].push_back(phase);
}

PhaseRun LoopPhases::longestRunAt(Samples rec, std::size_t at) const
{
    PhaseRun best;
    if (auto it = m_phases.find(key(rec.subspan(at, 8), 0)); it != m_phases.end()) {
        for (std::size_t phase : it->second) {
            if (const std::size_t run = loopRunLength(rec, at, m_loop, phase); run > best.length)
                best = {phase, run};
        }
    }
    return best;
}

BreakCounter::BreakCounter(Samples loop) : m_phases(loop), m_repeat(repeatOf(loop)) {}

BreakCounter::Breaks
BreakCounter::breaks(Samples rec, std::size_t from, std::size_t to,
                     const std::function<std::size_t(std::size_t)>& timeline) const
{
    Breaks result;
    bool started = false;
    std::size_t origin = 0; // where in rec the loop's frame 0 falls, modulo its length
    for (std::size_t at = from - from % 2; at + 16 <= to;) {
        const auto [bestPhase, best] = m_phases.longestRunAt(rec, at);
        if (best >= 16) {
            const std::size_t length = m_phases.loop().size();
            const std::size_t place = timeline ? timeline(at) : at;
            // For a loop of 100 bytes, a run at 250 that starts at phase 30 gives (50 + 100 - 30)
            // % 100 = 20: frame 0 falls at 20, 120, 220. Adding the length first keeps the
            // unsigned difference from wrapping.
            const std::size_t runOrigin = (place % length + length - bestPhase) % length;
            if (started) {
                ++result.count; // the first run is the start, not a break
                // A loop that repeats within itself (the start-up tone's 1000 Hz every 441
                // frames) cannot tell its whole repeats apart: a shift is a move off the
                // timeline by anything else.
                if (runOrigin % m_repeat != origin % m_repeat)
                    ++result.shifted;
            }
            started = true;
            origin = runOrigin;
            at += best - best % 2;
        } else {
            at += 2; // not the loop here: inside a break
        }
    }
    return result;
}

std::size_t BreakCounter::repeatOf(Samples loop)
{
    for (std::size_t repeat = 2; repeat < loop.size(); repeat += 2) {
        // Only divisors will do: origins are already reduced modulo the loop's length, and a
        // repeat that does not divide it would not agree across the wrap.
        if (loop.size() % repeat != 0)
            continue;
        bool repeats = true;
        for (std::size_t i = 0; repeats && i < loop.size(); ++i)
            repeats = loop[i] == loop[(i + repeat) % loop.size()];
        if (repeats)
            return repeat;
    }
    return loop.size();
}

} // namespace tonvara::test
