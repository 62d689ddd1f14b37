// SPDX-License-Identifier: MIT
// tonvara --remote's scheduled calls, through a private session bus to the real window: the
// time a script names (+SECONDS from the client's clock, or microseconds of CLOCK_MONOTONIC)
// reaches the window as SetValueAt, StartAt or StopAt with that time, which the window hands
// the sound service as a cue's time; what the client prints; cancel; a call the output can
// no longer meet; OutputLead as get reads it.

#include <QRegularExpression>
#include <mutex>
#include <vector>

#include "core/play_time.h"
#include "support/session_bus.h"
#include "support/test_support.h"
#include "window/remote_control.h"

using namespace tonvara;
using tonvara::test::ClientRun;
using tonvara::test::SessionBus;

namespace {

QString programPath()
{
    return qEnvironmentVariable("TONVARA_BUILD_DIR") + QStringLiteral("/tonvara");
}

// Records the cue lists the window hands over, and says how far ahead a cue must come.
class CueRecordingService final : public SoundService {
public:
    void playLooping(std::shared_ptr<const ToneImage> image) override
    {
        const std::lock_guard lock(m_mutex);
        m_played.push_back(std::move(image));
    }
    void stop() override {}
    void setCues(std::vector<Cue> cues) override
    {
        const std::lock_guard lock(m_mutex);
        m_lists.push_back(std::move(cues));
    }
    std::optional<std::int64_t> cueLeadUsec() const override { return lead; }

    std::optional<std::int64_t> lead = 25'000;

    // The newest list handed over, if any was.
    std::optional<std::vector<Cue>> lastList() const
    {
        const std::lock_guard lock(m_mutex);
        if (m_lists.empty())
            return std::nullopt;
        return m_lists.back();
    }
    std::size_t lists() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lists.size();
    }
    std::shared_ptr<const ToneImage> lastPlayed() const
    {
        const std::lock_guard lock(m_mutex);
        return m_played.empty() ? nullptr : m_played.back();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<Cue>> m_lists;
    std::vector<std::shared_ptr<const ToneImage>> m_played;
};

// The shown window with its defaults on a private bus, playing into the recorder.
struct Scheduled {
    test::RecordingReporter reporter;
    CueRecordingService sound;
    std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>(sound);
    SessionBus bus;
    QDBusConnection connection{
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("tonvara-schedule"))};
    RemoteControl remote{*form};

    Scheduled()
    {
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qFatal("window not shown");
        if (!form->isReady())
            test::access(*form).Timer1Timer();
        if (!remote.registerOn(connection))
            qFatal("window not on the bus");
    }
    ~Scheduled() { QDBusConnection::disconnectFromBus(connection.name()); }

    ClientRun remoteCommand(const QStringList& words) const
    {
        return bus.run(programPath(), QStringList{QStringLiteral("--remote")} + words);
    }
};

// The time the client printed after "at", or -1.
qint64 printedTime(const QString& out, const QString& what)
{
    const auto match =
        QRegularExpression(
            QStringLiteral("^%1 at (\\d+)\\n$").arg(QRegularExpression::escape(what)))
            .match(out);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

ToneParameters defaultsWith(double leftFrequency)
{
    return {leftFrequency, 1000, 0, 180, 63, 63};
}

} // namespace

