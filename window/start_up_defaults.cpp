// The defaults that the one-shot start-up timer applies shortly after the window opens.

#include <QTimer>

#include "widgets/float_spin_edit.h"
#include "widgets/track_bar.h"
#include "core/number_text.h"
#include "window/main_form.h"

using namespace tonvara;

void TMainForm::Timer1Timer()
{
    // Disabled first: whatever happens below, the tick does not come again.
    Timer1->stop();
    SetDefaultValues();
}

void TMainForm::SetDefaultValues()
{
    // Every write with the target's handler detached: no range test, lock copy or
    // typing rule takes part.
    for (int pair = 0; pair < PairCount; ++pair) {
        const ChannelPair& p = ChannelPairs[static_cast<std::size_t>(pair)];
        detachSliderChange(pair);
        m_state.ToneSettings.*(p.value) = p.defaultValue;
        slider(pair)->setPosition(static_cast<int>(*roundHalfEven(p.defaultValue)));
        attachSliderChange(pair);
        detachFieldChange(pair);
        field(pair)->setText(QString::fromStdString(wholeNumberText(p.defaultValue)));
        attachFieldChange(pair);
    }
    RefreshTone();
    m_state.ControlsReady = true;
}
