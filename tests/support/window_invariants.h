// SPDX-License-Identifier: MIT
#pragma once

// What must hold in the main window after every user action, whatever the action was.
// Each check returns an empty text when it holds, else what is wrong; the soak test
// and the number-field fuzzer both run them.

#include <QCheckBox>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/channel_pairs.h"
#include "core/number_text.h"
#include "core/tone_image.h"
#include "support/form_access.h"
#include "support/test_support.h"
#include "widgets/float_spin_edit.h"
#include "widgets/track_bar.h"
#include "window/main_form.h"

namespace tonvara::test {

inline QString pairName(int pair)
{
    const auto name = ChannelPairs[static_cast<std::size_t>(pair)].field;
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// Every change handler of the twelve controls is attached again after every handler.
inline QString detachedHandler(const TMainForm& form)
{
    for (int pair = 0; pair < PairCount; ++pair) {
        if (!test::fieldOf(form, pair)->hasOnChange())
            return pairName(pair) + QStringLiteral(": field change handler detached");
        if (!test::sliderOf(form, pair)->hasOnChange())
            return pairName(pair) + QStringLiteral(": slider change handler detached");
    }
    return {};
}

// Each slider keeps its range and stands within it.
inline QString sliderOutOfRange(const TMainForm& form)
{
    for (int pair = 0; pair < PairCount; ++pair) {
        const ChannelPair& p = ChannelPairs[static_cast<std::size_t>(pair)];
        const TrackBar* s = test::sliderOf(form, pair);
        if (s->minimum() != p.sliderMin || s->maximum() != p.sliderMax)
            return pairName(pair) + QStringLiteral(": slider range changed");
        if (s->position() < p.sliderMin || s->position() > p.sliderMax)
            return pairName(pair) + QStringLiteral(": slider at %1").arg(s->position());
    }
    return {};
}

// The samples of the last accepted tone stay within the volume limit: the zero line
// 127 plus or minus at most 127, so never 255.
inline QString sampleBeyondLimit(const TMainForm& form)
{
    const auto& samples = test::access(form).state().SampleBuffer;
    if (!samples.empty() && samples.size() != DataSize)
        return QStringLiteral("SampleBuffer holds %1 bytes").arg(samples.size());
    // memchr: this runs after every action, over 88200 bytes.
    const void* wrong =
        samples.empty() ? nullptr : std::memchr(samples.data(), 255, samples.size());
    if (wrong)
        return QStringLiteral("sample %1 is 255")
            .arg(static_cast<const std::uint8_t*>(wrong) - samples.data());
    return {};
}

// The only errors a handler may end with are conversion errors of texts the conversion
// refuses; the only messages are the frequency refusals.
inline QString unexpectedReport(const QStringList& errors, const QStringList& messages)
{
    static const QRegularExpression conversion(QStringLiteral("\\A\"(.*)\" is an invalid float\\z"),
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression refusal(
        QStringLiteral("\\A(Left|Right) channel sample rate of 44100 is too Low to play a tone of "
                       "([0-9]+|inf)Hz\\z"));
    for (const QString& error : errors) {
        const auto match = conversion.match(error);
        if (!match.hasMatch())
            return QStringLiteral("unexpected error: ") + error;
        if (tryTextToNumber(match.captured(1).toStdString()))
            return QStringLiteral("a number reported as invalid: ") + error;
    }
    for (const QString& message : messages) {
        if (!refusal.match(message).hasMatch())
            return QStringLiteral("unexpected message: ") + message;
    }
    return {};
}

// After a field's change handler has run to its end: its value is within the pair's
// limits, its slider stands at that value rounded (clamped into the slider's range),
// and with the lock on the partner shows the same text, value and position.
inline QString fieldNotApplied(const TMainForm& form, int pair, bool lockOn)
{
    const ChannelPair& p = ChannelPairs[static_cast<std::size_t>(pair)];
    const QString text = form.fieldText(pair);
    const auto read = tryTextToNumber(text.toStdString());
    if (!read)
        return pairName(pair) + QStringLiteral(" shows \"%1\" after applying").arg(text);
    const double value = test::access(form).state().ToneSettings.*(p.value);
    if (!(value >= p.lower && value <= p.upper))
        return pairName(pair) + QStringLiteral(": value %1 beyond its limits").arg(value);
    if (value != *read)
        return pairName(pair) + QStringLiteral(": value %1 but shows \"%2\"").arg(value).arg(text);
    const auto rounded = roundHalfEven(value);
    const int expected =
        static_cast<int>(std::clamp<std::int64_t>(rounded.value_or(0), p.sliderMin, p.sliderMax));
    if (form.sliderPosition(pair) != expected)
        return pairName(pair) + QStringLiteral(": slider at %1 for the value %2")
                                    .arg(form.sliderPosition(pair))
                                    .arg(value);
    if (lockOn && p.partner >= 0) {
        const ChannelPair& q = ChannelPairs[static_cast<std::size_t>(p.partner)];
        if (form.fieldText(p.partner) != text)
            return pairName(pair) + QStringLiteral(": locked partner shows \"%1\", not \"%2\"")
                                        .arg(form.fieldText(p.partner), text);
        if (test::access(form).state().ToneSettings.*(q.value) != value)
            return pairName(pair) + QStringLiteral(": locked partner's value differs");
        if (form.sliderPosition(p.partner) != expected)
            return pairName(pair) + QStringLiteral(": locked partner's slider differs");
    }
    return {};
}

} // namespace tonvara::test
