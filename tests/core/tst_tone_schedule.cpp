// SPDX-License-Identifier: MIT
// Changes waiting for their time: applied as the window's handlers apply them, in time
// order, same-time calls as one group; and the labels that tell a heard tag's values.

#include <QTest>

#include <thread>

#include "core/tone_schedule.h"

using namespace tonvara;

namespace {

// Builds a state from the channel defaults and follows it through three layers: one call applied
// to a state, a schedule that gathers calls by time, and a store that finds a state again by its
// tag. The starting state supplies the expected value wherever a call should leave a field alone.
// In the schedule test the order counts: stateAt and forEachUpTo only look, while takeDue removes
// a group, so it comes after them.
ScheduledState defaults()
{
    ScheduledState state;
    for (int pair = 0; pair < PairCount; ++pair)
        state.values[static_cast<std::size_t>(pair)] =
            ChannelPairs[static_cast<std::size_t>(pair)].defaultValue;
    return state;
}

ScheduledCall valueCall(int pair, double value)
{
    return {ScheduledCall::Kind::Value, pair, value};
}

} // namespace

class TestToneSchedule : public QObject {
    Q_OBJECT

private slots:
    void appliesAsTheHandlers_data()
    {
        QTest::addColumn<int>("pair");
        QTest::addColumn<bool>("frequencyLock");
        QTest::addColumn<bool>("volumeLock");
        QTest::addColumn<int>("alsoChanged"); // the partner the lock carries it to, or -1
        QTest::newRow("left frequency, no lock") << int(LeftFreq) << false << false << -1;
        QTest::newRow("left frequency, frequency lock")
            << int(LeftFreq) << true << false << int(RightFreq);
        // The lock carries a change in both directions, so the right side also moves the left.
        QTest::newRow("right frequency, frequency lock")
            << int(RightFreq) << true << false << int(LeftFreq);
        // A lock of the other kind must not carry the change, hence -1 although a lock is on.
        QTest::newRow("left frequency, only the volume lock")
            << int(LeftFreq) << false << true << -1;
        QTest::newRow("right volume, volume lock")
            << int(RightVolume) << false << true << int(LeftVolume);
        QTest::newRow("phase: no lock follows it") << int(LeftPhase) << true << true << -1;
    }

    void appliesAsTheHandlers()
    {
        QFETCH(int, pair);
        QFETCH(bool, frequencyLock);
        QFETCH(bool, volumeLock);
        QFETCH(int, alsoChanged);
        const ScheduledState before = defaults();
        const ScheduledState after =
            applyCall(before, valueCall(pair, 77), {frequencyLock, volumeLock});
        // Goes through every pair, so a call that touches a field too many fails as well. With
        // LeftFreq and the frequency lock, LeftFreq and RightFreq must be 77 and the others as
        // before; an alsoChanged of -1 matches no p.
        for (int p = 0; p < PairCount; ++p) {
            const double expected =
                (p == pair || p == alsoChanged) ? 77.0 : before.values[static_cast<std::size_t>(p)];
            QCOMPARE(after.values[static_cast<std::size_t>(p)], expected);
        }
        QCOMPARE(after.playing, before.playing);
    }

    void startAndStopSwitchPlaying()
    {
        ScheduledState state = defaults();
        state = applyCall(state, {ScheduledCall::Kind::Start}, {});
        QVERIFY(state.playing);
        state = applyCall(state, {ScheduledCall::Kind::Start}, {}); // while playing: stays
        QVERIFY(state.playing);
        state = applyCall(state, {ScheduledCall::Kind::Stop}, {});
        QVERIFY(!state.playing);
        QCOMPARE(state.values, defaults().values);
    }

