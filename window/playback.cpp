// SPDX-License-Identifier: MIT
// The path from the value fields to a new tone, and the playback switch.

#include <QPushButton>
#include <algorithm>
#include <utility>

#include "core/number_text.h"
#include "core/sound_service.h"
#include "core/tone_builder.h"
#include "ui_main_form.h"
#include "widgets/error_reporter.h"
#include "widgets/float_spin_edit.h"
#include "window/channel_controls.h"
#include "window/main_form.h"
#include "window/spoken_feedback.h"
#include "window/waveform_preview.h"

namespace tonvara {

namespace {

// Runs `notify` on every way out of a scope, a refused field text included.
template <class F> class OnExit {
public:
    explicit OnExit(F notify) : m_notify(std::move(notify)) {}
    ~OnExit() { m_notify(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    F m_notify;
};

} // namespace

void TMainForm::RefreshTone()
{
    ++m_refreshCount;
    const OnExit notify([this] { stateMayHaveChanged(); });
    // Each value is stored as soon as its text is read, so a refused text leaves the
    // fields before it applied and the rest as they were.
    for (const int pair : ToneReadOrder) {
        const ChannelPair& p = ChannelPairs[static_cast<std::size_t>(pair)];
        m_state.ToneSettings.*(p.value) =
            textToNumber(m_controls->field(pair)->text().toStdString());
    }
    const ToneSettings& s = m_state.ToneSettings;
    GenerateTone(decideTone(s.LFreq, s.RFreq, s.LPhase, s.RPhase, s.LAmplitude, s.RAmplitude));
    m_preview->DrawWaveform(previewSamples(), m_state.PreviewColumns);
}

void TMainForm::GenerateTone(const ToneDecision& decision)
{
    switch (decision.kind) {
    case ToneDecision::Kind::Refusal:
        errorReporter().showMessage(QString::fromStdString(decision.message));
        return;
    case ToneDecision::Kind::Nothing:
        // No sample can be computed from these values; the last tone stays.
        return;
    case ToneDecision::Kind::Tone:
        break;
    }
    if (m_applyingGroup) {
        // A scheduled group: its tone is the cue the sound service plays already.
        m_groupTone = decision.parameters;
        return;
    }
    if (m_scriptedChanges > 0) {
        // A burst of calls builds its newest tone once; the preview needs only the first
        // frames, and shows them now, as for every change.
        m_previewOfToneToBuild = firstToneFrames(
            decision.parameters, static_cast<std::size_t>(std::max(0, m_state.PreviewColumns)));
        m_toneToBuild = decision.parameters;
        postEndOfTurn();
    } else {
        m_toneToBuild.reset();
        buildTone(decision.parameters);
    }
    if (m_state.IsPlaying)
        PlayLooping();
}

void TMainForm::buildTone(const ToneParameters& parameters)
{
    auto image = m_toneBuilder->build(parameters);
    const auto samples = image->data();
    m_state.SampleBuffer.assign(samples.begin(), samples.end());
    m_state.ToneImage = std::move(image);
}

std::span<const std::uint8_t> TMainForm::previewSamples() const
{
    return m_toneToBuild ? std::span<const std::uint8_t>(m_previewOfToneToBuild)
                         : std::span<const std::uint8_t>(m_state.SampleBuffer);
}

void TMainForm::PlayLooping()
{
    if (m_applyingGroup)
        return;
    m_handOver = HandOver::Play;
    postEndOfTurn();
}

void TMainForm::StopPlayback()
{
    if (m_applyingGroup)
        return;
    m_handOver = HandOver::Stop;
    postEndOfTurn();
}

void TMainForm::postEndOfTurn()
{
    // Once a turn: every request before it is served by this one call.
    if (m_endOfTurnPosted)
        return;
    m_endOfTurnPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_endOfTurnPosted = false;
            guarded([this] { handOverTone(); });
        },
        Qt::QueuedConnection);
}

void TMainForm::handOverTone()
{
    // Taken first: a request whose image fails to build is dropped with it.
    const HandOver handOver = std::exchange(m_handOver, HandOver::None);
    if (const auto parameters = std::exchange(m_toneToBuild, std::nullopt)) {
        m_previewOfToneToBuild.clear();
        buildTone(*parameters);
    }
    if (handOver == HandOver::Play && m_state.ToneImage) {
        ScheduledState playing = heldState();
        playing.playing = true;
        m_sound.playLooping(m_state.ToneImage, newTag(playing));
    } else if (handOver == HandOver::Stop) {
        m_sound.stop(newTag(heldState()));
    } else {
        return;
    }
    // What was handed over now is newer than a scheduled change made before: the service
    // need not play that one when it comes back; the cues still ahead follow this tone.
    const bool hadUnheard = m_unheardCue.has_value();
    m_unheardCue.reset();
    handCues(hadUnheard);
}

void TMainForm::StartButtonClick()
{
    const OnExit notify([this] { stateMayHaveChanged(); });
    if (m_state.IsPlaying) {
        m_state.IsPlaying = false;
        ui->StartButton->setText(QStringLiteral("Start"));
        announceNameChange(ui->StartButton);
        StopPlayback();
    } else {
        // Flag and caption first: a refused field text leaves "Stop" showing and the
        // next press stops.
        m_state.IsPlaying = true;
        ui->StartButton->setText(QStringLiteral("Stop"));
        announceNameChange(ui->StartButton);
        RefreshTone();
    }
}

void TMainForm::FormClose()
{
    // At once, not at the end of the turn: the program may end with the window. Whatever
    // was still to be handed over is dropped.
    m_handOver = HandOver::None;
    m_schedule.clear();
    m_cues.clear();
    m_unheardCue.reset();
    m_sound.setCues({});
    m_sound.stop();
}

} // namespace tonvara