class TestRemoteSchedule : public QObject {
    Q_OBJECT

private slots:
    // Each scheduled command, its time given from now or on the clock: the client prints
    // what will be applied and the time asked for, and the window hands the sound service a
    // cue at exactly that time, with the tone of that moment (or none for a stop), while
    // what plays and what the window shows stay as they were.
    void scheduledCallReachesTheWindow_data()
    {
        QTest::addColumn<bool>("playing");         // before the call
        QTest::addColumn<QStringList>("words");    // "TIME" stands for the time
        QTest::addColumn<qint64>("fromNow");       // the time: this far from the client's clock
        QTest::addColumn<bool>("onTheClock");      // written as microseconds of the clock
        QTest::addColumn<QString>("printed");      // before " at TIME"
        QTest::addColumn<double>("toneFrequency"); // the cue's left frequency; 0: a stop

        QTest::newRow("set, half a second from now")
            << true << QStringList{"set", "LeftFrequency", "500.004", "--at", "TIME"}
            << qint64(500'000) << false << "500" << 500.0;
        QTest::newRow("set, at a time of the clock")
            << true << QStringList{"set", "LeftFrequency", "250", "--at", "TIME"}
            << qint64(2'000'000) << true << "250" << 250.0;
        QTest::newRow("start, a second from now")
            << false << QStringList{"start", "--at", "TIME"} << qint64(1'000'000) << false
            << "start" << 1000.0;
        QTest::newRow("stop, at a time of the clock") << true << QStringList{"stop", "--at", "TIME"}
                                                      << qint64(750'000) << true << "stop" << 0.0;
    }

    void scheduledCallReachesTheWindow()
    {
        QFETCH(bool, playing);
        QFETCH(QStringList, words);
        QFETCH(qint64, fromNow);
        QFETCH(bool, onTheClock);
        QFETCH(QString, printed);
        QFETCH(double, toneFrequency);
        Scheduled s;
        if (playing) {
            QCOMPARE(s.remoteCommand({"start"}).exitCode, 0);
            QVERIFY(s.form->isPlaying());
        }
        const auto playedBefore = s.sound.lastPlayed();
        const std::size_t listsBefore = s.sound.lists();
        const QString fieldBefore = s.form->fieldText(LeftFreq);

        const qint64 before = monotonicUsec();
        const QString time = onTheClock ? QString::number(before + fromNow)
                                        : QStringLiteral("+%1").arg(double(fromNow) / 1e6);
        words.replace(words.indexOf("TIME"), time);
        const ClientRun run = s.remoteCommand(words);
        const qint64 after = monotonicUsec();
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        const qint64 at = printedTime(run.out, printed);
        QVERIFY2(at >= 0, qPrintable(run.out));
        if (onTheClock)
            QCOMPARE(at, before + fromNow);
        else
            QVERIFY2(
                at >= before + fromNow && at <= after + fromNow,
                qPrintable(QStringLiteral("%1 us from the start of the run").arg(at - before)));

        QVERIFY(QTest::qWaitFor([&] { return s.sound.lists() > listsBefore; }, 5'000));
        const std::vector<SoundService::Cue> cues = *s.sound.lastList();
        QCOMPARE(cues.size(), std::size_t(1));
        QCOMPARE(cues.front().atUsec, at);
        QVERIFY(cues.front().tag != 0);
        if (toneFrequency == 0) {
            QVERIFY(!cues.front().image);
        } else {
            QVERIFY(cues.front().image);
            QVERIFY(cues.front().image->bytes ==
                    buildToneImage(defaultsWith(toneFrequency))->bytes);
        }
        // Nothing changes before its time.
        QCOMPARE(s.sound.lastPlayed(), playedBefore);
        QCOMPARE(s.form->isPlaying(), playing);
        QCOMPARE(s.form->fieldText(LeftFreq), fieldBefore);
        QVERIFY(s.reporter.messages.isEmpty() && s.reporter.errors.isEmpty());
    }

    // cancel drops what waits: nothing scheduled is left with the sound service, nothing
    // changes when the times come, and what plays goes on.
    void cancelDropsWhatWaits()
    {
        Scheduled s;
        QCOMPARE(s.remoteCommand({"start"}).exitCode, 0);
        const QString volumeBefore = s.form->fieldText(LeftVolume);
        const ClientRun set = s.remoteCommand({"set", "LeftVolume", "10", "--at", "+1.5"});
        QCOMPARE(set.exitCode, 0);
        const qint64 last = printedTime(set.out, "10") + 100'000;
        QCOMPARE(s.remoteCommand({"stop", "--at", QString::number(last)}).exitCode, 0);
        const ClientRun cancel = s.remoteCommand({"cancel"});
        QCOMPARE(cancel.exitCode, 0);
        QCOMPARE(cancel.out, QString());
        QTest::qWait(int((last - monotonicUsec()) / 1000) + 300);
        const auto list = s.sound.lastList();
        QVERIFY(!list || list->empty());
        QCOMPARE(s.form->fieldText(LeftVolume), volumeBefore);
        QVERIFY(s.form->isPlaying());
    }

    // A time the output can no longer meet (less than OutputLead ahead) is refused as the
    // window's other refusals are: its message on standard error, status 1, nothing printed
    // and nothing scheduled. The same call with a shorter lead is taken.
    void tooLateIsARefusal()
    {
        Scheduled s;
        s.sound.lead = 3'000'000;
        QCOMPARE(s.remoteCommand({"start"}).exitCode, 0);
        const QString fieldBefore = s.form->fieldText(LeftFreq);
        const QStringList call{"set", "LeftFrequency", "500", "--at", "+0.5"};
        const std::size_t lists = s.sound.lists();
        const ClientRun late = s.remoteCommand(call);
        QCOMPARE(late.exitCode, 1);
        QCOMPARE(late.out, QString());
        QVERIFY2(late.err.endsWith('\n') && late.err.count('\n') == 1 && late.err.size() > 1,
                 qPrintable(late.err));
        QTest::qWait(100);
        const auto last = s.sound.lastList();
        QVERIFY(s.sound.lists() == lists || !last || last->empty());
        QCOMPARE(s.form->fieldText(LeftFreq), fieldBefore);

        s.sound.lead = 25'000;
        const ClientRun inTime = s.remoteCommand(call);
        QCOMPARE(inTime.err, QString());
        QCOMPARE(inTime.exitCode, 0);
        QVERIFY(QTest::qWaitFor(
            [&] { return s.sound.lastList() && s.sound.lastList()->size() == 1; }, 5'000));
    }

    // get reads OutputLead as the window gives it (the service's lead, and the window's own
    // margin), -1 without a stream, alone and among all the properties.
    void getReadsOutputLead()
    {
        Scheduled s;
        s.sound.lead = 31'250;
        const auto lead = s.form->outputLead();
        QVERIFY(lead && *lead >= 31'250);
        QCOMPARE(s.remoteCommand({"get", "OutputLead"}).out, QStringLiteral("%1\n").arg(*lead));
        QVERIFY(
            s.remoteCommand({"get"}).out.contains(QStringLiteral("\nOutputLead=%1\n").arg(*lead)));
        s.sound.lead.reset();
        QCOMPARE(s.remoteCommand({"get", "OutputLead"}).out, QString("-1\n"));
    }
};

QTEST_MAIN(TestRemoteSchedule)
#include "tst_remote_schedule.moc"
