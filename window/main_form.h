#pragma once

// The main window and the whole flow of the program.
//
// Every event of the window arrives here on the one user-interface thread. A change of
// a value field or slider runs its change handler (controls/channel_controls.cpp),
// which keeps the pair, the value and, with a lock on, the other channel in step, and
// ends in RefreshTone (tone/playback.cpp): the six fields are read into ToneSettings,
// GenerateTone builds a fresh immutable one-second WAVE image and SampleBuffer, hands
// the image to the sound service while playing, and DrawWaveform (tone/preview.cpp)
// redraws the preview. Writes the program makes into a control run with that control's
// handler detached, except the writes meant to run it (a replacement text, a copy into
// a locked partner); those nest synchronously, at most three deep. The start-up timer
// applies the defaults (controls/start_up_defaults.cpp); the measurement table
// (table/) reads the field texts; the About page and the mixer button (ui/) are set up
// once. Errors end the handler that raised them and reach the error reporter; none
// crosses a Qt frame.

#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

#include "core/channel_pairs.h"
#include "window/program_state.h"

namespace Ui {
class TMainForm;
}
namespace tonvara {
class SoundService;
class ToneBuilder;
}
class FloatSpinEditEx;
class TrackBar;
class QTimer;

// The four handlers of a pair, named after its field and slider, each a thin call of
// the one algorithm written over the pair table.
#define TONVARA_PAIR_HANDLERS(Name, Index)                                                   \
    void Name##EditChange() { fieldChange(Index); }                                          \
    void Name##EditExit() { fieldExit(Index); }                                              \
    void Name##EditKeyDown(std::uint16_t& Key, Qt::KeyboardModifiers Shift)                  \
    {                                                                                        \
        fieldKeyDown(Index, Key, Shift);                                                     \
    }                                                                                        \
    void Name##TrackBarChange() { sliderChange(Index); }

class TMainForm : public QWidget {
    Q_OBJECT

public:
    // The window plays through `sound`, which must outlive it.
    explicit TMainForm(tonvara::SoundService& sound, QWidget* parent = nullptr);
    ~TMainForm() override;

    tonvara::ProgramState& state() { return m_state; }
    const tonvara::ProgramState& state() const { return m_state; }

    FloatSpinEditEx* field(int pair) const { return m_fields[static_cast<std::size_t>(pair)]; }
    TrackBar* slider(int pair) const { return m_sliders[static_cast<std::size_t>(pair)]; }
    QTimer* Timer1 = nullptr;

    // The window's own handlers.
    void FormCreate();
    void FormShow();
    void FormClose();

    // Buttons and the start-up timer.
    void StartButtonClick();
    void VolumeMixerButtonClick();
    void CaptureDataPointToTableButtonClick();
    void ClearTableButtonClick();
    void CopyTableToClipboardButtonClick();
    void Timer1Timer();

    // The 24 handlers of the six channel pairs.
    TONVARA_PAIR_HANDLERS(LPhase, tonvara::LeftPhase)
    TONVARA_PAIR_HANDLERS(RPhase, tonvara::RightPhase)
    TONVARA_PAIR_HANDLERS(LFreq, tonvara::LeftFreq)
    TONVARA_PAIR_HANDLERS(RFreq, tonvara::RightFreq)
    TONVARA_PAIR_HANDLERS(LAmplitude, tonvara::LeftVolume)
    TONVARA_PAIR_HANDLERS(RAmplitude, tonvara::RightVolume)

    // Routines.
    void RefreshTone();
    void GenerateTone(double LFreq, double RFreq, double LPhase, double RPhase,
                      std::int32_t LAmp, std::int32_t RAmp);
    void PlayLooping(std::shared_ptr<const tonvara::ToneImage> image);
    void StopPlayback();
    void PaintPreviewBackground();
    void MeasurePreviewColumns();
    void DrawWaveform();
    void SetDefaultValues();
    void FillAboutPage();
    void SetUpMixerButton();
    void InitMeasurementTable();

    // Attach sets the control's change event to its own named handler; detach to none.
    void attachFieldChange(int pair);
    void detachFieldChange(int pair);
    void attachSliderChange(int pair);
    void detachSliderChange(int pair);

    // Replaces the tone builder (measurements compare builders this way).
    void setToneBuilder(std::unique_ptr<tonvara::ToneBuilder> builder);

    // Counts RefreshTone calls, so the nesting of the lock chains can be checked.
    int refreshCount() const { return m_refreshCount; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void bindEvents();
    void fieldChange(int pair);
    void fieldExit(int pair);
    void fieldKeyDown(int pair, std::uint16_t& key, Qt::KeyboardModifiers shift);
    void sliderChange(int pair);
    bool lockOn(int pair) const;

    std::unique_ptr<Ui::TMainForm> ui;
    tonvara::ProgramState m_state;
    tonvara::SoundService& m_sound;
    std::unique_ptr<tonvara::ToneBuilder> m_toneBuilder;
    std::array<FloatSpinEditEx*, tonvara::PairCount> m_fields{};
    std::array<TrackBar*, tonvara::PairCount> m_sliders{};
    std::string m_mixerPath;
    int m_refreshCount = 0;
};

#undef TONVARA_PAIR_HANDLERS
