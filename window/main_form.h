// SPDX-License-Identifier: MIT
#pragma once

// The main window and the whole flow of the program.
//
// Every event of the window arrives here on the one user-interface thread. A change of
// a value field or slider runs its pair's handler (ChannelControls), which keeps the
// pair, the value and, with a lock on, the other channel in step, and ends in
// RefreshTone (playback.cpp): the six fields are read into ToneSettings, the core decides
// whether they give a tone, a refusal or nothing, GenerateTone builds a fresh immutable
// one-second WAVE image and SampleBuffer, and the preview (WaveformPreview) redraws. The
// sound service gets the newest image (or Stop) once, at the end of the turn of the event
// loop: an action whose handlers refresh the tone several times (a replaced value, a lock
// copy) restarts it once. Writes the program makes into a
// control run with that control's handler detached, except the writes meant to run it
// (a replacement text, a copy into a locked partner); those nest synchronously, at most
// three deep. The start-up timer applies the defaults (start_up_defaults.cpp); the
// measurement table (MeasurementTable) reads the field texts; the About page and the
// mixer button are set up once. Errors end the handler that raised them and reach the
// error reporter; none crosses a Qt frame.
//
// The window's handlers and state are private. What a person can see and do is its
// public face below: the values, the locks, the playing state and the table to read; a
// value to enter, Start/Stop, capture and clear to press; a signal when any of it
// changes. Each action runs the same handlers as the hands, so a scripted change and a
// typed one cannot differ. The D-Bus adaptor (window/remote_control.h) and the tests use
// this face; tests reach what no user can (the start-up tick at once, the count of
// RefreshTone runs) through the friend test::FormAccess (tests/support/form_access.h).

#include <QList>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/sound_service.h"
#include "core/tone_image.h"
#include "core/tone_schedule.h"
#include "window/program_state.h"

class QTimer;

namespace tonvara {

namespace Ui {
class TMainForm;
}
namespace test {
class FormAccess;
}
class ToneBuilder;
class ChannelControls;
class WaveformPreview;
class MeasurementTable;
class MixerButton;
struct ToneDecision;

class TMainForm : public QWidget {
    Q_OBJECT

public:
    // The window plays through `sound`, which must outlive it.
    explicit TMainForm(SoundService& sound, QWidget* parent = nullptr);
    ~TMainForm() override;

    // --- What a person sees. Fields are named by their pair (core/channel_pairs.h).

    // The value the tone is built from (ToneSettings), as the last applied change left it.
    double value(int pair) const;
    // What the field and its slider show.
    QString fieldText(int pair) const;
    int sliderPosition(int pair) const;
    bool frequencyLock() const;
    bool volumeLock() const;
    bool isPlaying() const;
    // Exactly what "Copy table to clipboard" puts on the clipboard.
    QString tableText() const;
    // The number the next captured row gets.
    int nextTableRow() const;
    // What the sound output runs at, as the server reports it; empty while unknown.
    std::optional<SoundService::Output> soundOutput() const;
    // The stream's own volume and mute in the server's mixer, as the server reports them;
    // empty while there is no stream. The mixer button's tooltip says when it is not full.
    std::optional<SoundService::StreamLevel> streamLevel() const;
    // How far ahead of its time a scheduled change must come on the current route, in
    // microseconds; empty while there is no stream.
    std::optional<std::int64_t> outputLead() const;
    // True once the start-up defaults are in the fields (shortly after the window opens):
    // a value entered before would be overwritten by them.
    bool isReady() const { return m_ready; }

    // --- What a person does. Errors and refusals go to the error reporter, as for the
    // hands (widgets/error_reporter.h).

    // Types `text` into the field and leaves it for another control, as a Tab or a click
    // elsewhere does: the range test, the replacement text, the slider, a locked partner
    // and a new tone, whatever form the text has.
    void enterValue(int pair, const QString& text);
    // Clicks the lock's check box when it shows otherwise.
    void setFrequencyLock(bool on);
    void setVolumeLock(bool on);
    // Clicks Start (Stop while playing).
    void pressStart();
    // Clicks "Capture data point to table"; returns the number of the row written.
    int capture();
    void clearTable();
    void copyTableToClipboard();

