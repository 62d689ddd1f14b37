#pragma once

#include <memory>

#include "core/tone_image.h"

namespace tonvara {

// Plays in-memory WAVE images in an endless loop, the way a play-a-sound service of
// the desktop does. Both calls return at once; the service reads the image on its own
// thread, which is why images are immutable and shared.
class SoundService {
public:
    virtual ~SoundService() = default;
    // Replaces whatever plays: the new image starts from its first frame and repeats
    // until replaced or stopped. An image that cannot be read plays nothing.
    virtual void playLooping(std::shared_ptr<const ToneImage> image) = 0;
    // Whatever plays stops; nothing happens when nothing plays.
    virtual void stop() = 0;
};

} // namespace tonvara
