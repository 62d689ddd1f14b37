// SPDX-License-Identifier: MIT
// The start-up timer's single tick and the defaults it applies.

#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>

#include "support/form_access.h"
#include "support/test_support.h"
#include "widgets/float_spin_edit.h"
#include "widgets/track_bar.h"

using namespace tonvara;

namespace {

const QStringList DefaultTexts{"0", "180", "1000", "1000", "63", "63"};
const int DefaultPositions[PairCount] = {0, 180, 1000, 1000, 63, 63};

// A shown window whose start-up timer has not ticked yet.
struct BeforeTick : test::Window {
    BeforeTick()
    {
        test::access(*form).Timer1()->stop();
        if (!show())
            qFatal("window did not become active");
    }

    // Lets the real timer tick.
    bool tick()
    {
        test::access(*form).Timer1()->start();
        return QTest::qWaitFor([this] { return !test::access(*form).Timer1()->isActive(); }, 5000);
    }

    void checkDefaults() const
    {
        const ToneSettings& s = test::access(*form).state().ToneSettings;
        QCOMPARE(s.LPhase, 0.0);
        QCOMPARE(s.RPhase, 180.0);
        QCOMPARE(s.LFreq, 1000.0);
        QCOMPARE(s.RFreq, 1000.0);
        QCOMPARE(s.LAmplitude, 63.0);
        QCOMPARE(s.RAmplitude, 63.0);
        for (int pair = 0; pair < PairCount; ++pair) {
            QCOMPARE(form->fieldText(pair), DefaultTexts[pair]);
            QCOMPARE(form->sliderPosition(pair), DefaultPositions[pair]);
        }
        QCOMPARE(test::access(*form).state().SampleBuffer, [] {
            const auto image = buildToneImage({1000, 1000, 0, 180, 63, 63});
            return std::vector<std::uint8_t>(image->data().begin(), image->data().end());
        }());
    }
};

} // namespace

class TestStartUpDefaults : public QObject {
    Q_OBJECT

private slots:
    // The timer as the window starts it: one tick about 300 ms after creation.
    void oneTickAppliesTheDefaults()
    {
        test::Window w;
        QVERIFY(w.show());
        QCOMPARE(w.form->sliderPosition(RightPhase), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!test::access(*w.form).Timer1()->isActive(), 5000);
        QVERIFY(test::access(*w.form).state().ControlsReady);
        const int refreshes = test::access(*w.form).refreshCount();
        QCOMPARE(refreshes, 1);
        QCOMPARE(w.form->sliderPosition(RightPhase), 180);
        QTest::qWait(800); // more than two further intervals: no second tick
        QCOMPARE(test::access(*w.form).refreshCount(), refreshes);
    }

    void defaultsOverwriteEarlierChanges()
    {
        BeforeTick w;
        test::sliderOf(*w.form, LeftFreq)->setValue(500);
        test::fieldOf(*w.form, RightVolume)->setText("12");
        test::sliderOf(*w.form, RightPhase)->setValue(90);
        QCOMPARE(w.form->value(LeftFreq), 500.0);
        QVERIFY(w.tick());
        w.checkDefaults();
    }

    // The defaults are written with every handler detached: no lock copies them.
    void locksTakeNoPart()
    {
        BeforeTick w;
        w.form->findChild<QCheckBox*>("FrequencyCheckBox")->setChecked(true);
        w.form->findChild<QCheckBox*>("VolumeCheckBox")->setChecked(true);
        const int before = test::access(*w.form).refreshCount();
        QVERIFY(w.tick());
        w.checkDefaults();
        QCOMPARE(test::access(*w.form).refreshCount() - before, 1);
        QVERIFY(w.reporter.errors.isEmpty());
    }

    // A field being typed in shows its default and stays in the typing state.
    void typingFieldKeepsItsFlag()
    {
        BeforeTick w;
        FloatSpinEditEx* field = test::fieldOf(*w.form, LeftFreq);
        field->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(field, "5");
        QCOMPARE(test::access(*w.form).state().TypingFlag[LeftFreq], 1);
        QVERIFY(w.tick());
        w.checkDefaults();
        QCOMPARE(test::access(*w.form).state().TypingFlag[LeftFreq], 1);
        field->findChild<QLineEdit*>()->end(false);
        QTest::keyClicks(field, "7");
        QCOMPARE(field->text(), QString("10007"));
        QCOMPARE(w.form->value(LeftFreq), 1000.0);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(w.form->value(LeftFreq), 10007.0);
    }
};

QTEST_MAIN(TestStartUpDefaults)
#include "tst_start_up_defaults.moc"
