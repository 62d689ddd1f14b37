// SPDX-License-Identifier: MIT
// The window's public face: what a person can see and do, through the same handlers as
// the hands.

#include <QCheckBox>
#include <QPushButton>
#include <array>

#include "core/field_text.h"
#include "core/number_text.h"
#include "core/tone_builder.h"
#include "ui_main_form.h"
#include "widgets/float_spin_edit.h"
#include "widgets/track_bar.h"
#include "window/channel_controls.h"
#include "window/main_form.h"
#include "window/measurement_table.h"

namespace tonvara {

namespace {

// The index is not checked: `pair` must lie from 0 to PairCount - 1, so a caller that accepts -1
// has to sort it out first.
const ChannelPair& pairOf(int pair)
{
    return ChannelPairs[static_cast<std::size_t>(pair)];
}

} // namespace

// The number RefreshTone last stored, not a reading of the field; the two differ while a text in
// the field has not been read or was refused.
double TMainForm::value(int pair) const
{
    return m_state.ToneSettings.*(pairOf(pair).value);
}

QString TMainForm::fieldText(int pair) const
{
    return m_controls->field(pair)->text();
}

int TMainForm::sliderPosition(int pair) const
{
    return m_controls->slider(pair)->position();
}

bool TMainForm::frequencyLock() const
{
    return ui->FrequencyCheckBox->isChecked();
}

bool TMainForm::volumeLock() const
{
    return ui->VolumeCheckBox->isChecked();
}

bool TMainForm::isPlaying() const
{
    return m_state.IsPlaying;
}

QString TMainForm::tableText() const
{
    // With no NUL, find gives npos and substr keeps the whole text; "ab" followed by three NULs
    // gives "ab".
    const std::string text = m_table->tableText();
    // The clipboard receives the rows up to the text's first NUL.
    return QString::fromStdString(text.substr(0, text.find('\0')));
}

int TMainForm::nextTableRow() const
{
    return m_state.NextTableRow;
}

std::optional<SoundService::Output> TMainForm::soundOutput() const
{
    return m_sound.output();
}

std::optional<SoundService::StreamLevel> TMainForm::streamLevel() const
{
    return m_sound.streamLevel();
}

void TMainForm::enterValue(int pair, const QString& text)
{
    m_controls->field(pair)->enterText(text);
}

void TMainForm::setFrequencyLock(bool on)
{
    // A click toggles the box, so it is sent only when the state differs; asking for the present
    // state runs no handler.
    if (frequencyLock() != on)
        ui->FrequencyCheckBox->click();
}

void TMainForm::setVolumeLock(bool on)
{
    if (volumeLock() != on)
        ui->VolumeCheckBox->click();
}

void TMainForm::pressStart()
{
    // The button toggles playback, so a caller that wants a definite state checks isPlaying()
    // first, as the remote Start and Stop do.
    ui->StartButton->click();
}

int TMainForm::capture()
{
    // Read before the click, because a capture moves NextTableRow on to the row after the one it
    // fills.
    const int row = m_state.NextTableRow;
    ui->CaptureDataPointToTableButton->click();
    return row;
}

void TMainForm::clearTable()
{
    ui->ClearTableButton->click();
}

void TMainForm::copyTableToClipboard()
{
    ui->CopyTableToClipboardButton->click();
}

// A dry run that changes neither fields nor state. A negative `pair` enters nothing and tests the
// fields as they stand, which is what a start needs.
std::optional<TMainForm::Refusal> TMainForm::refusalOfEntry(int pair, const QString& text) const
{
    // What RefreshTone will read: the field's rewrite of the typed text passed through the
    // range test, in the field and its locked partner; the other fields as they show.
    std::array<double, PairCount> values{};
    std::array<bool, PairCount> replaced{};
    if (pair >= 0) {
        const ChannelPair& p = pairOf(pair);
        const std::string typed = endOfEditingText(text.toStdString());
        const double entered = rangeTested(p, textToNumber(typed)).value;
        const bool locked = (p.lock == Lock::Frequency && frequencyLock()) ||
                            (p.lock == Lock::Volume && volumeLock());
        // Without a lock the list is {pair, -1}, and the -1 is skipped below; with one, the
        // partner takes the same tested number.
        for (const int target : {pair, locked ? p.partner : -1}) {
            if (target >= 0) {
                values[static_cast<std::size_t>(target)] = entered;
                replaced[static_cast<std::size_t>(target)] = true;
            }
        }
    }
    // The same order as RefreshTone, so with several unreadable fields the one named here is the
    // one it would stop at. Replaced fields are skipped because they still show their old text.
    for (const int other : ToneReadOrder) {
        if (replaced[static_cast<std::size_t>(other)])
            continue;
        const std::string shown = fieldText(other).toStdString();
        const auto number = tryTextToNumber(shown);
        if (!number)
            return Refusal{Refusal::Kind::InvalidNumber,
                           QString::fromStdString(invalidFloatMessage(shown))};
        values[static_cast<std::size_t>(other)] = *number;
    }
    const ToneDecision decision =
        decideTone(values[LeftFreq], values[RightFreq], values[LeftPhase], values[RightPhase],
                   values[LeftVolume], values[RightVolume]);
    // Only a refusal counts: Kind::Nothing passes as acceptable, since GenerateTone then just
    // keeps the last tone without a message.
    if (decision.kind == ToneDecision::Kind::Refusal)
        return Refusal{Refusal::Kind::Refused, QString::fromStdString(decision.message)};
    return std::nullopt;
}

} // namespace tonvara
