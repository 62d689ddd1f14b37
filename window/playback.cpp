// The path from the value fields to a new tone, and the playback switch.

#include <QPushButton>
#include "widgets/float_spin_edit.h"
#include "core/number_text.h"
#include "core/sound_service.h"
#include "core/tone_builder.h"
#include "widgets/error_reporter.h"
#include "window/main_form.h"
#include "ui_main_form.h"

using namespace tonvara;

void TMainForm::RefreshTone()
{
    ++m_refreshCount;
    // Each value is stored as soon as its text is read, so a refused text leaves the
    // fields before it applied and the rest as they were.
    for (const int pair : ToneReadOrder) {
        const ChannelPair& p = ChannelPairs[static_cast<std::size_t>(pair)];
        m_state.ToneSettings.*(p.value) = textToNumber(field(pair)->text().toStdString());
    }
    const ToneSettings& s = m_state.ToneSettings;
    const auto LAmp = volumeStep(s.LAmplitude);
    const auto RAmp = volumeStep(s.RAmplitude);
    // A volume without a whole-number value builds nothing; the tone plays on.
    if (LAmp && RAmp)
        GenerateTone(s.LFreq, s.RFreq, s.LPhase, s.RPhase, *LAmp, *RAmp);
    DrawWaveform();
}

void TMainForm::GenerateTone(double LFreq, double RFreq, double LPhase, double RPhase,
                             std::int32_t LAmp, std::int32_t RAmp)
{
    const ToneRefusal refusal = refusalFor(LFreq, RFreq);
    if (refusal != ToneRefusal::None) {
        const double refused = refusal == ToneRefusal::Left ? LFreq : RFreq;
        errorReporter().showMessage(QString::fromStdString(refusalMessage(refusal, refused)));
        return;
    }
    const ToneParameters parameters{LFreq, RFreq, LPhase, RPhase, LAmp, RAmp};
    // An angle that is not finite has no samples; the last tone stays.
    if (!isBuildable(parameters))
        return;
    auto image = m_toneBuilder->build(parameters);
    const auto samples = image->data();
    m_state.SampleBuffer.assign(samples.begin(), samples.end());
    m_state.ToneImage = image;
    if (m_state.IsPlaying)
        PlayLooping(std::move(image));
}

void TMainForm::setToneBuilder(std::unique_ptr<ToneBuilder> builder)
{
    m_toneBuilder = std::move(builder);
}

void TMainForm::PlayLooping(std::shared_ptr<const ToneImage> image)
{
    m_sound.playLooping(std::move(image));
}

void TMainForm::StopPlayback() { m_sound.stop(); }

void TMainForm::StartButtonClick()
{
    if (m_state.IsPlaying) {
        m_state.IsPlaying = false;
        ui->StartButton->setText(QStringLiteral("Start"));
        StopPlayback();
    } else {
        // Flag and caption first: a refused field text leaves "Stop" showing and the
        // next press stops.
        m_state.IsPlaying = true;
        ui->StartButton->setText(QStringLiteral("Stop"));
        RefreshTone();
    }
}

void TMainForm::FormClose() { StopPlayback(); }
