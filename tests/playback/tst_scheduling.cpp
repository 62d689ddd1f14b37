// SPDX-License-Identifier: MIT
// Changes at a named time, from the window to the sound service: what is checked when a
// change is asked for, which cues the service is handed ahead (and with which tones), and
// what the window shows once the time comes, against a sound service that records.

#include <QPushButton>
#include <QSignalSpy>

#include "core/play_time.h"
#include "support/form_access.h"
#include "support/test_support.h"
#include "widgets/float_spin_edit.h"
#include "widgets/track_bar.h"

using namespace tonvara;
using tonvara::test::showInField;
using tonvara::test::startButton;
using tonvara::test::Window;

namespace {

const ToneParameters Defaults{1000, 1000, 0, 180, 63, 63};

std::vector<std::uint8_t> samplesOf(const std::shared_ptr<const ToneImage>& image)
{
    if (!image)
        return {};
    return {image->data().begin(), image->data().end()};
}

std::vector<std::uint8_t> samplesOf(const ToneParameters& p)
{
    return samplesOf(buildToneImage(p));
}

// Far enough ahead of the fake's lead for a loaded machine.
std::int64_t inMs(int ms)
{
    return monotonicUsec() + std::int64_t(ms) * 1000;
}

} // namespace

class TestScheduling : public QObject {
    Q_OBJECT

private slots:
    // A value waits in the schedule: its cue carries the tone of the values that hold then;
    // at its time the field, slider and preview show it, and the tone is not handed over a
    // second time (the service plays the cue).
    void aValueIsShownAtItsTime()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        w.form->pressStart();
        test::endTurn();
        QCOMPARE(w.sound.played.size(), std::size_t(1));

        const std::int64_t at = inMs(300);
        const auto answer = w.form->scheduleValue(LeftFreq, QStringLiteral("500.004"), at);
        QVERIFY(answer.accepted());
        QCOMPARE(answer.applied, 500.0); // as the field rounds it
        QCOMPARE(w.sound.cues.size(), std::size_t(1));
        const SoundService::Cue cue = w.sound.cues[0];
        QCOMPARE(cue.atUsec, at);
        QVERIFY(cue.tag != 0);
        ToneParameters expected = Defaults;
        expected.LFreq = 500;
        QCOMPARE(samplesOf(cue.image), samplesOf(expected));
        // Until then nothing shows it.
        QCOMPARE(w.form->value(LeftFreq), 1000.0);
        QCOMPARE(w.form->fieldText(LeftFreq), QStringLiteral("1000"));

