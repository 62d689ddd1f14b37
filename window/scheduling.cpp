// SPDX-License-Identifier: MIT
// Changes at a named time: the schedule, the cues handed to the sound service ahead of
// their time, and each group applied to the window when its time comes.

#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "core/field_text.h"
#include "core/number_text.h"
#include "core/play_time.h"
#include "core/tone_builder.h"
#include "ui_main_form.h"
#include "widgets/error_reporter.h"
#include "window/main_form.h"
#include "window/waveform_preview.h"

namespace tonvara {

namespace {

// How far ahead cues are handed to the sound service, and at most how many: enough that a
// busy window thread never makes one late, few enough that their images (88 kB each) stay a
// few megabytes however many changes wait.
constexpr std::int64_t CueHorizonUsec = 1'000'000;
constexpr std::size_t MaxCues = 32;
// Between a call's answer and its cue reaching the sound service: the rest of the call's
// turn of the event loop and building the images of the cues it changes.
constexpr std::int64_t WindowMarginUsec = 10'000;

ToneDecision decisionOf(const ScheduledState& state)
{
    const auto& v = state.values;
    return decideTone(v[LeftFreq], v[RightFreq], v[LeftPhase], v[RightPhase], v[LeftVolume],
                      v[RightVolume]);
}

std::optional<ToneParameters> toneOf(const ScheduledState& state)
{
    const ToneDecision decision = decisionOf(state);
    if (decision.kind != ToneDecision::Kind::Tone)
        return std::nullopt;
    return decision.parameters;
}

// The box a change to `state` would meet: a frequency the sample rate cannot carry.
std::optional<TMainForm::Refusal> refusalOf(const ScheduledState& state)
{
    const ToneDecision decision = decisionOf(state);
    if (decision.kind != ToneDecision::Kind::Refusal)
        return std::nullopt;
    return TMainForm::Refusal{TMainForm::Refusal::Kind::Refused,
                              QString::fromStdString(decision.message)};
}

// The output hears the same from a cue made for `state` as from one made for `other`.
bool soundsAlike(const ScheduledState& state, const ScheduledState& other)
{
    return state.playing == other.playing && (!state.playing || state.values == other.values);
}

} // namespace

ScheduledState TMainForm::heldState() const
{
    ScheduledState state;
    for (int pair = 0; pair < PairCount; ++pair)
        state.values[static_cast<std::size_t>(pair)] = value(pair);
    state.playing = m_state.IsPlaying;
    return state;
}

ScheduleLocks TMainForm::heldLocks() const
{
    return {frequencyLock(), volumeLock()};
}

std::optional<std::int64_t> TMainForm::outputLead() const
{
    const auto lead = m_sound.cueLeadUsec();
    if (!lead)
        return std::nullopt;
    return *lead + WindowMarginUsec;
}

std::optional<TMainForm::TooLate> TMainForm::tooLateFor(std::int64_t atUsec) const
{
    // Without a stream nothing has gone to a server yet: the change is made when the
    // stream comes, at once if its time has passed by then.
    const auto lead = outputLead();
    if (!lead)
        return std::nullopt;
    const std::int64_t earliest = monotonicUsec() + *lead;
    if (atUsec >= earliest)
        return std::nullopt;
    return TooLate{earliest - atUsec, earliest};
}

TMainForm::Scheduled TMainForm::scheduleValue(int pair, const QString& text, std::int64_t atUsec)
{
    Scheduled answer;
    if ((answer.tooLate = tooLateFor(atUsec)))
        return answer;
    // What the immediate entry meets: a text that is not a number in another field, a
    // frequency refused with the fields as they stand.
    if ((answer.refusal = refusalOfEntry(pair, text)))
        return answer;
    const ChannelPair& p = ChannelPairs[static_cast<std::size_t>(pair)];
    const ScheduledCall call{
        ScheduledCall::Kind::Value, pair,
        rangeTested(p, textToNumber(endOfEditingText(text.toStdString()))).value};
    // And with the values that will hold at its time.
    const ScheduledState then =
        applyCall(m_schedule.stateAt(heldState(), atUsec, heldLocks()), call, heldLocks());
    if ((answer.refusal = refusalOf(then)))
        return answer;
    m_schedule.add(atUsec, call);
    answer.applied = call.value;
    runSchedule();
    return answer;
}

TMainForm::Scheduled TMainForm::scheduleStart(std::int64_t atUsec)
{
    Scheduled answer;
    if ((answer.tooLate = tooLateFor(atUsec)))
        return answer;
    if ((answer.refusal = refusalOfEntry(-1, QString())))
        return answer;
    const ScheduledState then = m_schedule.stateAt(heldState(), atUsec, heldLocks());
    if ((answer.refusal = refusalOf(then)))
        return answer;
    m_schedule.add(atUsec, {ScheduledCall::Kind::Start});
    runSchedule();
    return answer;
}

TMainForm::Scheduled TMainForm::scheduleStop(std::int64_t atUsec)
{
    Scheduled answer;
    if ((answer.tooLate = tooLateFor(atUsec)))
        return answer;
    m_schedule.add(atUsec, {ScheduledCall::Kind::Stop});
    runSchedule();
    return answer;
}

void TMainForm::cancelScheduled()
{
    m_schedule.clear();
    runSchedule();
}

std::uint64_t TMainForm::newTag(const ScheduledState& state)
{
    const std::uint64_t tag = m_nextTag++;
    m_labels.label(tag, state);
    return tag;
}

void TMainForm::runSchedule()
{
    if (!m_scheduleTimer) {
        m_scheduleTimer = new QTimer(this);
        m_scheduleTimer->setSingleShot(true);
        m_scheduleTimer->setTimerType(Qt::PreciseTimer);
        connect(m_scheduleTimer, &QTimer::timeout, this,
                [this] { guarded([this] { runSchedule(); }); });
    }
    bool applied = false;
    while (const auto group = m_schedule.takeDue(monotonicUsec())) {
        applyGroup(*group);
        applied = true;
    }
    handCues();
    if (applied)
        stateMayHaveChanged();

    const ToneSchedule::Group* next = m_schedule.first();
    if (!next) {
        m_scheduleTimer->stop();
        return;
    }
    // Wake for the next group's time, and meanwhile often enough to hand over the cues that
    // come into the near future.
    const std::int64_t now = monotonicUsec();
    std::int64_t wake = next->atUsec;
    if (m_cues.size() < m_schedule.groupCount())
        wake = std::min(wake, now + CueHorizonUsec / 4);
    const std::int64_t delayMs = std::clamp<std::int64_t>((wake - now + 999) / 1000, 0, 60'000);
    m_scheduleTimer->start(static_cast<int>(delayMs));
}

void TMainForm::handCues(bool giveAgain)
{
    const std::int64_t until = monotonicUsec() + CueHorizonUsec;
    std::vector<Cue> cues;
    m_schedule.forEachUpTo(
        heldState(), until, MaxCues - (m_unheardCue ? 1 : 0), heldLocks(),
        [&](const ToneSchedule::Group& group, const ScheduledState& before,
            const ScheduledState& after) {
            if (!before.playing && !after.playing)
                return; // silent before and after: nothing for the output
            // A start while the tone plays changes nothing, as the Start call does then; a
            // value, even the same one, restarts the tone, as SetValue does.
            const bool anyValue =
                std::any_of(group.calls.begin(), group.calls.end(), [](const ScheduledCall& c) {
                    return c.kind == ScheduledCall::Kind::Value;
                });
            if (!anyValue && soundsAlike(before, after))
                return;
            const auto known = cueFor(group.atUsec, after);
            if (known != m_cues.end()) {
                cues.push_back(*known);
                return;
            }
            Cue cue{group.atUsec, 0, after, nullptr, std::nullopt};
            if (after.playing) {
                cue.parameters = toneOf(after);
                if (!cue.parameters)
                    return; // no tone can be built from these values: what plays goes on
                cue.image = m_toneBuilder->build(*cue.parameters);
            }
            cue.tag = newTag(after);
            cues.push_back(std::move(cue));
        });

    const auto tagsOf = [](const std::vector<Cue>& list) {
        std::vector<std::uint64_t> tags;
        for (const Cue& cue : list)
            tags.push_back(cue.tag);
        return tags;
    };
    const bool changed = tagsOf(cues) != tagsOf(m_cues);
    m_cues = std::move(cues);
    if (!changed && !giveAgain)
        return;
    std::vector<SoundService::Cue> given;
    if (m_unheardCue)
        given.push_back({m_unheardCue->atUsec, m_unheardCue->image, m_unheardCue->tag});
    for (const Cue& cue : m_cues)
        given.push_back({cue.atUsec, cue.image, cue.tag});
    m_sound.setCues(std::move(given));
}

std::vector<TMainForm::Cue>::iterator TMainForm::cueFor(std::int64_t atUsec,
                                                        const ScheduledState& state)
{
    return std::find_if(m_cues.begin(), m_cues.end(), [&](const Cue& cue) {
        return cue.atUsec == atUsec && soundsAlike(cue.state, state);
    });
}

void TMainForm::applyGroup(const ToneSchedule::Group& group)
{
    const ScheduledState before = heldState();
    m_groupTone.reset();
    {
        m_applyingGroup = true;
        const auto applied = qScopeGuard([this] { m_applyingGroup = false; });
        for (const ScheduledCall& call : group.calls) {
            switch (call.kind) {
            case ScheduledCall::Kind::Value:
                // A stored value is a number the field holds, never NaN.
                enterValue(call.pair,
                           QString::fromStdString(typedNumberText(call.value).value_or("0")));
                break;
            case ScheduledCall::Kind::Start:
                if (!m_state.IsPlaying)
                    StartButtonClick();
                break;
            case ScheduledCall::Kind::Stop:
                if (m_state.IsPlaying)
                    StartButtonClick();
                break;
            }
        }
    }
    const ScheduledState after = heldState();

    // The service plays this group's cue from its frame: the window takes its image.
    const auto cue = cueFor(group.atUsec, after);
    if (cue != m_cues.end() && (!after.playing || cue->parameters == m_groupTone)) {
        if (cue->image) {
            m_state.ToneImage = cue->image;
            const auto samples = cue->image->data();
            m_state.SampleBuffer.assign(samples.begin(), samples.end());
        } else if (m_groupTone) {
            buildTone(*m_groupTone); // stopped: the preview shows the values all the same
        }
        m_unheardCue = *cue;
        m_cues.erase(cue);
    } else {
        // Not handed over in time (or the window's values went another way): the output
        // follows now, as for a change made now.
        if (m_groupTone)
            buildTone(*m_groupTone);
        if (after.playing && m_groupTone)
            PlayLooping();
        else if (before.playing && !after.playing)
            StopPlayback();
    }
    m_preview->DrawWaveform(previewSamples(), m_state.PreviewColumns);
}

void TMainForm::soundHeard(const SoundService::Heard& heard)
{
    QList<double> values;
    if (heard.playing)
        if (const auto state = m_labels.find(heard.tag))
            values = QList<double>(state->values.begin(), state->values.end());
    emit this->heard(heard.monotonicUsec, heard.playing, values);
    if (heard.playing)
        emit toneHeard(heard.monotonicUsec);
    QMetaObject::invokeMethod(
        this, [this, tag = heard.tag] { guarded([this, tag] { confirmHeard(tag); }); },
        Qt::QueuedConnection);
}

void TMainForm::confirmHeard(std::uint64_t tag)
{
    if (m_unheardCue && m_unheardCue->tag == tag) {
        m_unheardCue.reset();
        handCues(true); // the service need not keep it any longer
    }
}

} // namespace tonvara
