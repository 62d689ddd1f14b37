// The four handlers of a channel pair, written once over the pair table: field change,
// field exit, field key-down and slider change.

#include <QCheckBox>
#include <algorithm>
#include <limits>

#include "widgets/float_spin_edit.h"
#include "widgets/track_bar.h"
#include "core/number_text.h"
#include "window/main_form.h"
#include "ui_main_form.h"

using namespace tonvara;

namespace {

const ChannelPair& pairOf(int pair) { return ChannelPairs[static_cast<std::size_t>(pair)]; }

QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), text.size()); }

constexpr std::uint16_t EnterKey = 13;

// Detaches a control's change handler for one write and attaches its own named
// handler again on every way out of the scope.
template <void (TMainForm::*Detach)(int), void (TMainForm::*Attach)(int)> class Detached {
public:
    Detached(TMainForm& form, int pair) : m_form(form), m_pair(pair) { (m_form.*Detach)(m_pair); }
    ~Detached() { (m_form.*Attach)(m_pair); }
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

private:
    TMainForm& m_form;
    int m_pair;
};

using DetachedField = Detached<&TMainForm::detachFieldChange, &TMainForm::attachFieldChange>;
using DetachedSlider = Detached<&TMainForm::detachSliderChange, &TMainForm::attachSliderChange>;

} // namespace

bool TMainForm::lockOn(int pair) const
{
    switch (pairOf(pair).lock) {
    case Lock::Frequency: return ui->FrequencyCheckBox->isChecked();
    case Lock::Volume: return ui->VolumeCheckBox->isChecked();
    case Lock::None: break;
    }
    return false;
}

void TMainForm::fieldChange(int pair)
{
    const auto index = static_cast<std::size_t>(pair);
    if (!m_state.ControlsReady || m_state.TypingFlag[index] == 1)
        return;
    const ChannelPair& p = pairOf(pair);
    double& value = m_state.ToneSettings.*(p.value);
    // A refused text ends the handler here, before anything is detached or changed.
    value = textToNumber(field(pair)->text().toStdString());

    // A replacement is written with this handler attached: it runs again, nested, on the
    // replacement text and completes before this run goes on.
    if (value < p.lower) {
        value = p.lower;
        field(pair)->setText(textOf(p.lowerText));
    } else if (value > p.upper) {
        value = p.upper;
        field(pair)->setText(textOf(p.upperText));
    }

    if (const auto position = roundHalfEven(value)) {
        DetachedSlider detached(*this, pair);
        // The slider clamps into its own range (a volume of 127 stands at 126).
        slider(pair)->setPosition(static_cast<int>(std::clamp<std::int64_t>(
            *position, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    }

    if (lockOn(pair))
        field(p.partner)->setText(field(pair)->text());

    RefreshTone();
}

void TMainForm::fieldExit(int pair)
{
    m_state.TypingFlag[static_cast<std::size_t>(pair)] = 0;
    fieldChange(pair);
}

void TMainForm::fieldKeyDown(int pair, std::uint16_t& key, Qt::KeyboardModifiers)
{
    auto& flag = m_state.TypingFlag[static_cast<std::size_t>(pair)];
    flag = 1;
    if (key == EnterKey)
        flag = 0;
}

void TMainForm::sliderChange(int pair)
{
    if (!m_state.ControlsReady)
        return;
    const ChannelPair& p = pairOf(pair);
    // Written with the partner's handler attached: it runs nested and writes back into
    // this slider, which stands there already.
    if (lockOn(pair))
        slider(p.partner)->setPosition(slider(pair)->position());

    {
        DetachedField detached(*this, pair);
        double& value = m_state.ToneSettings.*(p.value);
        value = slider(pair)->position();
        field(pair)->setText(QString::fromStdString(wholeNumberText(value)));
    }
    RefreshTone();
}
