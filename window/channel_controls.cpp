// SPDX-License-Identifier: MIT
#include "window/channel_controls.h"

#include <QCheckBox>
#include <algorithm>
#include <limits>

#include "core/number_text.h"
#include "widgets/float_spin_edit.h"
#include "widgets/track_bar.h"
#include "window/program_state.h"

namespace tonvara {

namespace {

const ChannelPair& pairOf(int pair)
{
    return ChannelPairs[static_cast<std::size_t>(pair)];
}

QString textOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), text.size());
}

constexpr std::uint16_t EnterKey = 13;

// Detaches a control's change handler for one write and attaches its own pair's handler
// again on every way out of the scope.
template <void (ChannelControls::*Detach)(int), void (ChannelControls::*Attach)(int)>
class Detached {
public:
    Detached(ChannelControls& controls, int pair) : m_controls(controls), m_pair(pair)
    {
        (m_controls.*Detach)(m_pair);
    }
    ~Detached() { (m_controls.*Attach)(m_pair); }
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

private:
    ChannelControls& m_controls;
    int m_pair;
};

using DetachedField =
    Detached<&ChannelControls::detachFieldChange, &ChannelControls::attachFieldChange>;
using DetachedSlider =
    Detached<&ChannelControls::detachSliderChange, &ChannelControls::attachSliderChange>;

} // namespace

ChannelControls::ChannelControls(const Widgets& widgets, ProgramState& state,
                                 std::function<void()> refreshTone)
    : m_widgets(widgets), m_state(state), m_refreshTone(std::move(refreshTone))
{
    // What a screen reader tells as each field's range.
    for (int pair = 0; pair < PairCount; ++pair)
        field(pair)->setValueRange(pairOf(pair).lower, pairOf(pair).upper);
}

void ChannelControls::bind()
{
    for (int pair = 0; pair < PairCount; ++pair) {
        attachFieldChange(pair);
        attachSliderChange(pair);
        field(pair)->setOnExit([this, pair] { fieldExit(pair); });
        field(pair)->setOnKeyDown([this, pair](std::uint16_t& key, Qt::KeyboardModifiers shift) {
            fieldKeyDown(pair, key, shift);
        });
    }
}

void ChannelControls::attachFieldChange(int pair)
{
    field(pair)->setOnChange([this, pair] { fieldChange(pair); });
}

void ChannelControls::detachFieldChange(int pair)
{
    field(pair)->setOnChange(nullptr);
}

void ChannelControls::attachSliderChange(int pair)
{
    slider(pair)->setOnChange([this, pair] { sliderChange(pair); });
}

void ChannelControls::detachSliderChange(int pair)
{
    slider(pair)->setOnChange(nullptr);
}

bool ChannelControls::lockOn(int pair) const
{
    switch (pairOf(pair).lock) {
    case Lock::Frequency:
        return m_widgets.frequencyLock->isChecked();
    case Lock::Volume:
        return m_widgets.volumeLock->isChecked();
    case Lock::None:
        break;
    }
    return false;
}

void ChannelControls::fieldChange(int pair)
{
    if (!m_state.ControlsReady || m_state.TypingFlag[index(pair)] == 1)
        return;
    const ChannelPair& p = pairOf(pair);
    double& value = m_state.ToneSettings.*(p.value);
    // A refused text ends the handler here, before anything is detached or changed.
    value = textToNumber(field(pair)->text().toStdString());

    // A replacement is written with this handler attached: it runs again, nested, on the
    // replacement text and completes before this run goes on.
    if (const RangeTested tested = rangeTested(p, value); !tested.replacementText.empty()) {
        value = tested.value;
        field(pair)->setText(textOf(tested.replacementText));
    }

    if (const auto position = roundHalfEven(value)) {
        DetachedSlider detached(*this, pair);
        // The slider clamps into its own range (a volume of 127 stands at 126).
        slider(pair)->setPosition(static_cast<int>(std::clamp<std::int64_t>(
            *position, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    }

    if (lockOn(pair))
        field(p.partner)->setText(field(pair)->text());

    m_refreshTone();
}

void ChannelControls::fieldExit(int pair)
{
    m_state.TypingFlag[index(pair)] = 0;
    fieldChange(pair);
}

void ChannelControls::fieldKeyDown(int pair, std::uint16_t& key, Qt::KeyboardModifiers)
{
    auto& flag = m_state.TypingFlag[index(pair)];
    flag = 1;
    if (key == EnterKey)
        flag = 0;
}

void ChannelControls::sliderChange(int pair)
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
    m_refreshTone();
}

void ChannelControls::writeDefaults()
{
    for (int pair = 0; pair < PairCount; ++pair) {
        const ChannelPair& p = pairOf(pair);
        {
            DetachedSlider detached(*this, pair);
            m_state.ToneSettings.*(p.value) = p.defaultValue;
            slider(pair)->setPosition(static_cast<int>(*roundHalfEven(p.defaultValue)));
        }
        DetachedField detached(*this, pair);
        field(pair)->setText(QString::fromStdString(wholeNumberText(p.defaultValue)));
    }
}

} // namespace tonvara
