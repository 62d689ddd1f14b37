// SPDX-License-Identifier: MIT
#include "core/written_stream.h"

#include <algorithm>

#include "core/wave_reader.h"

namespace tonvara {

void WrittenStreamPlayback::streamReady(std::size_t leadInBytes)
{
    m_ready = true;
    m_leadIn = leadInBytes;
    // The stream starts corked; it plays if playback was switched on meanwhile.
    if (m_image)
        startLoop();
}

void WrittenStreamPlayback::streamGone()
{
    m_ready = false;
    m_looping.reset();
    m_cursor.restart({});
    m_handOverPending = false;
    m_handOverWaiting = false;
    m_loopWritten = 0;
    m_announcements.reset();
}

bool WrittenStreamPlayback::play(std::shared_ptr<const ToneImage> image)
{
    const auto readable =
        image ? playableSamples(std::span<const std::uint8_t>(image->bytes)) : std::nullopt;
    if (!readable || readable->empty()) {
        stop();
        return true;
    }
    m_image = std::move(image);
    if (!m_ready)
        return false;
    if (m_handOverPending)
        m_handOverWaiting = true; // the server has not read the last image yet
    else
        startLoop();
    return true;
}

void WrittenStreamPlayback::stop()
{
    m_image.reset();
    m_looping.reset();
    m_cursor.restart({});
    m_handOverWaiting = false;
    if (!m_ready)
        return; // a stream starts corked
    m_port.setCorked(true);
    m_port.flush();
}

// The loop from its first frame, at the position the server reads next: the queue now
// ends where the new loop ends (what lay beyond is never read and is overwritten by the
// writes that follow), and the write requests carry on from there. The sink plays out
// what it has already taken (its latency); no rewind into it is asked for. A whole loop is
// written, so a sink that takes a large block at once finds enough.
void WrittenStreamPlayback::startLoop()
{
    m_looping = m_image;
    const auto samples = playableSamples(std::span<const std::uint8_t>(m_looping->bytes))
                             .value_or(std::span<const std::uint8_t>());
    m_cursor.restart(samples);
    if (samples.empty())
        return;
    bool atRead = true;
    if (m_port.isCorked()) {
        // When a stream starts (uncorks), the server rewinds the sink and drops what the
        // sink had already taken of the stream's first data. A lead-in of silence is what
        // gets dropped, so the loop still starts from its first frame.
        if (m_leadIn > 0) {
            m_port.write(LoopCursor::wholeFrames(m_leadIn), true, [](std::span<std::uint8_t> out) {
                std::fill(out.begin(), out.end(), SilenceSample);
            });
            atRead = false;
        }
    }
    m_loopWritten = m_port.write(samples.size(), atRead,
                                 [this](std::span<std::uint8_t> out) { m_cursor.copyTo(out); });
    m_port.setCorked(false);
    m_handOverPending = true;
    m_port.askTiming(true);
}

void WrittenStreamPlayback::writable(std::size_t requested)
{
    if (!m_cursor.isEmpty())
        m_port.write(LoopCursor::wholeFrames(requested), false,
                     [this](std::span<std::uint8_t> out) { m_cursor.copyTo(out); });
}

// The server's answer to the request sent right after the hand-over: where its read
// position and its sink stood at that moment, and so when the new loop's first frame
// plays. Nothing was written between the hand-over and the request.
void WrittenStreamPlayback::handedOver(std::optional<StreamTiming> timing)
{
    m_handOverPending = false;
    if (timing && m_announce) {
        const std::int64_t firstFrame = timing->writeIndex - std::int64_t(m_loopWritten);
        const std::uint64_t heardAt = heardAtUsec(timing->monotonicUsec, timing->sinkUsec,
                                                  timing->readIndex, firstFrame, ByteRate);
        announce(m_announcements.handedOver(firstFrame, heardAt));
        // The new tone is announced when its time comes, unless a newer one comes first.
        m_port.wakeAt(std::int64_t(heardAt));
    }
    if (m_handOverWaiting) {
        m_handOverWaiting = false;
        if (m_image && m_ready)
            startLoop();
    }
}

// The waiting tone's time has come: it is said once the server has read its first frame.
void WrittenStreamPlayback::wake()
{
    if (m_ready && m_announcements.waitingFirstFrame())
        m_port.askTiming(false);
}

void WrittenStreamPlayback::heardCheck(std::optional<StreamTiming> timing)
{
    const auto first = m_announcements.waitingFirstFrame();
    if (!first || !m_ready)
        return;
    if (timing) {
        const std::uint64_t heardAt = heardAtUsec(timing->monotonicUsec, timing->sinkUsec,
                                                  timing->readIndex, *first, ByteRate);
        if (const auto heard = m_announcements.confirm(timing->readIndex, heardAt)) {
            announce(heard);
            return;
        }
    }
    // Not read yet: look again shortly.
    m_port.wakeAt(timing ? timing->monotonicUsec + RecheckUsec : monotonicUsec() + RecheckUsec);
}

void WrittenStreamPlayback::announce(std::optional<std::uint64_t> heardAt)
{
    if (heardAt && m_announce)
        m_announce(*heardAt);
}

} // namespace tonvara
