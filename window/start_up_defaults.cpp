// SPDX-License-Identifier: MIT
// The defaults that the one-shot start-up timer applies shortly after the window opens.

#include <QTimer>

#include "window/channel_controls.h"
#include "window/main_form.h"

namespace tonvara {

void TMainForm::Timer1Timer()
{
    // Disabled first: whatever happens below, the tick does not come again.
    Timer1->stop();
    // Ready even when the defaults meet an error: nothing else would come to apply them.
    struct Ready {
        TMainForm* form;
        ~Ready()
        {
            form->m_ready = true;
            emit form->ready();
        }
    } ready{this};
    SetDefaultValues();
}

void TMainForm::SetDefaultValues()
{
    m_controls->writeDefaults();
    RefreshTone();
    m_state.ControlsReady = true;
}

} // namespace tonvara
