// SPDX-License-Identifier: MIT
// The window keeps working whatever happens to the sound server, and says nothing:
// no server at start, the server killed while a tone plays and started again, the
// sink suspended and resumed.

#include <QPushButton>
#include <QTemporaryDir>

#include "core/tone_image.h"
#include "support/sound_support.h"
#include "support/test_support.h"
#include "widgets/track_bar.h"

using namespace tonvara;
using namespace tonvara::test;

namespace {

// The window on the real sound service of this run's route, on a private daemon (which
// may not run yet).
struct Lab {
    QTemporaryDir dir;
    Daemon daemon{dir.path()};
    RecordingReporter reporter;
    std::unique_ptr<ProbedSoundService> sound = makeService(daemon);
    TMainForm form{*sound};

    // Shown, with its start-up defaults in, as a person first sees it.
    bool ready()
    {
        form.show();
        return QTest::qWaitForWindowExposed(&form) &&
               QTest::qWaitFor([this] { return form.isReady(); }, 5000);
    }

    QPushButton* start() const { return form.findChild<QPushButton*>("StartButton"); }
    void press() { QTest::mouseClick(start(), Qt::LeftButton); }

    // The tone the window's values give, built apart from the window; empty when they
    // give none.
    std::shared_ptr<const ToneImage> tone() const
    {
        const ToneDecision decision =
            decideTone(form.value(LeftFreq), form.value(RightFreq), form.value(LeftPhase),
                       form.value(RightPhase), form.value(LeftVolume), form.value(RightVolume));
        return decision.kind == ToneDecision::Kind::Tone ? buildToneImage(decision.parameters)
                                                         : nullptr;
    }

    bool pactl(const QStringList& arguments)
    {
        QProcess p;
        p.start("pactl", QStringList{"-s", daemon.server()} + arguments);
        return p.waitForFinished(30'000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }
};

} // namespace

class TestSoundFaults : public QObject {
    Q_OBJECT

private slots:
    void noServerAtStart()
    {
        Lab lab;
        QVERIFY(lab.dir.isValid());
        QVERIFY(lab.ready());
        lab.press();
        QCOMPARE(lab.start()->text(), QString("Stop"));
        test::sliderOf(lab.form, LeftFreq)->setValue(440);
        QCOMPARE(lab.form.value(LeftFreq), 440.0);
        lab.press();
        QCOMPARE(lab.start()->text(), QString("Start"));
        lab.press();
        QVERIFY(!lab.sound->isConnected());
        QVERIFY(lab.reporter.errors.isEmpty());
        QVERIFY(lab.reporter.messages.isEmpty());

        // The server appears later: the tone that is on plays, with no restart.
        QVERIFY(lab.daemon.start());
        Recording rec(lab.daemon.server(), lab.dir.filePath("monitor.raw"));
        QVERIFY(rec.started());
        const auto tone = lab.tone();
        QVERIFY(tone);
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samplesOf(*tone), 1); }),
                 "the tone plays once the server is there");
        QCOMPARE(rec.nonZeroLowBytes(), 0);
    }

    void serverKilledWhilePlaying()
    {
        Lab lab;
        QVERIFY(lab.dir.isValid());
        QVERIFY(lab.daemon.start());
        QVERIFY(lab.ready());
        lab.press();
        {
            Recording rec(lab.daemon.server(), lab.dir.filePath("before.raw"));
            QVERIFY(rec.started());
            const auto tone = lab.tone();
            QVERIFY(tone);
            QVERIFY(waitFor([&] { return holdsLoop(rec.bytes(), 0, samplesOf(*tone), 1); }));
        }
        lab.daemon.kill();
        QVERIFY(waitFor([&] { return !lab.sound->isConnected(); }));

        // The window goes on working without its server, silently.
        test::sliderOf(lab.form, RightFreq)->setValue(750);
        QCOMPARE(lab.form.value(RightFreq), 750.0);
        QCOMPARE(lab.start()->text(), QString("Stop"));

        QVERIFY(lab.daemon.start());
        Recording rec(lab.daemon.server(), lab.dir.filePath("after.raw"));
        QVERIFY(rec.started());
        const auto tone = lab.tone();
        QVERIFY(tone);
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), 0, samplesOf(*tone), 1); }),
                 "the newest tone plays on the new server");
        QVERIFY(lab.reporter.errors.isEmpty());
        QVERIFY(lab.reporter.messages.isEmpty());
    }

    void sinkSuspendedAndResumed()
    {
        // After `pactl suspend-sink` and a resume, PipeWire 0.3.65 consumes every stream
        // far slower than real time and converts its samples (pacat's as well), so the
        // sink never shows the tone's bytes again; not something the program can change.
        if (onPipeWire())
            QSKIP("PipeWire 0.3.65 does not resume a suspended null sink's streams in real time");
        Lab lab;
        QVERIFY(lab.dir.isValid());
        QVERIFY(lab.daemon.start());
        QVERIFY(lab.ready());
        lab.press();
        Recording rec(lab.daemon.server(), lab.dir.filePath("monitor.raw"));
        QVERIFY(rec.started());
        const auto first = lab.tone();
        QVERIFY(first);
        QVERIFY(waitFor([&] { return holdsLoop(rec.bytes(), 0, samplesOf(*first), 1); }));

        QVERIFY(lab.pactl({"suspend-sink", "tonvara_null", "1"}));
        QTest::qWait(500);
        test::sliderOf(lab.form, LeftFreq)->setValue(1500); // a change while suspended
        const auto changed = lab.tone();
        QVERIFY(changed);
        QVERIFY(lab.pactl({"suspend-sink", "tonvara_null", "0"}));
        const std::size_t resumedAt = rec.bytes().size();
        QVERIFY2(waitFor([&] { return holdsLoop(rec.bytes(), resumedAt, samplesOf(*changed), 2); }),
                 "the newest tone loops again after the resume");
        QVERIFY(lab.sound->isConnected());
        QVERIFY(lab.reporter.errors.isEmpty());
        QCOMPARE(rec.nonZeroLowBytes(), 0);
    }
};

QTEST_MAIN(TestSoundFaults)
#include "tst_sound_faults.moc"
