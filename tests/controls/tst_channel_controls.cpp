// SPDX-License-Identifier: MIT
// The handlers of the six field/slider pairs through the real widgets: range tests and
// replacement texts, the typing rule, the locks and their nesting, and errors.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "core/number_text.h"
#include "support/form_access.h"
#include "support/test_support.h"
#include "widgets/float_spin_edit.h"
#include "widgets/track_bar.h"

using namespace tonvara;

Q_DECLARE_METATYPE(tonvara::ToneParameters)

namespace {

struct Controls : test::Window {
    Controls()
    {
        if (!showWithDefaults())
            qFatal("window did not become active");
    }

    QCheckBox* frequencyLock() const { return form->findChild<QCheckBox*>("FrequencyCheckBox"); }
    QCheckBox* volumeLock() const { return form->findChild<QCheckBox*>("VolumeCheckBox"); }
    FloatSpinEditEx* field(int pair) const { return test::fieldOf(*form, pair); }
    TrackBar* slider(int pair) const { return test::sliderOf(*form, pair); }
    const ToneSettings& values() const { return test::access(*form).state().ToneSettings; }
    double value(int pair) const { return values().*(ChannelPairs[std::size_t(pair)].value); }

    void play() { test::pressStart(*form); }

    // Puts the focus in the field and replaces its text by typing, without Enter.
    void type(int pair, const QString& text) { test::typeInto(field(pair), text); }

    void typeAndEnter(int pair, const QString& text)
    {
        type(pair, text);
        QTest::keyClick(field(pair), Qt::Key_Return);
    }

    // Moves the focus to the Start button, leaving whatever field had it.
    void leave() { test::startButton(*form)->setFocus(Qt::TabFocusReason); }

    void showInField(int pair, const QString& text) { test::showInField(*form, pair, text); }

    bool allHandlersAttached() const
    {
        for (int pair = 0; pair < PairCount; ++pair)
            if (!field(pair)->hasOnChange() || !slider(pair)->hasOnChange())
                return false;
        return true;
    }
};

} // namespace

class TestChannelControls : public QObject {
    Q_OBJECT

private slots:
    // A value typed and entered is limited to its pair's range; a replacement text is
    // written with the handler attached, so it runs twice.
    void enteredValues_data()
    {
        QTest::addColumn<int>("pair");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("frequency in range")
            << int(LeftFreq) << "440" << 440.0 << "440.00" << 440 << 1;
        QTest::newRow("frequency above")
            << int(LeftFreq) << "25000" << 20000.0 << "20000.0" << 20000 << 2;
        QTest::newRow("frequency below") << int(LeftFreq) << "0.4" << 1.0 << "1.0" << 1 << 2;
        QTest::newRow("right frequency negative")
            << int(RightFreq) << "-3" << 1.0 << "1.0" << 1 << 2;
        QTest::newRow("frequency overflowing")
            << int(RightFreq) << "1e400" << 20000.0 << "20000.0" << 20000 << 2;
        QTest::newRow("phase above") << int(LeftPhase) << "200" << 180.0 << "180.0" << 180 << 2;
        QTest::newRow("right phase below") << int(RightPhase) << "-5" << 0.0 << "0.0" << 0 << 2;
        QTest::newRow("phase half to even") << int(LeftPhase) << "2.5" << 2.5 << "2.50" << 2 << 1;
        QTest::newRow("volume 127: slider at 126")
            << int(LeftVolume) << "127" << 127.0 << "127.00" << 126 << 1;
        QTest::newRow("volume above 127")
            << int(LeftVolume) << "127.5" << 127.0 << "127.0" << 126 << 2;
        QTest::newRow("right volume below") << int(RightVolume) << "-1" << 0.0 << "0.0" << 0 << 2;
        QTest::newRow("volume 62.5: slider at 62")
            << int(RightVolume) << "62.5" << 62.5 << "62.50" << 62 << 1;
        QTest::newRow("volume 63.5: slider at 64")
            << int(RightVolume) << "63.5" << 63.5 << "63.50" << 64 << 1;
    }