    // Asked out of order, applied in time order; the same time is one group, its calls in
    // the order asked (the later value of a field wins).
    void groupsInTimeOrder()
    {
        ToneSchedule schedule;
        // Five calls at three different times, added out of order. No lock is passed below, so the
        // left and right frequencies move independently.
        schedule.add(3'000, valueCall(LeftFreq, 300));
        schedule.add(1'000, valueCall(LeftFreq, 100));
        schedule.add(2'000, valueCall(RightFreq, 200));
        schedule.add(1'000, valueCall(LeftFreq, 110));
        schedule.add(1'000, {ScheduledCall::Kind::Start});
        QCOMPARE(schedule.groupCount(), std::size_t(3));
        QCOMPARE(schedule.first()->atUsec, std::int64_t(1'000));

        const ScheduledState now = defaults();
        QCOMPARE(schedule.stateAt(now, 999, {}), now);
        // The bound is inclusive. The group sets 100, then 110, then starts, which leaves 110 and
        // playing.
        const ScheduledState first = schedule.stateAt(now, 1'000, {});
        QCOMPARE(first.values[LeftFreq], 110.0);
        QVERIFY(first.playing);
        const ScheduledState all = schedule.stateAt(now, 10'000, {});
        QCOMPARE(all.values[LeftFreq], 300.0);
        QCOMPARE(all.values[RightFreq], 200.0);

        std::vector<std::int64_t> seen;
        std::vector<ScheduledState> befores, afters;
        // 2'500 is the latest time visited and 10 the most groups, so the group at 3'000 is left
        // out by its time.
        schedule.forEachUpTo(now, 2'500, 10, {},
                             [&](const ToneSchedule::Group& group, const ScheduledState& before,
                                 const ScheduledState& after) {
                                 seen.push_back(group.atUsec);
                                 befores.push_back(before);
                                 afters.push_back(after);
                             });
        QCOMPARE(seen, (std::vector<std::int64_t>{1'000, 2'000}));
        QCOMPARE(befores[0], now);
        QCOMPARE(befores[1], afters[0]); // each group starts from the one before
        QCOMPARE(afters[1].values[RightFreq], 200.0);

        seen.clear();
        // Now the time admits all three groups and the count of 1 ends the walk.
        schedule.forEachUpTo(now, 10'000, 1, {},
                             [&](const ToneSchedule::Group& group, const ScheduledState&,
                                 const ScheduledState&) { seen.push_back(group.atUsec); });
        QCOMPARE(seen, (std::vector<std::int64_t>{1'000})); // at most `count` groups

        QVERIFY(!schedule.takeDue(999));
        // Takes out the earliest group, due since 1'000 is not after 1'500. Its calls stay
        // separate: 100, 110 and the start, so index 1 holds 110.
        const auto due = schedule.takeDue(1'500);
        QVERIFY(due);
        QCOMPARE(due->atUsec, std::int64_t(1'000));
        QCOMPARE(due->calls.size(), std::size_t(3));
        QCOMPARE(due->calls[1].value, 110.0);
        QVERIFY(!schedule.takeDue(1'500));
        QCOMPARE(schedule.groupCount(), std::size_t(2));
        schedule.clear();
        QVERIFY(schedule.isEmpty());
        QVERIFY(!schedule.first());
    }

    // A tag is found while it is among the latest labelled; tag 0 never is. Labelled and
    // looked up from two threads, as the window and the sound service do.
    void labels()
    {
        ToneLabels labels;
        ScheduledState state = defaults();
        QVERIFY(!labels.find(0));
        QVERIFY(!labels.find(1));
        std::thread writer([&] {
            for (std::uint64_t tag = 1; tag <= 5'000; ++tag) {
                ScheduledState s = state;
                s.values[LeftFreq] = double(tag);
                // Even tags play, so the last one, 5'000, must be found playing.
                s.playing = tag % 2 == 0;
                labels.label(tag, s);
            }
        });
        // The lookups race with the writer, so the tag may not be there yet; that passes, and only
        // a found state is checked.
        for (int i = 0; i < 1'000; ++i)
            if (const auto found = labels.find(4'000))
                QCOMPARE(found->values[LeftFreq], 4'000.0); // whole, never torn
        // After the join all 5'000 labels have been made, so the checks below no longer depend on
        // timing.
        writer.join();
        const auto last = labels.find(5'000);
        QVERIFY(last);
        QCOMPARE(last->values[LeftFreq], 5'000.0);
        QVERIFY(last->playing);
        // The store must hold at least the latest 501 tags, 4'500 to 5'000, and fewer than all
        // 5'000, or tag 1 would still be found.
        QVERIFY(labels.find(4'500));
        QVERIFY(!labels.find(1)); // long since replaced
        QVERIFY(!labels.find(5'001));
    }
};

QTEST_APPLESS_MAIN(TestToneSchedule)
#include "tst_tone_schedule.moc"
