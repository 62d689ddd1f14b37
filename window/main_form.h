// SPDX-License-Identifier: MIT
#pragma once

// The main window and the whole flow of the program.
//
// Every event of the window arrives here on the one user-interface thread. A change of
// a value field or slider runs its pair's handler (ChannelControls), which keeps the
// pair, the value and, with a lock on, the other channel in step, and ends in
// RefreshTone (playback.cpp): the six fields are read into ToneSettings, the core decides
// whether they give a tone, a refusal or nothing, GenerateTone builds a fresh immutable
// one-second WAVE image and SampleBuffer and hands the image to the sound service while
// playing, and the preview (WaveformPreview) redraws. Writes the program makes into a
// control run with that control's handler detached, except the writes meant to run it
// (a replacement text, a copy into a locked partner); those nest synchronously, at most
// three deep. The start-up timer applies the defaults (start_up_defaults.cpp); the
// measurement table (MeasurementTable) reads the field texts; the About page and the
// mixer button are set up once. Errors end the handler that raised them and reach the
// error reporter; none crosses a Qt frame.
//
// The window's handlers and state are private. Tests reach them through one seam, the
// friend class test::FormAccess (tests/support/form_access.h); scripts through
// RemoteControl (window/remote_control.h), which drives the same handlers as the hands.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/tone_image.h"
#include "window/program_state.h"

class QTimer;

namespace tonvara {

namespace Ui {
class TMainForm;
}
namespace test {
class FormAccess;
}
class SoundService;
class ToneBuilder;
class ChannelControls;
class WaveformPreview;
class MeasurementTable;
class MixerButton;
class RemoteControl;
struct ToneDecision;

class TMainForm : public QWidget {
    Q_OBJECT

public:
    // The window plays through `sound`, which must outlive it.
    explicit TMainForm(SoundService& sound, QWidget* parent = nullptr);
    ~TMainForm() override;

    // True once the start-up defaults are in the fields (shortly after the window opens):
    // a value entered before would be overwritten by them.
    bool isReady() const { return m_ready; }

signals:
    // Sent once, when isReady() turns true.
    void ready();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class test::FormAccess;
    friend class RemoteControl;

    // Tells whoever watches (RemoteControl) that a value, the playing state or the table
    // may have changed; on every way out of the handler that made the change.
    void stateMayHaveChanged();

    void bindEvents();

    // The window's own handlers.
    void FormCreate();
    void FormShow();
    void FormClose();

    // Buttons and the start-up timer. The 24 handlers of the channel pairs are those of
    // ChannelControls, bound by the pair table.
    void StartButtonClick();
    void VolumeMixerButtonClick();
    void CaptureDataPointToTableButtonClick();
    void ClearTableButtonClick();
    void CopyTableToClipboardButtonClick();
    void Timer1Timer();

    // Routines.
    void RefreshTone();
    void GenerateTone(const ToneDecision& decision);
    void PlayLooping(std::shared_ptr<const ToneImage> image);
    void StopPlayback();
    void SetDefaultValues();
    void FillAboutPage();

    std::unique_ptr<Ui::TMainForm> ui;
    ProgramState m_state;
    SoundService& m_sound;
    std::unique_ptr<ToneBuilder> m_toneBuilder;
    std::unique_ptr<ChannelControls> m_controls;
    std::unique_ptr<WaveformPreview> m_preview;
    std::unique_ptr<MeasurementTable> m_table;
    std::unique_ptr<MixerButton> m_mixer;
    QTimer* Timer1 = nullptr;
    // RefreshTone calls so far: the lock chains' nesting shows in it.
    int m_refreshCount = 0;
    bool m_ready = false;
    std::function<void()> m_onStateChange;
};

} // namespace tonvara