    void enteredValues()
    {
        QFETCH(int, pair);
        QFETCH(QString, typed);
        QFETCH(double, value);
        QFETCH(QString, shown);
        QFETCH(int, position);
        QFETCH(int, refreshes);
        Controls c;
        c.type(pair, typed);
        QCOMPARE(test::access(*c.form).state().TypingFlag[std::size_t(pair)], 1);
        const int before = test::access(*c.form).refreshCount();
        QTest::keyClick(c.field(pair), Qt::Key_Return);
        QCOMPARE(test::access(*c.form).state().TypingFlag[std::size_t(pair)], 0);
        QCOMPARE(c.value(pair), value);
        QCOMPARE(c.field(pair)->text(), shown);
        QCOMPARE(c.slider(pair)->position(), position);
        QCOMPARE(test::access(*c.form).refreshCount() - before, refreshes);
        QVERIFY(c.reporter.errors.isEmpty());

        // Leaving the field rewrites a replacement text in two-decimal form.
        c.leave();
        QCOMPARE(c.field(pair)->text(), QString::fromStdString(fixedTwoDecimals(value)));
        QCOMPARE(c.value(pair), value);
    }

    // Typed digits wait for Enter or leaving; a text already in two-decimal form is not
    // applied by Enter, only by leaving.
    void typingWaits()
    {
        Controls c;
        c.frequencyLock()->setChecked(true);
        const int before = test::access(*c.form).refreshCount();
        c.type(LeftFreq, "440.00");
        QCOMPARE(c.value(LeftFreq), 1000.0);
        QCOMPARE(c.slider(LeftFreq)->position(), 1000);
        QCOMPARE(c.field(RightFreq)->text(), QString("1000"));
        QCOMPARE(test::access(*c.form).refreshCount(), before);

        QTest::keyClick(c.field(LeftFreq), Qt::Key_Return);
        QCOMPARE(test::access(*c.form).state().TypingFlag[LeftFreq], 0);
        QCOMPARE(c.value(LeftFreq), 1000.0);
        QCOMPARE(test::access(*c.form).refreshCount(), before);

        c.leave();
        QCOMPARE(c.value(LeftFreq), 440.0);
        QCOMPARE(c.slider(LeftFreq)->position(), 440);
        QCOMPARE(c.field(RightFreq)->text(), QString("440.00"));
        QCOMPARE(c.value(RightFreq), 440.0);
    }

    // The Up key is a key: its step waits like typing. The wheel involves no key and is
    // applied at once.
    void upKeyWaitsWheelApplies()
    {
        Controls c;
        c.field(LeftFreq)->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(c.field(LeftFreq), Qt::Key_Up);
        QCOMPARE(c.field(LeftFreq)->text(), QString("1001.00"));
        QCOMPARE(c.value(LeftFreq), 1000.0);
        QTest::keyClick(c.field(LeftFreq), Qt::Key_Return);
        QCOMPARE(c.value(LeftFreq), 1000.0);
        QCOMPARE(c.slider(LeftFreq)->position(), 1000);
        c.leave();
        QCOMPARE(c.value(LeftFreq), 1001.0);
        QCOMPARE(c.slider(LeftFreq)->position(), 1001);

        Controls d;
        test::turnWheel(d.field(LeftFreq), 1);
        QCOMPARE(d.field(LeftFreq)->text(), QString("1001.00"));
        QCOMPARE(d.value(LeftFreq), 1001.0);
        QCOMPARE(d.slider(LeftFreq)->position(), 1001);
    }