    // What entering `text` into the field of `pair` would end in if it does not give a
    // tone: the text of the box the hands would meet (a text that is not a number,
    // anywhere in the fields, or a refused frequency), with the kind of box. Pair -1
    // asks the same of the fields as they stand, which is what Start meets.
    struct Refusal {
        enum class Kind { InvalidNumber, Refused };
        Kind kind;
        QString text;
    };
    std::optional<Refusal> refusalOfEntry(int pair, const QString& text) const;

    // --- For a script's calls. A script may send them faster than the window handles
    // them; the tone of the calls handled in one turn is built once.

    // While one lives, a change is read, checked (its refusal shown) and previewed at once
    // as ever, but its one-second image is built only by handOverTone() or at the end of
    // the turn, from the newest values.
    class ScriptedChange {
    public:
        explicit ScriptedChange(TMainForm& form) : m_form(form) { ++m_form.m_scriptedChanges; }
        ~ScriptedChange() { --m_form.m_scriptedChanges; }
        ScriptedChange(const ScriptedChange&) = delete;
        ScriptedChange& operator=(const ScriptedChange&) = delete;

    private:
        TMainForm& m_form;
    };
    // Builds the image the changes so far wait for, and hands the newest tone (or Stop) to
    // the sound service now rather than at the end of the turn, so that what fails there
    // (an exception) ends the call that asks.
    void handOverTone();

    // --- Changes at a named time: CLOCK_MONOTONIC, microseconds, the clock of toneHeard().
    // A scheduled change waits until its time; the sound service is handed its tone ahead
    // (built from the values that will hold then: every change before it included) and
    // plays it from the frame whose time it is. At that time the fields, sliders, Start
    // button and preview show it, through the same handlers as the hands, without a second
    // restart of the tone. A change made meanwhile, by a person or a script, acts at once
    // and leaves the scheduled ones in place; they follow it.

    // The earliest time the output can meet now has passed `lateUsec` ago at the time asked.
    struct TooLate {
        std::int64_t lateUsec = 0;
        std::int64_t earliestUsec = 0;
    };
    struct Scheduled {
        std::optional<Refusal> refusal; // as the immediate action would meet it
        std::optional<TooLate> tooLate;
        double applied = 0; // scheduleValue: the value the field will hold
        bool accepted() const { return !refusal && !tooLate; }
    };
    // Schedules entering `text` into the field of `pair` at `atUsec`: checked now, against
    // the values that will hold then, as enterValue() would be.
    Scheduled scheduleValue(int pair, const QString& text, std::int64_t atUsec);
    // Schedules pressing Start (nothing then while it plays) or Stop (nothing while silent).
    Scheduled scheduleStart(std::int64_t atUsec);
    Scheduled scheduleStop(std::int64_t atUsec);
    // Drops every scheduled change not yet made.
    void cancelScheduled();
    // The groups of changes (one a time) still waiting.
    std::size_t scheduledCount() const { return m_schedule.groupCount(); }

signals:
    // Sent once, when isReady() turns true.
    void ready();
    // A value, a lock, the playing state or the table may have changed, whoever changed
    // it; sent on every way out of the handler that made the change.
    void stateChanged();
    // A new tone (or Start) is heard: the CLOCK_MONOTONIC time in microseconds at which
    // its first frame is played, as the sound server's timing estimates it. Emitted on the
    // sound service's own thread (its loop, never the real-time one), as soon as the
    // service knows, however busy the window's thread is; once per tone, in the order of
    // the tones. Receivers that live in the window's thread get it queued (the default
    // connection); a direct connection runs on the sound thread and must only pass the
    // time on, without waiting for the window's thread.
    void toneHeard(quint64 monotonicUsec);
    // What the output plays from `monotonicUsec` on: a tone from its first frame with the six
    // values it is built from (by pair), or silence (`playing` false, no values). For every
    // onset and every stop that ends a tone, once each, in order; emitted like toneHeard(),
    // on the sound service's thread, just before it.
    void heard(quint64 monotonicUsec, bool playing, QList<double> values);
    // streamLevel() may have changed (a person moved the stream's slider in a mixer, or the
    // stream came or went). Sent in the window's thread: the service's news is queued.
    void streamLevelChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class test::FormAccess;

