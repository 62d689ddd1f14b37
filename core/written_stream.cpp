// SPDX-License-Identifier: MIT
#include "core/written_stream.h"

#include <algorithm>
#include <limits>

#include "core/loop_cursor.h"
#include "core/wave_reader.h"

namespace tonvara {

namespace {

// a / b rounded to the nearest, halves away from zero; b > 0.
std::int64_t roundedDiv(std::int64_t a, std::int64_t b)
{
    return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

std::span<const std::uint8_t> samplesOf(const std::shared_ptr<const ToneImage>& image)
{
    if (!image)
        return {};
    return playableSamples(std::span<const std::uint8_t>(image->bytes))
        .value_or(std::span<const std::uint8_t>());
}

bool sameImage(const std::shared_ptr<const ToneImage>& a, const std::shared_ptr<const ToneImage>& b)
{
    if (a == b)
        return true;
    return a && b && a->bytes == b->bytes;
}

} // namespace

bool WrittenStreamPlayback::hasImage() const
{
    return m_next ? m_next->image != nullptr : m_current.image != nullptr;
}

void WrittenStreamPlayback::streamReady(std::size_t leadInBytes)
{
    m_ready = true;
    m_leadIn = leadInBytes;
    // The stream starts corked. Of the cues that passed while there was none, the latest
    // plays at once, in place of what played before.
    const std::int64_t now = m_port.nowUsec();
    const auto passed = std::find_if(m_cues.begin(), m_cues.end(), [&](const auto& cue) {
        return cue.atUsec >= now + m_safetyUsec;
    });
    if (passed != m_cues.begin()) {
        const auto& latest = *(passed - 1);
        m_current = Change{samplesOf(latest.image).empty() ? nullptr : latest.image, latest.tag,
                           latest.atUsec};
        m_playedUntil = latest.atUsec;
        m_cues.erase(m_cues.begin(), passed);
    }
    if (m_current.image)
        startChange(m_current);
    else
        arrange();
}

void WrittenStreamPlayback::streamGone()
{
    const std::int64_t now = m_port.nowUsec();
    // Whether the change written at the read position last, and each cue written ahead,
    // still waited to be heard.
    const bool handOverWaits =
        m_handOverPending ||
        (m_indexKnown && m_announcements.waitingFirstFrame() == m_handOverFirst);
    // Those the server has read were told as heard: they are not placed again.
    std::vector<const Segment*> waiting;
    for (const Segment& s : m_segments) {
        if (!s.change.cueAt || s.atRead)
            continue;
        if (m_announcements.waits(s.change.tag))
            waiting.push_back(&s);
        else
            m_playedUntil = std::max(m_playedUntil.value_or(*s.change.cueAt), *s.change.cueAt);
    }
    dropPlayedCues();
    // What the sink played before the stream went was heard; nothing else of it will be.
    const auto heard = m_announcements.dropAt(std::uint64_t(std::max<std::int64_t>(now, 0)));
    announce(heard);
    const auto wasHeard = [&](std::int64_t first, std::uint64_t tag) {
        return std::any_of(heard.begin(), heard.end(), [&](const auto& onset) {
            return onset.firstFrame == first && onset.tag == tag;
        });
    };
    // A change made at once that was not heard yet is what the new stream plays (unless a
    // newer one waits); the silence a start for the cues begins with changes nothing.
    if (handOverWaits && !m_handOver.keepsCues && !wasHeard(m_handOverFirst, m_handOver.tag))
        m_current = m_handOver;
    // The cues written ahead and not heard are placed again (or, passed, the latest plays at
    // once), though they counted as played once written where no write could change them.
    std::vector<SoundService::Cue> back;
    for (const Segment* s : waiting)
        if (!wasHeard(s->start, s->change.tag))
            back.push_back({*s->change.cueAt, s->change.image, s->change.tag});
    if (!back.empty()) {
        for (const auto& cue : m_cues)
            if (std::none_of(back.begin(), back.end(),
                             [&](const auto& b) { return b.tag == cue.tag; }))
                back.push_back(cue);
        std::stable_sort(back.begin(), back.end(),
                         [](const auto& a, const auto& b) { return a.atUsec < b.atUsec; });
        m_cues = std::move(back);
        if (m_playedUntil && *m_playedUntil >= m_cues.front().atUsec)
            m_playedUntil = m_cues.front().atUsec - 1;
    }
    m_ready = false;
    if (m_next)
        m_current = *m_next;
    m_next.reset();
    m_segments.clear();
    m_writeEnd = 0;
    m_indexKnown = false;
    m_anchor.reset();
    m_lastReading.reset();
    m_handOverPending = false;
    m_audible = false;
    m_wakeAt.reset();
    m_announcements.reset();
}

void WrittenStreamPlayback::timingChanged()
{
    m_anchor.reset();
    if (m_ready && !m_port.isCorked())
        m_port.askTiming(false);
}

bool WrittenStreamPlayback::play(std::shared_ptr<const ToneImage> image, std::uint64_t tag)
{
    if (samplesOf(image).empty()) {
        stop(tag);
        return true;
    }
    if (!m_ready) {
        m_current = Change{std::move(image), tag, std::nullopt};
        return false;
    }
    applyNow(Change{std::move(image), tag, std::nullopt});
    return true;
}

void WrittenStreamPlayback::stop(std::uint64_t tag)
{
    if (!m_ready) {
        m_current = Change{nullptr, tag, std::nullopt};
        m_next.reset();
        return;
    }
    applyNow(Change{nullptr, tag, std::nullopt});
}

void WrittenStreamPlayback::setCues(std::vector<SoundService::Cue> cues)
{
    m_cues = std::move(cues);
    dropPlayedCues();
    if (m_ready)
        arrange();
}

// A change now: written at the read position, or, for a stop with no cue to wait for,
// the stream corks and drops what it holds.
void WrittenStreamPlayback::applyNow(const Change& change)
{
    if (!change.image && m_cues.empty()) {
        m_next.reset();
        corkAndFlush(change.tag, true);
        return;
    }
    if (m_handOverPending)
        m_next = change; // the server has not read the last one yet
    else
        startChange(change);
}

void WrittenStreamPlayback::corkAndFlush(std::uint64_t tag, bool report)
{
    const std::int64_t now = m_port.nowUsec();
    const bool running = !m_port.isCorked();
    announce(m_announcements.dropAt(std::uint64_t(std::max<std::int64_t>(now, 0))));
    if (report && running && m_audible)
        announce({{0, std::uint64_t(std::max<std::int64_t>(now, 0)), tag, false, nullptr}});
    m_current = Change{nullptr, tag, std::nullopt};
    m_audible = false;
    m_segments.clear();
    m_writeEnd = 0;
    m_indexKnown = false;
    m_anchor.reset(); // a corked stream's bytes are heard at no fixed time
    m_port.setCorked(true);
    m_port.flush();
}

// The change from its first frame (or silence), at the position the server reads next:
// the queue now ends where it ends (what lay beyond is never read and is overwritten by
// the writes that follow), and the write requests carry on from there. The sink plays out
// what it has already taken (its latency); no rewind into it is asked for. A whole loop
// (a second of silence) is written, so a sink that takes a large block at once finds
// enough. Until the server answers, indexes count from the first byte written here.
void WrittenStreamPlayback::startChange(const Change& change)
{
    m_segments.clear();
    m_writeEnd = 0;
    m_indexKnown = false;
    bool atRead = true;
    if (m_port.isCorked()) {
        // When a stream starts (uncorks), the server rewinds the sink and drops what the
        // sink had already taken of the stream's first data. A lead-in of silence is what
        // gets dropped, so the change still starts from its first frame.
        m_anchor.reset();
        if (m_leadIn > 0) {
            m_segments.push_back(segmentFor(0, Change{}));
            m_segments.back().atRead = true;
            writeFrom(std::nullopt, LoopCursor::wholeFrames(m_leadIn), true);
            atRead = false;
        }
    }
    m_handOverFirst = m_writeEnd;
    m_handOver = change;
    m_segments.push_back(segmentFor(m_writeEnd, change));
    m_segments.back().atRead = true;
    const std::size_t samples = m_segments.back().samples.size();
    writeFrom(std::nullopt, samples > 0 ? samples : ByteRate, atRead);
    m_port.setCorked(false);
    m_handOverPending = true;
    m_handOverRetries = 0;
    m_port.askTiming(true);
}

WrittenStreamPlayback::Segment WrittenStreamPlayback::segmentFor(std::int64_t start,
                                                                 Change change) const
{
    Segment segment{start, std::move(change), {}};
    segment.samples = samplesOf(segment.change.image);
    if (segment.samples.empty())
        segment.change.image.reset();
    return segment;
}

// What the stream is to hold from byte `from` on: each segment's loop from its first
// frame, up to the next.
void WrittenStreamPlayback::fill(std::int64_t from, std::span<std::uint8_t> out) const
{
    std::size_t done = 0;
    while (done < out.size()) {
        const std::int64_t at = from + std::int64_t(done);
        auto next = std::upper_bound(m_segments.begin(), m_segments.end(), at,
                                     [](std::int64_t i, const Segment& s) { return i < s.start; });
        const std::int64_t until =
            next == m_segments.end() ? std::numeric_limits<std::int64_t>::max() : next->start;
        const std::size_t n =
            std::size_t(std::min<std::int64_t>(std::int64_t(out.size() - done), until - at));
        auto piece = out.subspan(done, n);
        if (next == m_segments.begin() || (next - 1)->samples.empty()) {
            std::fill(piece.begin(), piece.end(), SilenceSample);
        } else {
            const Segment& s = *(next - 1);
            LoopCursor cursor(s.samples);
            cursor.skip(std::size_t((at - s.start) % std::int64_t(s.samples.size())));
            cursor.copyTo(piece);
        }
        done += n;
    }
}

// Writes what the segments hold: at the read position, after the last byte written, or
// from byte `at`. Returns how many bytes were written.
std::size_t WrittenStreamPlayback::writeFrom(std::optional<std::int64_t> at, std::size_t length,
                                             bool atRead)
{
    std::int64_t position = at.value_or(m_writeEnd);
    const auto filler = [&](std::span<std::uint8_t> out) {
        fill(position, out);
        position += std::int64_t(out.size());
    };
    const std::size_t written =
        at ? m_port.writeAt(*at, length, filler) : m_port.write(length, atRead, filler);
    m_writeEnd = position;
    return written;
}

void WrittenStreamPlayback::writable(std::size_t requested)
{
    if (m_segments.empty())
        return; // stopped
    const std::size_t length = LoopCursor::wholeFrames(requested);
    // The cues this write reaches go into it.
    arrange(m_writeEnd + std::int64_t(length));
    if (!m_segments.empty())
        writeFrom(std::nullopt, length, false);
}

// The server's answer to the request sent right after the hand-over: where its read
// position and its sink stood at that moment, and the write index, with every byte
// written since, so where the change's first frame lies and when it plays.
void WrittenStreamPlayback::handedOver(std::optional<StreamTiming> timing)
{
    m_handOverPending = false;
    if (!m_indexKnown && !m_segments.empty()) {
        if (!timing) {
            // Ask once more: without the stream's indexes no cue can be placed.
            if (m_ready && ++m_handOverRetries <= 2) {
                m_handOverPending = true;
                m_port.askTiming(true);
                return;
            }
        } else {
            const std::int64_t shift = timing->writeIndex - m_writeEnd;
            for (Segment& s : m_segments)
                s.start += shift;
            m_writeEnd += shift;
            m_handOverFirst += shift;
            m_indexKnown = true;
            takeReading(*timing);
            // By this reading itself, as a change made at once always was.
            const auto at = std::int64_t(heardAtUsec(timing->monotonicUsec, timing->sinkUsec,
                                                     timing->readIndex, m_handOverFirst, ByteRate));
            // Cues due before it are done with: heard, or replaced by this change.
            if (!m_handOver.keepsCues)
                m_playedUntil = std::max(m_playedUntil.value_or(at), at);
            announce(m_announcements.handedOver(
                {m_handOverFirst, std::uint64_t(std::max<std::int64_t>(at, 0)), m_handOver.tag,
                 m_handOver.image != nullptr, m_handOver.image},
                std::uint64_t(std::max<std::int64_t>(timing->monotonicUsec, 0)),
                [&](std::int64_t index) {
                    return heardAtUsec(timing->monotonicUsec, timing->sinkUsec, timing->readIndex,
                                       index, ByteRate);
                },
                ReadGraceUsec));
        }
    }
    if (m_next) {
        const Change next = *m_next;
        m_next.reset();
        if (m_ready)
            startChange(next);
        return;
    }
    if (m_ready)
        arrange();
    scheduleWake(timing);
}

// The first waiting change's time has come: it is said once the server has read its
// first frame. A corked stream with a cue coming starts running.
void WrittenStreamPlayback::wake()
{
    m_wakeAt.reset();
    if (!m_ready)
        return;
    if (m_port.isCorked()) {
        arrange();
        return;
    }
    if (m_announcements.waitingFirstFrame() || (!m_anchor && !m_cues.empty()))
        m_port.askTiming(false);
}

void WrittenStreamPlayback::heardCheck(std::optional<StreamTiming> timing)
{
    if (!m_ready)
        return;
    if (timing) {
        takeReading(*timing);
        announce(m_announcements.confirm(
            timing->readIndex, std::uint64_t(std::max<std::int64_t>(timing->monotonicUsec, 0)),
            [&](std::int64_t index) {
                return heardAtUsec(timing->monotonicUsec, timing->sinkUsec, timing->readIndex,
                                   index, ByteRate);
            },
            ReadGraceUsec));
    }
    arrange();
    scheduleWake(timing);
}

// A reading: the mapping of times to bytes is kept from the earliest reading, and taken
// anew from one that puts the sound clearly later (see RemapUsec).
void WrittenStreamPlayback::takeReading(const StreamTiming& timing)
{
    m_lastReading = timing;
    const Anchor reading{timing.readIndex, timing.monotonicUsec + std::int64_t(timing.sinkUsec)};
    if (!m_anchor) {
        m_anchor = reading;
        return;
    }
    const std::int64_t later = reading.heardAtUsec - timeOf(reading.index);
    // While placed cues wait to be heard, a small correction would move the later ones
    // against those already written: they keep the mapping they were placed by.
    const bool cuesAhead = std::any_of(m_segments.begin(), m_segments.end(), [&](const Segment& s) {
        return s.change.cueAt && !s.atRead && s.start >= timing.readIndex;
    });
    if ((later < 0 && !cuesAhead) || later < -RemapUsec || later > RemapUsec)
        m_anchor = reading;
}

std::int64_t WrittenStreamPlayback::indexAt(std::int64_t usec) const
{
    const std::int64_t frames =
        roundedDiv((usec - m_anchor->heardAtUsec) * std::int64_t(SampleRate), 1'000'000);
    return m_anchor->index + frames * BlockAlign;
}

std::int64_t WrittenStreamPlayback::timeOf(std::int64_t index) const
{
    return m_anchor->heardAtUsec +
           roundedDiv((index - m_anchor->index) * 1'000'000, std::int64_t(ByteRate));
}

// The first byte a write may still change: beyond what the server may have read by the
// time the write reaches it, and beyond what it had read at the last reading.
std::int64_t WrittenStreamPlayback::safeIndex() const
{
    std::int64_t safe = indexAt(m_port.nowUsec() + m_safetyUsec);
    if (m_lastReading)
        safe = std::max(safe, m_lastReading->readIndex);
    return safe;
}

bool WrittenStreamPlayback::dropPlayedCues()
{
    if (!m_playedUntil)
        return false;
    const auto played = std::find_if(m_cues.begin(), m_cues.end(),
                                     [&](const auto& cue) { return cue.atUsec > *m_playedUntil; });
    const bool any = played != m_cues.begin();
    m_cues.erase(m_cues.begin(), played);
    return any;
}

std::optional<std::int64_t> WrittenStreamPlayback::nextCueTime() const
{
    if (m_cues.empty())
        return std::nullopt;
    return m_cues.front().atUsec;
}

// Where the cues go: what is written from the first byte that can still change is
// compared with what the cues ask for there (up to `horizon`, the end of the write being
// made, or of what is written), and rewritten from the first difference on.
void WrittenStreamPlayback::arrange(std::optional<std::int64_t> horizon)
{
    if (!m_ready || m_handOverPending)
        return;
    if (m_port.isCorked() || m_segments.empty()) {
        startForCues();
        return;
    }
    if (!m_indexKnown || !m_anchor)
        return; // placed once the answer comes
    const std::int64_t now = m_port.nowUsec();
    // Nor can a change made at once (or its lead-in) be written over by a cue, a passed cue
    // played at once included: the sink may take it long after this reading, and it is in
    // the list no more.
    std::int64_t safe = safeIndex();
    for (const Segment& s : m_segments)
        if (s.atRead)
            safe = std::max(safe, s.start + std::int64_t(BlockAlign));
    // What lies before the first byte that can change plays as written: its cues are played.
    for (const Segment& s : m_segments)
        if (s.start < safe && s.change.cueAt)
            m_playedUntil = std::max(m_playedUntil.value_or(*s.change.cueAt), *s.change.cueAt);
    dropPlayedCues();
    // Cues whose byte can no longer be placed: the latest of them plays at once.
    const auto passed = std::find_if(m_cues.begin(), m_cues.end(),
                                     [&](const auto& cue) { return indexAt(cue.atUsec) >= safe; });
    if (passed != m_cues.begin()) {
        const auto latest = *(passed - 1);
        m_cues.erase(m_cues.begin(), passed);
        m_playedUntil = latest.atUsec;
        const Change change{latest.image, latest.tag, latest.atUsec};
        if (samplesOf(change.image).empty())
            applyNow(Change{nullptr, latest.tag, latest.atUsec});
        else
            startChange(change);
        return;
    }
    // Segments no longer needed: those wholly before the last reading's read position.
    if (m_lastReading) {
        std::size_t drop = 0;
        while (drop + 1 < m_segments.size() &&
               m_segments[drop + 1].start <= m_lastReading->readIndex)
            ++drop;
        m_segments.erase(m_segments.begin(), m_segments.begin() + std::ptrdiff_t(drop));
    }

    const std::int64_t until = std::max(horizon.value_or(m_writeEnd), m_writeEnd);
    std::vector<Segment> wanted;
    for (const auto& cue : m_cues) {
        const std::int64_t index = indexAt(cue.atUsec);
        if (index > until)
            break;
        // Two cues on one frame: the later one is heard.
        if (!wanted.empty() && wanted.back().start >= index)
            wanted.pop_back();
        wanted.push_back(segmentFor(index, Change{cue.image, cue.tag, cue.atUsec}));
    }
    auto have = std::find_if(m_segments.begin(), m_segments.end(),
                             [&](const Segment& s) { return s.start >= safe; });
    std::optional<std::int64_t> from;
    for (auto want = wanted.begin();; ++have, ++want) {
        const bool haveEnd = have == m_segments.end(), wantEnd = want == wanted.end();
        if (haveEnd && wantEnd)
            break;
        if (!haveEnd && !wantEnd && have->start == want->start &&
            have->change.tag == want->change.tag && have->change.cueAt == want->change.cueAt &&
            sameImage(have->change.image, want->change.image))
            continue;
        from = haveEnd ? want->start : wantEnd ? have->start : std::min(have->start, want->start);
        break;
    }
    if (from) {
        std::erase_if(m_segments, [&](const Segment& s) { return s.start >= *from; });
        m_announcements.placed(*from, std::nullopt);
        for (Segment& s : wanted) {
            if (s.start < *from)
                continue;
            const bool silentBefore = m_segments.empty() || m_segments.back().samples.empty();
            m_segments.push_back(std::move(s));
            const Segment& placed = m_segments.back();
            // A stop after silence changes nothing that is heard.
            if (placed.samples.empty() && silentBefore)
                continue;
            m_announcements.placed(
                placed.start,
                ToneAnnouncements::Onset{
                    placed.start, std::uint64_t(std::max<std::int64_t>(timeOf(placed.start), 0)),
                    placed.change.tag, !placed.samples.empty(), placed.change.image});
        }
        // Up to the end of what was written at least: the server keeps what lies beyond a
        // write at an index, which would be stale.
        if (*from < m_writeEnd) {
            const std::int64_t end = m_writeEnd;
            writeFrom(*from, std::size_t(end - *from), false);
        }
    }

    // Woken at the first waiting change's time, unless sooner for another reason.
    if (const auto due = m_announcements.waitingUntil();
        due && (!m_wakeAt || *m_wakeAt > std::int64_t(*due)))
        requestWake(std::int64_t(*due));

    // Silence plays and nothing waits to be heard or placed soon: the stream corks, so the
    // output may idle; it starts again ahead of the next cue.
    const bool silentOn = !m_segments.empty() && m_segments.back().samples.empty() &&
                          m_segments.back().start <= indexAt(now);
    if (silentOn && !m_announcements.waitingFirstFrame() &&
        (!nextCueTime() || *nextCueTime() > now + 2 * WakeAheadUsec)) {
        corkAndFlush(m_current.tag, false);
        startForCues();
    }
}

// A corked stream and a cue coming: the stream starts running, silent, early enough that
// its timing is known before the cue; until then it waits.
void WrittenStreamPlayback::startForCues()
{
    const auto next = nextCueTime();
    if (!next || !m_port.isCorked() || m_handOverPending)
        return;
    if (*next - m_port.nowUsec() <= WakeAheadUsec)
        startChange(Change{nullptr, m_current.tag, std::nullopt, true});
    else
        requestWake(*next - WakeAheadUsec);
}

void WrittenStreamPlayback::scheduleWake(const std::optional<StreamTiming>& reading)
{
    if (!m_ready)
        return;
    if (m_port.isCorked()) {
        startForCues();
        return;
    }
    const auto due = m_announcements.waitingUntil();
    if (!due) {
        if (!m_anchor && !m_cues.empty())
            requestWake(m_port.nowUsec() + RecheckUsec);
        return;
    }
    // Not read by its time (a stalled server): look again shortly.
    const std::int64_t readAt = reading ? reading->monotonicUsec : m_port.nowUsec();
    if (readAt >= std::int64_t(*due) || !reading)
        requestWake(readAt + RecheckUsec);
    else
        requestWake(std::int64_t(*due));
}

void WrittenStreamPlayback::requestWake(std::int64_t usec)
{
    if (m_wakeAt == usec)
        return;
    m_wakeAt = usec;
    m_port.wakeAt(usec);
}

void WrittenStreamPlayback::announce(const std::vector<ToneAnnouncements::Onset>& onsets)
{
    for (const auto& onset : onsets) {
        m_current = Change{onset.playing ? onset.image : nullptr, onset.tag, std::nullopt};
        if (!onset.playing && !m_audible)
            continue; // a stop while silent
        m_audible = onset.playing;
        if (m_announce)
            m_announce(Heard{onset.heardAtUsec, onset.tag, onset.playing});
    }
}

} // namespace tonvara