    // Leaving a field without changing it still applies it and rebuilds the tone; when
    // the leaving rewrites plain digits, that rewrite is applied first. Either way the tone
    // restarts once.
    void leavingUnchangedRebuilds_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("rebuilds");
        QTest::newRow("two decimals already") << "12.00" << 1;
        QTest::newRow("plain digits rewritten") << "12" << 2;
    }

    void leavingUnchangedRebuilds()
    {
        QFETCH(QString, shown);
        QFETCH(int, rebuilds);
        Controls c;
        c.play();
        c.showInField(LeftPhase, shown);
        c.field(LeftPhase)->setFocus(Qt::MouseFocusReason);
        test::endTurn();
        const std::size_t requests = c.sound.played.size();
        const int before = test::access(*c.form).refreshCount();
        c.leave();
        test::endTurn();
        QCOMPARE(c.field(LeftPhase)->text(), QString("12.00"));
        QCOMPARE(c.value(LeftPhase), 12.0);
        QCOMPARE(test::access(*c.form).refreshCount() - before, rebuilds);
        QCOMPARE(c.sound.played.size(), requests + 1);
        QCOMPARE(c.sound.played.back()->bytes,
                 buildToneImage({1000, 1000, 12, 180, 63, 63})->bytes);
    }

    // A slider writes plain digits into its field, with the field's handler detached.
    void sliderWritesItsField()
    {
        Controls c;
        const int before = test::access(*c.form).refreshCount();
        c.slider(LeftVolume)->setValue(100); // as a drag does
        QCOMPARE(c.field(LeftVolume)->text(), QString("100"));
        QCOMPARE(c.value(LeftVolume), 100.0);
        QCOMPARE(test::access(*c.form).refreshCount() - before, 1);
        QVERIFY(c.allHandlersAttached());
    }

    // With the lock on, moving a slider moves the partner first: the first rebuild still
    // sees this channel's previous value, the second the value that stands. The preview
    // follows each rebuild; the sound service gets the final tone alone, once.
    void lockChainFromSlider_data()
    {
        QTest::addColumn<int>("pair");
        QTest::addColumn<int>("position");
        QTest::addColumn<ToneParameters>("first");
        QTest::addColumn<ToneParameters>("second");
        QTest::newRow("frequency")
            << int(LeftFreq) << 500 << ToneParameters{1000, 500, 0, 180, 63, 63}
            << ToneParameters{500, 500, 0, 180, 63, 63};
        QTest::newRow("volume") << int(RightVolume) << 20
                                << ToneParameters{1000, 1000, 0, 180, 20, 63}
                                << ToneParameters{1000, 1000, 0, 180, 20, 20};
    }

    void lockChainFromSlider()
    {
        QFETCH(int, pair);
        QFETCH(int, position);
        QFETCH(ToneParameters, first);
        QFETCH(ToneParameters, second);
        Controls c;
        c.frequencyLock()->setChecked(true);
        c.volumeLock()->setChecked(true);
        c.play();
        test::endTurn();
        const std::size_t requests = c.sound.played.size();
        const int partner = ChannelPairs[std::size_t(pair)].partner;
        // What each rebuild built, as the sound service would have been handed it.
        std::vector<std::vector<std::uint8_t>> built;
        QObject::connect(c.form.get(), &TMainForm::stateChanged, c.form.get(),
                         [&] { built.push_back(test::access(*c.form).state().ToneImage->bytes); });

        c.slider(pair)->setValue(position);
        test::endTurn();

        for (int p : {pair, partner}) {
            QCOMPARE(c.slider(p)->position(), position);
            QCOMPARE(c.field(p)->text(), QString::number(position));
            QCOMPARE(c.value(p), double(position));
        }
        QCOMPARE(built.size(), std::size_t(2));
        QCOMPARE(built[0], buildToneImage(first)->bytes);
        QCOMPARE(built[1], buildToneImage(second)->bytes);
        QCOMPARE(c.sound.played.size(), requests + 1);
        QCOMPARE(c.sound.played.back()->bytes, buildToneImage(second)->bytes);
    }

    // With the lock on, an entered value is copied into the partner field, whose handler
    // runs nested; a replacement adds the nested run of the same handler.
    void lockChainFromField_data()
    {
        QTest::addColumn<int>("pair");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("frequency") << int(RightFreq) << "300"
                                   << "300.00" << 300.0 << 300 << 2;
        QTest::newRow("volume 127") << int(RightVolume) << "127"
                                    << "127.00" << 127.0 << 126 << 2;
        QTest::newRow("replaced frequency") << int(LeftFreq) << "25000"
                                            << "20000.0" << 20000.0 << 20000 << 3;
        QTest::newRow("replaced volume") << int(LeftVolume) << "-2"
                                         << "0.0" << 0.0 << 0 << 3;
    }

    void lockChainFromField()
    {
        QFETCH(int, pair);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(double, value);
        QFETCH(int, position);
        QFETCH(int, refreshes);
        Controls c;
        c.frequencyLock()->setChecked(true);
        c.volumeLock()->setChecked(true);
        c.type(pair, typed);
        const int before = test::access(*c.form).refreshCount();
        QTest::keyClick(c.field(pair), Qt::Key_Return);
        QCOMPARE(test::access(*c.form).refreshCount() - before, refreshes);
        for (int p : {pair, ChannelPairs[std::size_t(pair)].partner}) {
            QCOMPARE(c.field(p)->text(), shown);
            QCOMPARE(c.value(p), value);
            QCOMPARE(c.slider(p)->position(), position);
        }
        QVERIFY(c.allHandlersAttached());
    }

    // A partner in the typing state shows the copied text but applies nothing itself;
    // its value follows only through the rebuild, which reads every field.
    void lockedPartnerWhileTyping()
    {
        Controls c;
        c.frequencyLock()->setChecked(true);
        c.type(RightFreq, "7");
        QCOMPARE(test::access(*c.form).state().TypingFlag[RightFreq], 1);
        c.field(LeftFreq)->setText("440");
        QCOMPARE(c.field(RightFreq)->text(), QString("440"));
        QCOMPARE(c.slider(RightFreq)->position(), 1000);
        QCOMPARE(c.slider(LeftFreq)->position(), 440);
        QCOMPARE(c.value(RightFreq), 440.0);
        QCOMPARE(test::access(*c.form).state().TypingFlag[RightFreq], 1);
    }

    void lockOnChangesNothingByItself()
    {
        Controls c;
        c.slider(LeftVolume)->setValue(10);
        const int before = test::access(*c.form).refreshCount();
        c.volumeLock()->setChecked(true);
        c.frequencyLock()->setChecked(true);
        QCOMPARE(c.value(LeftVolume), 10.0);
        QCOMPARE(c.value(RightVolume), 63.0);
        QCOMPARE(test::access(*c.form).refreshCount(), before);
        // Unlocking leaves both as they are, too.
        c.slider(RightVolume)->setValue(30);
        QCOMPARE(c.value(LeftVolume), 30.0);
        c.volumeLock()->setChecked(false);
        c.slider(RightVolume)->setValue(40);
        QCOMPARE(c.value(LeftVolume), 30.0);
    }

    void phasesNeverFollow()
    {
        Controls c;
        c.frequencyLock()->setChecked(true);
        c.volumeLock()->setChecked(true);
        c.slider(LeftPhase)->setValue(45);
        c.typeAndEnter(RightPhase, "90");
        QCOMPARE(c.value(LeftPhase), 45.0);
        QCOMPARE(c.value(RightPhase), 90.0);
        QCOMPARE(c.slider(LeftPhase)->position(), 45);
        QCOMPARE(c.field(LeftPhase)->text(), QString("45"));
    }

    // Pasted with the mouse into a field not in the typing state, a text that is not a
    // number is reported and changes nothing.
    void pastedNonNumber()
    {
        Controls c;
        c.frequencyLock()->setChecked(true);
        const int before = test::access(*c.form).refreshCount();
        QApplication::clipboard()->setText("12,5");
        auto* editor = c.field(LeftFreq)->findChild<QLineEdit*>();
        editor->selectAll();
        editor->paste();
        QCOMPARE(c.reporter.errors, QStringList{"\"12,5\" is an invalid float"});
        QCOMPARE(c.field(LeftFreq)->text(), QString("12,5"));
        QCOMPARE(c.value(LeftFreq), 1000.0);
        QCOMPARE(c.slider(LeftFreq)->position(), 1000);
        QCOMPARE(c.field(RightFreq)->text(), QString("1000"));
        QCOMPARE(test::access(*c.form).refreshCount(), before);
        QVERIFY(c.allHandlersAttached());
    }

    // An error deep in a chain (the partner's rebuild meets a field that is not a number)
    // ends every run at the write that started it; no handler stays detached.
    void errorInsideNestedRuns()
    {
        Controls c;
        c.frequencyLock()->setChecked(true);
        c.showInField(LeftPhase, "abc");
        c.typeAndEnter(LeftFreq, "25000");
        QCOMPARE(c.reporter.errors, QStringList{"\"abc\" is an invalid float"});
        QVERIFY(c.allHandlersAttached());
        QCOMPARE(c.field(LeftFreq)->text(), QString("20000.0"));
        QCOMPARE(c.field(RightFreq)->text(), QString("20000.0"));
        QCOMPARE(c.value(LeftFreq), 20000.0);
        QCOMPARE(c.value(RightFreq), 20000.0);
        QCOMPARE(c.slider(LeftFreq)->position(), 20000);
        QCOMPARE(c.slider(RightFreq)->position(), 20000);

        // The same from a slider chain: the partner's run ends in its rebuild, and the
        // moved slider's own run ends before it writes its field.
        c.reporter.errors.clear();
        c.slider(RightFreq)->setValue(700);
        QCOMPARE(c.reporter.errors, QStringList{"\"abc\" is an invalid float"});
        QVERIFY(c.allHandlersAttached());
        QCOMPARE(c.slider(LeftFreq)->position(), 700);
        QCOMPARE(c.field(LeftFreq)->text(), QString("700"));
        QCOMPARE(c.value(LeftFreq), 700.0);
        QCOMPARE(c.field(RightFreq)->text(), QString("20000.0"));
        QCOMPARE(c.value(RightFreq), 20000.0);
    }

    // Until the window is shown, the change handlers do nothing.
    void nothingAppliesBeforeTheWindowIsShown()
    {
        test::RecordingReporter reporter;
        test::RecordingSoundService sound;
        TMainForm form(sound);
        test::access(form).Timer1()->stop();
        test::sliderOf(form, LeftFreq)->setValue(500);
        test::fieldOf(form, RightVolume)->setText("12");
        QCOMPARE(form.value(LeftFreq), 0.0);
        QCOMPARE(form.fieldText(LeftFreq), QString("0.00"));
        QCOMPARE(form.sliderPosition(RightVolume), 63);
        QCOMPARE(test::access(form).refreshCount(), 0);
    }

    // Each row of the pair table names the handlers its controls' events run, after the
    // controls and their events, and names controls that the window has.
    void pairTableNamesItsHandlers()
    {
        const Controls c;
        for (const ChannelPair& p : ChannelPairs) {
            const QString field = QString::fromLatin1(p.field.data(), p.field.size());
            const QString slider = QString::fromLatin1(p.slider.data(), p.slider.size());
            const auto name = [](std::string_view n) {
                return QString::fromLatin1(n.data(), n.size());
            };
            QVERIFY(c.form->findChild<FloatSpinEditEx*>(field));
            QVERIFY(c.form->findChild<TrackBar*>(slider));
            QCOMPARE(name(p.handlers.editChange), field + "Change");
            QCOMPARE(name(p.handlers.editExit), field + "Exit");
            QCOMPARE(name(p.handlers.editKeyDown), field + "KeyDown");
            QCOMPARE(name(p.handlers.trackBarChange), slider + "Change");
        }
    }
};

QTEST_MAIN(TestChannelControls)
#include "tst_channel_controls.moc"
