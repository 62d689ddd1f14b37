// SPDX-License-Identifier: MIT
#include "core/tone_builder.h"

#include <algorithm>
#include <cstring>

namespace tonvara {

namespace {

// Fills an image with a header and SampleRate frames of two interleaved channels, copying a
// channel where its key allows and computing the rest. build() compares keys with the previous
// image and between the channels, then gives what is left to split(), which shares the frames with
// a worker that lives as long as the builder. There is one job slot, and the previous image is
// kept without a lock, so calls to build() must not overlap.
struct ChannelKey {
    double freq;
    double phase;
    std::int32_t amp;
};

ChannelKey keyOf(const ToneParameters& p, int channel)
{
    const std::int32_t amp = channel == 0 ? p.LAmp : p.RAmp;
    // The amplitude is clamped before keys are compared, so -5 and 0 count as the same channel.
    return {channel == 0 ? p.LFreq : p.RFreq, channel == 0 ? p.LPhase : p.RPhase,
            std::clamp<std::int32_t>(amp, 0, MaxVolume)};
}

// Same bits, so the same samples (a minus zero is not taken for a zero).
bool sameChannel(const ChannelKey& a, const ChannelKey& b)
{
    return std::memcmp(&a.freq, &b.freq, sizeof a.freq) == 0 &&
           std::memcmp(&a.phase, &b.phase, sizeof a.phase) == 0 && a.amp == b.amp;
}

void copyChannel(const std::uint8_t* from, int fromChannel, std::uint8_t* to, int toChannel)
{
    // Channel c of frame k is byte 2k + c: frame 3 of channel 1 is byte 7. Source and target may
    // be one buffer when the channels differ.
    for (std::size_t k = 0; k < SampleRate; ++k)
        to[2 * k + static_cast<std::size_t>(toChannel)] =
            from[2 * k + static_cast<std::size_t>(fromChannel)];
}

} // namespace

ToneBuilder::ToneBuilder(Options options) : m_options(options)
{
    if (m_options.splitFrames && std::thread::hardware_concurrency() > 1)
        m_worker = std::thread([this] { work(); });
}

ToneBuilder::~ToneBuilder()
{
    if (m_worker.joinable()) {
        {
            // Set under the mutex, so the worker cannot miss it between testing its condition and
            // going to sleep.
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        m_worker.join();
    }
}

void ToneBuilder::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || m_job; });
        if (m_quit)
            return;
        const auto* job = m_job;
        const std::size_t first = m_jobFirst;
        const std::size_t last = m_jobLast;
        // Unlocked while computing, so that split() can take the mutex and wait once its own half
        // is done.
        lock.unlock();
        (*job)(first, last);
        lock.lock();
        // Cleared only after the job has returned, because split() takes null to mean the worker's
        // half is finished.
        m_job = nullptr;
        m_done.notify_one();
    }
}

void ToneBuilder::split(std::size_t count, const std::function<void(std::size_t, std::size_t)>& job)
{
    if (!m_worker.joinable()) {
        job(0, count);
        return;
    }
    // A count of 44100 gives 0 to 22050 here and 22050 to 44100 on the worker; an odd count leaves
    // the extra frame to the worker.
    const std::size_t half = count / 2;
    {
        std::lock_guard lock(m_mutex);
        m_job = &job;
        m_jobFirst = half;
        m_jobLast = count;
    }
    m_wake.notify_one();
    job(0, half);
    std::unique_lock lock(m_mutex);
    // The job belongs to the caller and refers to its locals, so returning earlier would leave the
    // worker with dangling references.
    m_done.wait(lock, [this] { return m_job == nullptr; });
}

std::shared_ptr<const ToneImage> ToneBuilder::build(const ToneParameters& p)
{
    auto image = std::make_shared<ToneImage>();
    image->bytes.resize(ImageSize);
    const auto header = waveHeader();
    std::copy(header.begin(), header.end(), image->bytes.begin());
    std::uint8_t* data = image->bytes.data() + HeaderSize;

    const ChannelKey keys[2] = {keyOf(p, 0), keyOf(p, 1)};
    const std::uint8_t* previous =
        m_last && m_options.reuseChannels ? m_last->bytes.data() + HeaderSize : nullptr;
    bool compute[2] = {true, true};
    for (int c = 0; c < 2; ++c) {
        if (previous && sameChannel(keys[c], keyOf(m_lastParameters, c))) {
            copyChannel(previous, c, data, c);
            compute[c] = false;
        }
    }
    // Both channels alike and both new: compute one, copy it to the other.
    const bool twins =
        m_options.reuseChannels && compute[0] && compute[1] && sameChannel(keys[0], keys[1]);
    if (twins)
        compute[1] = false;

    if (compute[0] || compute[1]) {
        split(SampleRate, [&](std::size_t first, std::size_t last) {
            for (int c = 0; c < 2; ++c)
                if (compute[c])
                    writeChannelSamples(keys[c].freq, keys[c].phase, keys[c].amp, c, data, first,
                                        last);
        });
    }
    // Must follow split(), when both halves of channel 0 are written.
    if (twins)
        copyChannel(data, 0, data, 1);

    // Image and parameters change together, since the next build() judges these bytes by these
    // parameters.
    m_last = image;
    m_lastParameters = p;
    return image;
}

} // namespace tonvara