        QTRY_COMPARE_WITH_TIMEOUT(w.form->value(LeftFreq), 500.0, 2000);
        QVERIFY(monotonicUsec() >= at);
        QCOMPARE(w.form->fieldText(LeftFreq), QStringLiteral("500.00"));
        QCOMPARE(w.form->sliderPosition(LeftFreq), 500);
        test::endTurn();
        QCOMPARE(w.sound.played.size(), std::size_t(1)); // no second restart
        QCOMPARE(test::access(*w.form).state().ToneImage, cue.image);
        QCOMPARE(test::access(*w.form).state().SampleBuffer, samplesOf(expected));
        QVERIFY(w.form->isPlaying());
        QCOMPARE(w.form->scheduledCount(), std::size_t(0));
        QVERIFY(w.reporter.messages.isEmpty());
    }

    // Calls for one time are one cue; each later cue is built from everything before it;
    // a change made at once rebuilds the cues that follow it, and the locks apply as for
    // the hands.
    void eachCueFromTheValuesThatHoldThen()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        w.form->pressStart();
        test::endTurn();
        w.form->setFrequencyLock(true);

        const std::int64_t t1 = inMs(500), t2 = t1 + 250'000;
        QVERIFY(w.form->scheduleValue(LeftVolume, QStringLiteral("20"), t1).accepted());
        QVERIFY(w.form->scheduleValue(RightVolume, QStringLiteral("30"), t1).accepted());
        const auto limited = w.form->scheduleValue(LeftFreq, QStringLiteral("25000"), t2);
        QVERIFY(limited.accepted());
        QCOMPARE(limited.applied, 20000.0);
        QCOMPARE(w.form->scheduledCount(), std::size_t(2));
        QCOMPARE(w.sound.cues.size(), std::size_t(2));
        ToneParameters first = Defaults;
        first.LAmp = 20;
        first.RAmp = 30;
        ToneParameters second = first;
        second.LFreq = second.RFreq = 20000; // the lock carries it over
        QCOMPARE(samplesOf(w.sound.cues[0].image), samplesOf(first));
        QCOMPARE(samplesOf(w.sound.cues[1].image), samplesOf(second));

        const std::uint64_t oldTag = w.sound.cues[1].tag;
        w.form->enterValue(RightPhase, QStringLiteral("90"));
        test::endTurn();
        QCOMPARE(w.sound.played.size(), std::size_t(2)); // the change at once
        QCOMPARE(w.sound.cues.size(), std::size_t(2));
        first.RPhase = second.RPhase = 90;
        QCOMPARE(samplesOf(w.sound.cues[0].image), samplesOf(first));
        QCOMPARE(samplesOf(w.sound.cues[1].image), samplesOf(second));
        QVERIFY(w.sound.cues[1].tag != oldTag); // a new tone is a new cue
        w.form->cancelScheduled();
    }

    void refusedAndTooLateChangeNothing_data()
    {
        QTest::addColumn<int>("leadMs");  // the service's; -1: no stream
        QTest::addColumn<int>("aheadMs"); // how far ahead the call comes
        QTest::addColumn<bool>("brokenField");
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<QString>("outcome"); // accepted, late, refused
        QTest::newRow("well ahead") << 40 << 500 << false << "500"
                                    << "accepted";
        QTest::newRow("inside the lead") << 40 << 20 << false << "500"
                                         << "late";
        QTest::newRow("in the past") << 40 << -1000 << false << "500"
                                     << "late";
        QTest::newRow("no stream: a past time is made at once") << -1 << -1000 << false << "500"
                                                                << "accepted";
        QTest::newRow("another field not a number") << 40 << 500 << true << "500"
                                                    << "refused";
    }

    void refusedAndTooLateChangeNothing()
    {
        QFETCH(int, leadMs);
        QFETCH(int, aheadMs);
        QFETCH(bool, brokenField);
        QFETCH(QString, frequency);
        QFETCH(QString, outcome);
        Window w;
        QVERIFY(w.showWithDefaults());
        w.sound.lead = leadMs < 0 ? std::nullopt : std::optional<std::int64_t>(leadMs * 1000);
        if (brokenField)
            showInField(*w.form, RightPhase, QStringLiteral("1e"));
        const std::int64_t at = inMs(aheadMs);
        const auto answer = w.form->scheduleValue(LeftFreq, frequency, at);
        QCOMPARE(answer.accepted(), outcome == "accepted");
        QCOMPARE(bool(answer.tooLate), outcome == "late");
        QCOMPARE(bool(answer.refusal), outcome == "refused");
        if (answer.tooLate) {
            // The earliest time the output meets now, and how far the call missed it.
            QCOMPARE(answer.tooLate->earliestUsec - at, answer.tooLate->lateUsec);
            QVERIFY(answer.tooLate->earliestUsec >= at + leadMs * 1000 - aheadMs * 1000);
            QCOMPARE(w.form->outputLead().value_or(-1) > leadMs * 1000, true); // and a margin
        }
        if (answer.refusal)
            QCOMPARE(answer.refusal->kind, TMainForm::Refusal::Kind::InvalidNumber);
        // Accepted: it waits, or was made at once where its time had passed.
        QCOMPARE(w.form->scheduledCount(), std::size_t(outcome == "accepted" && aheadMs > 0));
        QCOMPARE(w.form->value(LeftFreq), outcome == "accepted" && aheadMs < 0 ? 500.0 : 1000.0);
        QCOMPARE(w.sound.cueLists, 0); // stopped: nothing for the output either way
        w.form->cancelScheduled();
        QCOMPARE(w.form->scheduledCount(), std::size_t(0));
    }

    // A start and a stop at their times: cues of the tone and of silence; the button turns
    // when each comes, and nothing is handed over at once.
    void startAndStopAtTheirTimes()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        const std::int64_t start = inMs(300), stop = start + 200'000;
        QVERIFY(w.form->scheduleStart(start).accepted());
        QVERIFY(w.form->scheduleStop(stop).accepted());
        QCOMPARE(w.sound.cues.size(), std::size_t(2));
        QCOMPARE(samplesOf(w.sound.cues[0].image), samplesOf(Defaults));
        QVERIFY(!w.sound.cues[1].image);
        QCOMPARE(w.sound.cues[1].atUsec, stop);
        QCOMPARE(startButton(*w.form)->text(), QStringLiteral("Start"));

        QTRY_VERIFY_WITH_TIMEOUT(w.form->isPlaying(), 2000);
        QCOMPARE(startButton(*w.form)->text(), QStringLiteral("Stop"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.form->isPlaying(), 2000);
        QVERIFY(monotonicUsec() >= stop);
        QCOMPARE(startButton(*w.form)->text(), QStringLiteral("Start"));
        test::endTurn();
        QVERIFY(w.sound.played.empty());
        QCOMPARE(w.sound.stops, 0);
    }

    // A start while the tone plays is nothing, as Start is then: no cue, no restart; the
    // same value again restarts the tone, as SetValue does.
    void startWhilePlayingIsNothing()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        w.form->pressStart();
        test::endTurn();
        const std::int64_t at = inMs(300);
        QVERIFY(w.form->scheduleStart(at).accepted());
        QVERIFY(w.sound.cues.empty());
        QVERIFY(w.form->scheduleValue(LeftFreq, QStringLiteral("1000"), at + 100'000).accepted());
        QCOMPARE(w.sound.cues.size(), std::size_t(1));
        QCOMPARE(w.sound.cues[0].atUsec, at + 100'000);
        QTRY_COMPARE_WITH_TIMEOUT(w.form->scheduledCount(), std::size_t(0), 2000);
        test::endTurn();
        QVERIFY(w.form->isPlaying());
        QCOMPARE(w.sound.played.size(), std::size_t(1));
        QCOMPARE(w.sound.stops, 0);
    }

    void cancelDropsEverythingPending()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        w.form->pressStart();
        test::endTurn();
        const std::int64_t at = inMs(150);
        QVERIFY(w.form->scheduleValue(LeftFreq, QStringLiteral("500"), at).accepted());
        QVERIFY(w.form->scheduleStop(at + 10'000).accepted());
        QCOMPARE(w.sound.cues.size(), std::size_t(2));
        w.form->cancelScheduled();
        QVERIFY(w.sound.cues.empty());
        QTest::qWait(300);
        QCOMPARE(w.form->value(LeftFreq), 1000.0);
        QVERIFY(w.form->isPlaying());
    }

    // However many changes wait, the service holds only those of the near future, each
    // with its image; the rest wait as small records.
    void manyPendingHoldFewImages()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        w.form->pressStart();
        test::endTurn();
        // Asked far enough ahead for a slow (sanitized) build to ask them all in time.
        const std::int64_t first = inMs(5000);
        for (int i = 0; i < 10'000; ++i)
            QVERIFY(w.form
                        ->scheduleValue(LeftFreq, QString::number(400 + i % 100),
                                        first + std::int64_t(i) * 1'000)
                        .accepted());
        QCOMPARE(w.form->scheduledCount(), std::size_t(10'000));
        // As they come into the next second, the service is handed a few of them at a time.
        QTRY_VERIFY_WITH_TIMEOUT(!w.sound.cues.empty(), 10'000);
        QVERIFY(w.sound.cues.size() <= 32);
        for (std::size_t i = 1; i < w.sound.cues.size(); ++i)
            QVERIFY(w.sound.cues[i].atUsec > w.sound.cues[i - 1].atUsec);
        QVERIFY(w.form->scheduledCount() > 9'000);
        w.form->cancelScheduled();
        // Only a change already made may stay, until the service says it was heard.
        QVERIFY(w.sound.cues.size() <= 1);
        for (const SoundService::Cue& cue : w.sound.cues)
            QVERIFY(cue.atUsec <= monotonicUsec());
    }

    // The service's news: what each tag plays, said with the values it was built from.
    void heardSaysWhatPlays()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        QSignalSpy heard(w.form.get(), &TMainForm::heard);
        QSignalSpy toneHeard(w.form.get(), &TMainForm::toneHeard);
        w.form->pressStart();
        test::endTurn();
        QCOMPARE(w.sound.tags.size(), std::size_t(1));
        QVERIFY(w.form->scheduleValue(RightVolume, QStringLiteral("12"), inMs(800)).accepted());
        const SoundService::Cue cue = w.sound.cues.at(0);

        w.sound.hear(w.sound.tags[0], 1'000, true);
        w.sound.hear(cue.tag, 2'000, true);
        w.form->pressStart(); // Stop
        test::endTurn();
        QCOMPARE(w.sound.tags.size(), std::size_t(2));
        w.sound.hear(w.sound.tags[1], 3'000, false);

        QTRY_COMPARE(heard.size(), 3);
        const QList<double> defaults{0, 180, 1000, 1000, 63, 63}; // by pair
        QList<double> scheduled = defaults;
        scheduled[RightVolume] = 12;
        QCOMPARE(heard[0], (QList<QVariant>{quint64(1'000), true, QVariant::fromValue(defaults)}));
        QCOMPARE(heard[1], (QList<QVariant>{quint64(2'000), true, QVariant::fromValue(scheduled)}));
        QCOMPARE(heard[2],
                 (QList<QVariant>{quint64(3'000), false, QVariant::fromValue(QList<double>())}));
        QCOMPARE(toneHeard.size(), 2); // onsets only
        QCOMPARE(toneHeard[1][0].toULongLong(), quint64(2'000));
        w.form->cancelScheduled();
    }
};

QTEST_MAIN(TestScheduling)
#include "tst_scheduling.moc"
