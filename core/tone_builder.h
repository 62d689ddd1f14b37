// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/tone_image.h"

namespace tonvara {

// Builds tone images with exactly the bytes of buildToneImage, faster: a channel whose
// parameters equal those of the previous image, or of the other channel, is copied
// instead of computed again, and the frames that are computed are split between the
// calling thread and one worker thread.
class ToneBuilder {
public:
    struct Options {
        bool reuseChannels = true; // copy a channel that is unchanged or twin
        bool splitFrames = true;   // compute on two threads
    };

    ToneBuilder() : ToneBuilder(Options{}) {}
    explicit ToneBuilder(Options options);
    ~ToneBuilder();
    ToneBuilder(const ToneBuilder&) = delete;
    ToneBuilder& operator=(const ToneBuilder&) = delete;

    // Requires isBuildable(p). Returns a fresh image on every call.
    std::shared_ptr<const ToneImage> build(const ToneParameters& p);

private:
    void computeChannel(const ToneParameters& p, int channel, std::uint8_t* data);
    // Runs job(first, last) over [0, count): one half here, one on the worker.
    void split(std::size_t count, const std::function<void(std::size_t, std::size_t)>& job);
    void work();

    Options m_options;
    std::shared_ptr<const ToneImage> m_last;
    ToneParameters m_lastParameters;

    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void(std::size_t, std::size_t)>* m_job = nullptr;
    std::size_t m_jobFirst = 0;
    std::size_t m_jobLast = 0;
    bool m_busy = false;
    bool m_quit = false;
};

} // namespace tonvara
