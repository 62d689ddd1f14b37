// SPDX-License-Identifier: MIT
#pragma once

// The one seam through which tests reach what no user can: the window's private state
// and handlers. Whatever a person can see or do, a test does through the window's public
// face (window/main_form.h) and the real controls (test::fieldOf, test::sliderOf in
// test_support.h) instead. TMainForm declares this class its friend; nothing else does.

#include <memory>

#include "core/tone_builder.h"
#include "window/channel_controls.h"
#include "window/main_form.h"
#include "window/measurement_table.h"
#include "window/waveform_preview.h"

class QTimer;

namespace tonvara::test {

class FormAccess {
public:
    explicit FormAccess(TMainForm& form) : m_form(form) {}

    // The program's state as the handlers hold it (SampleBuffer, TypingFlag, ...): what a
    // person sees only through the sound and the preview.
    ProgramState& state() const { return m_form.m_state; }
    // The start-up timer, which no person can stop or look at.
    QTimer* Timer1() const { return m_form.Timer1; }
    // RefreshTone calls since the window was created: the lock chains' nesting shows in it.
    int refreshCount() const { return m_form.m_refreshCount; }

    // The start-up tick, at once instead of 300 ms after creation.
    void Timer1Timer() const { m_form.Timer1Timer(); }
    // Handlers and routines called directly, without their controls, to check each on its
    // own; a person only reaches them through the controls.
    void FormCreate() const { m_form.FormCreate(); }
    void RefreshTone() const { m_form.RefreshTone(); }
    void DrawWaveform() const
    {
        m_form.m_preview->DrawWaveform(m_form.m_state.SampleBuffer, m_form.m_state.PreviewColumns);
    }
    void GenerateTone(double LFreq, double RFreq, double LPhase, double RPhase, double LAmplitude,
                      double RAmplitude) const
    {
        m_form.GenerateTone(decideTone(LFreq, RFreq, LPhase, RPhase, LAmplitude, RAmplitude));
    }
    // A field's change handler let go and bound again, so that any text can stand in the
    // field (test::showInField); no person can type without the handler running.
    void attachFieldChange(int pair) const { m_form.m_controls->attachFieldChange(pair); }
    void detachFieldChange(int pair) const { m_form.m_controls->detachFieldChange(pair); }

    // Measurements compare tone builders this way; no person swaps the tone builder.
    void setToneBuilder(std::unique_ptr<ToneBuilder> builder) const
    {
        m_form.m_toneBuilder = std::move(builder);
    }

private:
    TMainForm& m_form;
};

inline FormAccess access(TMainForm& form)
{
    return FormAccess(form);
}
// For checks that only read: the seam itself does not track constness.
inline FormAccess access(const TMainForm& form)
{
    return FormAccess(const_cast<TMainForm&>(form));
}

} // namespace tonvara::test
