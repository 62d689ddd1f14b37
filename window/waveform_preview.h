// SPDX-License-Identifier: MIT
#pragma once

// The waveform preview: the background picture, then the blue left and the red right
// trace of the newest SampleBuffer, one column per sample frame, on FImage's surface.

#include <cstdint>
#include <span>

namespace tonvara {

class ImageControl;

class WaveformPreview {
public:
    // `FImage` is drawn on; `BgImage` holds the background picture.
    WaveformPreview(ImageControl* FImage, ImageControl* BgImage);

    // Draws the background picture at (0, 0) in its own size. The first use of the
    // surface creates it at the control's size.
    void PaintPreviewBackground();
    // The right edge of the surface plus one: the last point lies just beyond it.
    std::int32_t MeasurePreviewColumns() const;
    // The background, then both traces of `SampleBuffer` over `columns` columns; the
    // background alone while the buffer is empty.
    void DrawWaveform(std::span<const std::uint8_t> SampleBuffer, std::int32_t columns);

private:
    ImageControl* m_FImage;
    ImageControl* m_BgImage;
};

} // namespace tonvara
