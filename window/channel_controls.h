// SPDX-License-Identifier: MIT
#pragma once

// The six channel pairs (a number field and a slider each) and the two locks. The four
// handlers of a pair are written once over the pair table (core/channel_pairs.h) and run
// for each row by its index: LFreqEditChange is fieldChange(LeftFreq), and so on; the
// table names each row's handlers.

#include <Qt>
#include <array>
#include <cstdint>
#include <functional>

#include "core/channel_pairs.h"

class QCheckBox;

namespace tonvara {

class FloatSpinEditEx;
class TrackBar;
struct ProgramState;

class ChannelControls {
public:
    struct Widgets {
        std::array<FloatSpinEditEx*, PairCount> fields{};
        std::array<TrackBar*, PairCount> sliders{};
        QCheckBox* frequencyLock = nullptr; // FrequencyCheckBox
        QCheckBox* volumeLock = nullptr;    // VolumeCheckBox
    };

    // `refreshTone` is the window's RefreshTone, which every applied change ends in.
    ChannelControls(const Widgets& widgets, ProgramState& state, std::function<void()> refreshTone);

    // Binds every field's change, exit and key-down events and every slider's change event
    // to its pair's handlers.
    void bind();

    FloatSpinEditEx* field(int pair) const { return m_widgets.fields[index(pair)]; }
    TrackBar* slider(int pair) const { return m_widgets.sliders[index(pair)]; }

    // Attaching sets a control's change event to its own pair's handler; detaching, to none.
    void attachFieldChange(int pair);
    void detachFieldChange(int pair);
    void attachSliderChange(int pair);
    void detachSliderChange(int pair);

    // The four handlers of a pair.
    void fieldChange(int pair);
    void fieldExit(int pair);
    void fieldKeyDown(int pair, std::uint16_t& key, Qt::KeyboardModifiers shift);
    void sliderChange(int pair);

    // Writes the start-up defaults into all six pairs and ToneSettings, every write with
    // the target's handler detached: no range test, lock copy or typing rule takes part.
    void writeDefaults();

private:
    static std::size_t index(int pair) { return static_cast<std::size_t>(pair); }
    bool lockOn(int pair) const;

    Widgets m_widgets;
    ProgramState& m_state;
    std::function<void()> m_refreshTone;
};

} // namespace tonvara