    // Sends stateChanged(); on every way out of the handler that made the change.
    void stateMayHaveChanged();
    // The sound service's news of the stream's level, in the window's thread.
    void showStreamLevel();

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
    // Both ask the sound service at the end of the turn; the later request replaces the
    // earlier.
    void PlayLooping();
    void StopPlayback();
    // The samples the preview shows: SampleBuffer, or those of the tone waiting to be built.
    std::span<const std::uint8_t> previewSamples() const;
    // A new image of the tone into ToneImage and SampleBuffer.
    void buildTone(const ToneParameters& parameters);
    // Runs handOverTone at the end of the turn, once however often it is asked.
    void postEndOfTurn();
    void SetDefaultValues();

    // Scheduling (scheduling.cpp).
    // The values and playing state the window holds now, and its locks.
    ScheduledState heldState() const;
    ScheduleLocks heldLocks() const;
    std::optional<TooLate> tooLateFor(std::int64_t atUsec) const;
    // Applies every group whose time has come, hands the sound service the cues of the
    // near future, and sets the timer for what comes next.
    void runSchedule();
    void applyGroup(const ToneSchedule::Group& group);
    // Gives the service the cues of the near future when they changed (or `giveAgain`).
    void handCues(bool giveAgain = false);
    // A tag for a hand-over playing `state`, labelled for the news of its hearing.
    std::uint64_t newTag(const ScheduledState& state);
    // The sound service's news, on its thread.
    void soundHeard(const SoundService::Heard& heard);
    // The news that `tag` was heard, in the window's thread.
    void confirmHeard(std::uint64_t tag);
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
    // What the sound service is to be told at the end of the turn: only the newest
    // request. Play hands over ToneImage as it stands then.
    enum class HandOver { None, Play, Stop };
    HandOver m_handOver = HandOver::None;
    bool m_endOfTurnPosted = false;
    // Live ScriptedChange scopes, and the tone they decided that waits to be built, with
    // the samples of its first frames for the preview.
    int m_scriptedChanges = 0;
    std::optional<ToneParameters> m_toneToBuild;
    std::vector<std::uint8_t> m_previewOfToneToBuild;
    bool m_ready = false;

    // Scheduled changes, and the cues handed to the sound service for the near future: the
    // tone (or stop) of a group, its tag and the state it plays.
    struct Cue {
        std::int64_t atUsec = 0;
        std::uint64_t tag = 0;
        ScheduledState state;
        std::shared_ptr<const ToneImage> image; // none: a stop
        std::optional<ToneParameters> parameters;
    };
    // The cue given for `atUsec` that plays what `state` sounds like; m_cues.end() if none.
    std::vector<Cue>::iterator cueFor(std::int64_t atUsec, const ScheduledState& state);
    ToneSchedule m_schedule;
    std::vector<Cue> m_cues;
    // The last group applied here whose cue the service has not yet said it heard: it stays
    // in the service's list, so that a service that was away plays it when it comes back,
    // until a newer tone is handed over at once.
    std::optional<Cue> m_unheardCue;
    ToneLabels m_labels;
    std::uint64_t m_nextTag = 1;
    QTimer* m_scheduleTimer = nullptr;
    // While a group is applied: its tone is decided, not built or handed over.
    bool m_applyingGroup = false;
    std::optional<ToneParameters> m_groupTone;
    // The service's news of the level is on its way to the window's thread: a burst of
    // changes (a slider dragged in a mixer) is one update.
    std::atomic<bool> m_levelNewsQueued{false};
};

} // namespace tonvara
