// SPDX-License-Identifier: MIT
// The window driven from scripts over a private session bus, by outside programs as a
// script would: gdbus, busctl, dbus-send and tonvara --remote. Calls, their errors, the
// scripted path against the typed one, the signals, and the program without a bus.

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRegularExpression>
#include <QThread>
#include <memory>

#include "core/play_time.h"
#include "support/form_access.h"
#include "support/session_bus.h"
#include "support/test_support.h"
#include "widgets/float_spin_edit.h"
#include "widgets/image_control.h"
#include "widgets/track_bar.h"
#include "window/remote_control.h"

using namespace tonvara;
using tonvara::test::ClientRun;
using tonvara::test::SessionBus;

Q_DECLARE_METATYPE(tonvara::ToneParameters)

namespace {

QString programPath()
{
    return qEnvironmentVariable("TONVARA_BUILD_DIR") + QStringLiteral("/tonvara");
}

int pairOf(const QString& property)
{
    const QStringList names{"LeftPhase",      "RightPhase", "LeftFrequency",
                            "RightFrequency", "LeftVolume", "RightVolume"};
    return int(names.indexOf(property));
}

// A shown window with its defaults, driven over its own private bus.
struct Scripted : test::Window {
    SessionBus bus;
    QDBusConnection connection;
    RemoteControl remote{*form};

    Scripted()
        : connection(QDBusConnection::connectToBus(bus.address(),
                                                   QStringLiteral("tonvara-test-%1").arg(++count)))
    {
        if (!showWithDefaults() || !remote.registerOn(connection))
            qFatal("window not shown or not on the bus");
    }
    ~Scripted() { QDBusConnection::disconnectFromBus(connection.name()); }

    ClientRun remoteCommand(const QStringList& words) const
    {
        return bus.run(programPath(), QStringList{QStringLiteral("--remote")} + words);
    }

    // What the fields and sliders show and the values the tone is built from, for
    // comparing two windows.
    QStringList shown() const
    {
        QStringList all;
        for (int pair = 0; pair < PairCount; ++pair)
            all << form->fieldText(pair) << QString::number(form->sliderPosition(pair))
                << QString::number(form->value(pair), 'g', 17);
        return all;
    }

    // What the waveform preview shows.
    QImage preview() const { return form->findChild<ImageControl*>("FImage")->surface(); }

    static inline int count = 0;
};

// Starts the program's window on `bus`, offscreen and without a sound server.
bool startProgram(const SessionBus& bus, QProcess& program)
{
    QProcessEnvironment env = bus.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/native"));
    program.setProcessEnvironment(env);
    program.start(programPath(), {});
    return program.waitForStarted();
}

// Waits until a window holds the name, as a script does.
bool waitForName(const SessionBus& bus)
{
    return bus.run(QStringLiteral("gdbus"), {QStringLiteral("wait"), QStringLiteral("--session"),
                                             QStringLiteral("--timeout"), QStringLiteral("30"),
                                             QStringLiteral("org.example.Tonvara")})
               .exitCode == 0;
}

// The one value in a gdbus reply such as "(20000.0,)".
double replyValue(const ClientRun& run)
{
    const auto match = QRegularExpression(QStringLiteral("^\\((.*),\\)\\s*$")).match(run.out);
    return match.hasMatch() ? match.captured(1).toDouble() : qQNaN();
}

} // namespace

class TestRemoteControl : public QObject {
    Q_OBJECT

private slots:
    // SetValue applies a value as typing it and leaving the field would, and answers with
    // the value applied; a refusal is a D-Bus error with the program's own text that
    // changes nothing and opens no box.
    void setValue_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value"); // in GVariant text
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("error");
        QTest::newRow("in range") << "LeftFrequency"
                                  << "440.0"
                                  << "440.00" << 440 << "";
        QTest::newRow("above: replaced") << "LeftFrequency"
                                         << "25000.0"
                                         << "20000.0" << 20000 << "";
        QTest::newRow("below: replaced") << "RightPhase"
                                         << "-5.0"
                                         << "0.0" << 0 << "";
        // Enter alone applies nothing to a text already in the field's own form.
        QTest::newRow("two decimals already") << "LeftFrequency"
                                              << "983.75"
                                              << "983.75" << 984 << "";
        QTest::newRow("fraction, rounded to the field's two decimals") << "LeftPhase"
                                                                       << "12.345"
                                                                       << "12.35" << 12 << "";
        QTest::newRow("half volume step, slider to even") << "LeftVolume"
                                                          << "62.5"
                                                          << "62.50" << 62 << "";
        QTest::newRow("127: the slider stops at 126") << "RightVolume"
                                                      << "127.0"
                                                      << "127.00" << 126 << "";
        QTest::newRow("infinity: the limit") << "LeftFrequency"
                                             << "inf"
                                             << "20000.0" << 20000 << "";
        QTest::newRow("minus infinity: the limit") << "RightFrequency"
                                                   << "-inf"
                                                   << "1.0" << 1 << "";
        QTest::newRow("NaN") << "LeftVolume"
                             << "nan"
                             << "63" << 63
                             << "org.example.Tonvara1.Error.InvalidNumber: \"nan\" is an "
                                "invalid float";
        QTest::newRow("unknown field")
            << "Frequency"
            << "440.0"
            << "" << 0 << "org.example.Tonvara1.Error.UnknownField: \"Frequency\" is not a field";
    }

    void setValue()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QFETCH(int, position);
        QFETCH(QString, error);
        Scripted s;
        const QStringList before = s.shown();
        const ClientRun run = s.bus.call(QStringLiteral("SetValue"), {field, value});
        QVERIFY(s.reporter.messages.isEmpty() && s.reporter.errors.isEmpty());
        if (!error.isEmpty()) {
            QVERIFY(run.exitCode != 0);
            QVERIFY2(run.err.contains(error), qPrintable(run.err));
            QCOMPARE(s.shown(), before);
            return;
        }
        QCOMPARE(run.exitCode, 0);
        const int pair = pairOf(field);
        QCOMPARE(s.form->fieldText(pair), shown);
        QCOMPARE(s.form->sliderPosition(pair), position);
        QCOMPARE(replyValue(run), shown.toDouble());
        // Applied: the value the tone is built from.
        QCOMPARE(s.form->value(pair), shown.toDouble());
    }

    // A field name of any length is named shortly in the error, as a box would show it.
    void unknownFieldIsNamedShortly()
    {
        Scripted s;
        const QString name = QString(100'000, QLatin1Char('x')) + QStringLiteral("END");
        const ClientRun run = s.bus.call(QStringLiteral("SetValue"), {name, "1.0"});
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains("is not a field"), qPrintable(run.err.left(300)));
        QVERIFY2(run.err.size() < 500, qPrintable(QString::number(run.err.size())));
        QVERIFY(run.err.contains(QStringLiteral("xxx \u2026 x")));
        QVERIFY(run.err.contains(QStringLiteral("xEND")));
    }

    // What the hands would meet in a box elsewhere in the window is the call's error, and
    // the call changes nothing: a frequency being typed that is refused, a text that is
    // not a number.
    void refusalsFromOtherFields_data()
    {
        QTest::addColumn<int>("otherPair");
        QTest::addColumn<QString>("otherText");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused frequency being typed")
            << int(RightFreq) << "30000"
            << "org.example.Tonvara1.Error.Refused: Right channel sample rate of 44100 is too "
               "Low to play a tone of 30000Hz";
        QTest::newRow("a text that is not a number")
            << int(RightPhase) << "12,5"
            << "org.example.Tonvara1.Error.InvalidNumber: \"12,5\" is an invalid float";
    }

    void refusalsFromOtherFields()
    {
        QFETCH(int, otherPair);
        QFETCH(QString, otherText);
        QFETCH(QString, error);
        Scripted s;
        test::showInField(*s.form, otherPair, otherText);
        const QStringList before = s.shown();
        const auto played = s.sound.played.size();
        for (const auto& call :
             {QStringList{"SetValue", "LeftVolume", "100.0"}, QStringList{"Start"}}) {
            const ClientRun run = s.bus.call(call[0], call.mid(1));
            QVERIFY(run.exitCode != 0);
            QVERIFY2(run.err.contains(error), qPrintable(run.err));
        }
        QCOMPARE(s.shown(), before);
        QCOMPARE(s.sound.played.size(), played);
        QVERIFY(!s.form->isPlaying());
        QVERIFY(s.reporter.messages.isEmpty() && s.reporter.errors.isEmpty());
    }

    // A fault of the program itself while a call runs (here the sound service fails to
    // take the tone) is answered as an internal error with what failed, not as a refusal of
    // the call; no box opens, and the reporter the call swapped in is gone again after it.
    void internalErrorIsNotARefusal_data()
    {
        QTest::addColumn<bool>("throughTheClient");
        QTest::newRow("gdbus") << false;
        QTest::newRow("tonvara --remote") << true;
    }

    void internalErrorIsNotARefusal()
    {
        QFETCH(bool, throughTheClient);
        Scripted s;
        s.sound.playFailure = "no memory for the tone";
        const ClientRun run =
            throughTheClient ? s.remoteCommand({"start"}) : s.bus.call(QStringLiteral("Start"));
        if (throughTheClient) {
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.err, QString("no memory for the tone\n"));
        } else {
            QVERIFY(run.exitCode != 0);
            QVERIFY2(
                run.err.contains("org.example.Tonvara1.Error.Internal: no memory for the tone"),
                qPrintable(run.err));
        }
        QVERIFY(s.reporter.messages.isEmpty() && s.reporter.errors.isEmpty());
        QCOMPARE(&errorReporter(), static_cast<ErrorReporter*>(&s.reporter));
    }

    // A scripted SetValue and the same value typed, then Tab to the next control, leave
    // two windows alike: field texts, slider positions, values, lock copies and the tone
    // handed to the sound service, byte for byte.
    void scriptedEqualsTyped_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("locked");
        QTest::newRow("frequency") << "LeftFrequency"
                                   << "440" << false;
        QTest::newRow("frequency, locked") << "RightFrequency"
                                           << "300" << true;
        QTest::newRow("replaced, locked") << "LeftFrequency"
                                          << "25000" << true;
        QTest::newRow("volume, locked") << "RightVolume"
                                        << "127" << true;
        QTest::newRow("fraction") << "LeftPhase"
                                  << "33.3333" << false;
        QTest::newRow("exponent") << "RightPhase"
                                  << "1.5e2" << false;
        QTest::newRow("two decimals, locked") << "LeftFrequency"
                                              << "983.75" << true;
    }

    void scriptedEqualsTyped()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(bool, locked);
        const int pair = pairOf(field);
        Scripted byHand;
        Scripted byScript;
        for (Scripted* s : {&byHand, &byScript}) {
            s->form->findChild<QCheckBox*>("FrequencyCheckBox")->setChecked(locked);
            s->form->findChild<QCheckBox*>("VolumeCheckBox")->setChecked(locked);
            test::pressStart(*s->form);
        }
        byHand.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(byHand.form.get()));
        // Counted from here: on a loaded machine the start-up tick may also have come by
        // itself in one window before the test ran it.
        const int handBefore = test::access(*byHand.form).refreshCount();
        const int scriptBefore = test::access(*byScript.form).refreshCount();
        test::typeInto(test::fieldOf(*byHand.form, pair), typed);
        QTest::keyClick(test::fieldOf(*byHand.form, pair), Qt::Key_Tab);
        QVERIFY(!test::fieldOf(*byHand.form, pair)->hasFocus());
        const ClientRun run = byScript.bus.call(
            QStringLiteral("SetValue"), {field, QString::number(typed.toDouble(), 'g', 17)});
        QCOMPARE(run.exitCode, 0);

        QCOMPARE(byScript.shown(), byHand.shown());
        QCOMPARE(byScript.preview(), byHand.preview());
        QCOMPARE(test::access(*byScript.form).refreshCount() - scriptBefore,
                 test::access(*byHand.form).refreshCount() - handBefore);
        QCOMPARE(byScript.sound.played.size(), byHand.sound.played.size());
        QCOMPARE(byScript.sound.played.back()->bytes, byHand.sound.played.back()->bytes);
    }

    // A call whose handlers rebuild the tone several times (a value replaced by its limit
    // runs the field's handler again; a lock copies into the partner, whose handler runs
    // too) hands the sound service one image, the final one.
    void oneCallOneHandOver_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<ToneParameters>("final");
        QTest::newRow("volume 300 limited to 127")
            << "LeftVolume"
            << "300.0" << false << ToneParameters{1000, 1000, 0, 180, 127, 63};
        QTest::newRow("frequency 25000 limited to 20000")
            << "RightFrequency"
            << "25000.0" << false << ToneParameters{1000, 20000, 0, 180, 63, 63};
        QTest::newRow("locked frequencies")
            << "RightFrequency"
            << "300.0" << true << ToneParameters{300, 300, 0, 180, 63, 63};
        QTest::newRow("locked volumes, 300 limited to 127")
            << "LeftVolume"
            << "300.0" << true << ToneParameters{1000, 1000, 0, 180, 127, 127};
    }

    void oneCallOneHandOver()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, locked);
        QFETCH(ToneParameters, final);
        Scripted s;
        s.form->setFrequencyLock(locked);
        s.form->setVolumeLock(locked);
        QCOMPARE(s.bus.call(QStringLiteral("Start")).exitCode, 0);
        const std::size_t played = s.sound.played.size();
        const int before = test::access(*s.form).refreshCount();

        QCOMPARE(s.bus.call(QStringLiteral("SetValue"), {field, value}).exitCode, 0);

        QVERIFY(test::access(*s.form).refreshCount() - before >= 2);
        QCOMPARE(s.sound.played.size(), played + 1);
        QCOMPARE(s.sound.played.back()->bytes, buildToneImage(final)->bytes);
        QCOMPARE(s.sound.played.back(), test::access(*s.form).state().ToneImage);
        QCOMPARE(s.sound.stops, 0);
    }

    // A script that sends its calls without waiting for the answers: each call is answered
    // with the value it applied, the window ends with the last one and plays its tone, the
    // tones between are not each built and handed over, and a read from another client is
    // answered at once rather than behind the calls still waiting. (gdbus waits for each
    // answer, so the burst comes from this process's own connection to the bus.)
    void burstOfCallsWithoutWaiting()
    {
        Scripted s;
        QCOMPARE(s.bus.call(QStringLiteral("Start")).exitCode, 0);
        const std::size_t played = s.sound.played.size();
        QDBusConnection client =
            QDBusConnection::connectToBus(s.bus.address(), QStringLiteral("burst"));
        QVERIFY(client.isConnected());
        constexpr int Calls = 3000;
        // Every 50th beyond the frequency limit, answered with the limit.
        const auto sent = [](int i) { return i % 50 == 25 ? 30000.0 : 100.0 + i; };
        const auto applied = [&](int i) { return std::min(sent(i), 20000.0); };
        std::vector<double> answers(Calls, qQNaN());
        int answered = 0;
        QObject receiver;
        for (int i = 0; i < Calls; ++i) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.example.Tonvara"), QStringLiteral("/org/example/Tonvara"),
                QStringLiteral("org.example.Tonvara1"), QStringLiteral("SetValue"));
            call << QStringLiteral("LeftFrequency") << sent(i);
            auto* watcher = new QDBusPendingCallWatcher(client.asyncCall(call, 300'000), &receiver);
            connect(watcher, &QDBusPendingCallWatcher::finished, &receiver,
                    [&, i](QDBusPendingCallWatcher* w) {
                        const QDBusPendingReply<double> reply = *w;
                        answers[std::size_t(i)] = reply.isError() ? -1 : reply.value();
                        ++answered;
                        w->deleteLater();
                    });
        }
        QProcess get;
        get.setProcessEnvironment(s.bus.environment());
        get.start(QStringLiteral("gdbus"),
                  {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                   QStringLiteral("org.example.Tonvara"), QStringLiteral("--object-path"),
                   QStringLiteral("/org/example/Tonvara"), QStringLiteral("--method"),
                   QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                   QStringLiteral("org.example.Tonvara1"), QStringLiteral("LeftFrequency")});
        QVERIFY(get.waitForStarted());
        // The window's thread handles nothing meanwhile: the calls, and then the read, arrive
        // and wait.
        QThread::msleep(500);
        QVERIFY(QTest::qWaitFor([&] { return get.state() == QProcess::NotRunning; }, 60'000));
        const int answeredAtTheRead = answered;
        const QString read = QString::fromUtf8(get.readAllStandardOutput());
        QVERIFY(QTest::qWaitFor([&] { return answered == Calls; }, 120'000));

        QVERIFY2(read.startsWith(QStringLiteral("(<")), qPrintable(read));
        QVERIFY2(!read.contains(QString::number(applied(Calls - 1), 'f', 1)), qPrintable(read));
        QVERIFY2(answeredAtTheRead < Calls / 2, qPrintable(QString::number(answeredAtTheRead)));
        for (int i = 0; i < Calls; ++i)
            QCOMPARE(answers[std::size_t(i)], applied(i));
        QCOMPARE(s.form->value(LeftFreq), applied(Calls - 1));
        QCOMPARE(s.form->fieldText(LeftFreq), QString::number(applied(Calls - 1), 'f', 2));
        const ToneParameters last{applied(Calls - 1), 1000, 0, 180, 63, 63};
        QCOMPARE(s.sound.played.back()->bytes, buildToneImage(last)->bytes);
        QCOMPARE(s.sound.played.back(), test::access(*s.form).state().ToneImage);
        // The preview drawn as the last call was handled is that of the tone built since.
        const QImage shown = s.preview();
        test::access(*s.form).DrawWaveform();
        QCOMPARE(s.preview(), shown);
        QVERIFY2(s.sound.played.size() - played <= std::size_t(Calls / 2),
                 qPrintable(QString::number(s.sound.played.size() - played)));
        QVERIFY(s.reporter.messages.isEmpty() && s.reporter.errors.isEmpty());
        QDBusConnection::disconnectFromBus(QStringLiteral("burst"));
    }

    // The other calls, through gdbus, busctl and tonvara --remote.
    void otherCalls()
    {
        Scripted s;
        QCOMPARE(s.bus.call(QStringLiteral("Start")).exitCode, 0);
        QVERIFY(s.form->isPlaying());
        QCOMPARE(test::startButton(*s.form)->text(), QString("Stop"));
        QCOMPARE(s.sound.played.size(), std::size_t(1));
        QCOMPARE(s.bus.call(QStringLiteral("Start")).exitCode, 0); // playing already
        QCOMPARE(s.sound.played.size(), std::size_t(1));

        // busctl writes a lock; the next change follows it.
        const ClientRun lock = s.bus.run(
            QStringLiteral("busctl"),
            {QStringLiteral("--user"), QStringLiteral("set-property"),
             QStringLiteral("org.example.Tonvara"), QStringLiteral("/org/example/Tonvara"),
             QStringLiteral("org.example.Tonvara1"), QStringLiteral("FrequencyLock"),
             QStringLiteral("b"), QStringLiteral("true")});
        QCOMPARE(lock.exitCode, 0);
        QVERIFY(s.form->findChild<QCheckBox*>("FrequencyCheckBox")->isChecked());
        const ClientRun set = s.remoteCommand({"set", "RightFrequency", "300"});
        QCOMPARE(set.exitCode, 0);
        QCOMPARE(set.out, QString("300\n"));
        QCOMPARE(s.form->fieldText(LeftFreq), QString("300.00"));

        const ClientRun row1 = s.bus.run(
            QStringLiteral("busctl"),
            {QStringLiteral("--user"), QStringLiteral("call"),
             QStringLiteral("org.example.Tonvara"), QStringLiteral("/org/example/Tonvara"),
             QStringLiteral("org.example.Tonvara1"), QStringLiteral("Capture")});
        QCOMPARE(row1.out.trimmed(), QString("i 1"));
        QCOMPARE(s.remoteCommand({"capture"}).out, QString("2\n"));
        const ClientRun table = s.remoteCommand({"table"});
        QCOMPARE(table.out, QString("1\t300.00\t63\t0\t300.00\t63\t180\r\n"
                                    "2\t300.00\t63\t0\t300.00\t63\t180\r\n"));
        s.sound.reportedOutput = SoundService::Output{48000, 1024};
        s.sound.reportedLevel = SoundService::StreamLevel{0.5, true};
        const ClientRun get = s.remoteCommand({"get"});
        QCOMPARE(
            get.out,
            QString("LeftFrequency=300\nRightFrequency=300\nLeftPhase=0\n"
                    "RightPhase=180\nLeftVolume=63\nRightVolume=63\nPlaying=true\n"
                    "VolumeLock=false\nFrequencyLock=true\nOutputRate=48000\n"
                    "OutputPeriod=1024\nOutputLead=50000\nStreamVolume=0.5\nStreamMuted=true\n"));
        QCOMPARE(s.remoteCommand({"clear"}).exitCode, 0);
        QCOMPARE(s.remoteCommand({"table"}).out, QString());
        QCOMPARE(s.remoteCommand({"stop"}).exitCode, 0);
        QVERIFY(!s.form->isPlaying());
        QCOMPARE(s.sound.stops, 1);
        QCOMPARE(s.remoteCommand({"get", "Playing"}).out, QString("false\n"));
    }

    // tonvara --remote: its refusals and mistakes, each with a message and a status.
    void remoteCommandErrors_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("text where a number belongs")
            << QStringList{"set", "LeftFrequency", "abc"} << 1 << "\"abc\" is an invalid float";
        QTest::newRow("unknown field")
            << QStringList{"set", "Loudness", "3"} << 1 << "\"Loudness\" is not a field";
        QTest::newRow("unknown property") << QStringList{"get", "Loudness"} << 1 << "Loudness";
        QTest::newRow("unknown command") << QStringList{"play"} << 64 << "'play'";
        QTest::newRow("missing value") << QStringList{"set", "LeftFrequency"} << 64 << "'set'";
    }

    void remoteCommandErrors()
    {
        QFETCH(QStringList, words);
        QFETCH(int, status);
        QFETCH(QString, message);
        Scripted s;
        const QStringList before = s.shown();
        const ClientRun run = s.remoteCommand(words);
        QCOMPARE(run.exitCode, status);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(run.out, QString());
        QCOMPARE(s.shown(), before);
    }

    // Properties.Set takes a lock's new state only as a boolean: any other type is refused
    // with the bus's invalid-arguments error, not converted, and changes nothing. Writing a
    // read-only or an unknown property, or one of another interface, gets the bus's own
    // errors.
    void propertySet_data()
    {
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("value"); // in GVariant text
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("frequencyLock");
        QTest::addColumn<bool>("volumeLock");
        const QString own = QStringLiteral("org.example.Tonvara1");
        const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
        for (const QString& lock :
             {QStringLiteral("FrequencyLock"), QStringLiteral("VolumeLock")}) {
            const auto row = [&](const char* what) -> QTestData& {
                return QTest::addRow("%s, %s", qPrintable(lock), what);
            };
            // Each of these would read as true if converted.
            row("string") << own << lock << "<'no'>" << invalid << false << false;
            row("int32") << own << lock << "<int32 7>" << invalid << false << false;
            row("double") << own << lock << "<1.0>" << invalid << false << false;
            row("boolean in a variant") << own << lock << "<<true>>" << invalid << false << false;
            row("boolean") << own << lock << "<true>" << QString() << (lock == "FrequencyLock")
                           << (lock == "VolumeLock");
        }
        QTest::newRow("read-only")
            << own << "LeftFrequency"
            << "<440.0>"
            << "org.freedesktop.DBus.Error.PropertyReadOnly" << false << false;
        QTest::newRow("unknown property")
            << own << "Loudness"
            << "<true>"
            << "org.freedesktop.DBus.Error.UnknownProperty" << false << false;
        QTest::newRow("another interface")
            << "org.example.Other"
            << "FrequencyLock"
            << "<true>"
            << "org.freedesktop.DBus.Error.UnknownInterface" << false << false;
    }

    void propertySet()
    {
        QFETCH(QString, interface);
        QFETCH(QString, property);
        QFETCH(QString, value);
        QFETCH(QString, error);
        QFETCH(bool, frequencyLock);
        QFETCH(bool, volumeLock);
        Scripted s;
        QVERIFY(!s.form->frequencyLock() && !s.form->volumeLock());
        const QStringList before = s.shown();
        const ClientRun run = s.bus.run(
            QStringLiteral("gdbus"),
            {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
             QStringLiteral("org.example.Tonvara"), QStringLiteral("--object-path"),
             QStringLiteral("/org/example/Tonvara"), QStringLiteral("--method"),
             QStringLiteral("org.freedesktop.DBus.Properties.Set"), interface, property, value});
        if (error.isEmpty()) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        } else {
            QVERIFY(run.exitCode != 0);
            QVERIFY2(run.err.contains(error), qPrintable(run.err));
        }
        QCOMPARE(s.form->frequencyLock(), frequencyLock);
        QCOMPARE(s.form->volumeLock(), volumeLock);
        QCOMPARE(s.form->findChild<QCheckBox*>("FrequencyCheckBox")->isChecked(), frequencyLock);
        QCOMPARE(s.form->findChild<QCheckBox*>("VolumeCheckBox")->isChecked(), volumeLock);
        QCOMPARE(s.shown(), before);
        QVERIFY(s.reporter.messages.isEmpty() && s.reporter.errors.isEmpty());
    }

    // A call whose arguments are not exactly of its signature never reaches the window:
    // the bus's invalid-arguments error answers it.
    void wrongSignatureIsRefused_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QStringList>("arguments"); // in dbus-send's form
        QTest::newRow("SetValue, text for the value")
            << "org.example.Tonvara1.SetValue" << QStringList{"string:LeftFrequency", "string:abc"};
        QTest::newRow("SetValue, int32 for the value")
            << "org.example.Tonvara1.SetValue" << QStringList{"string:LeftFrequency", "int32:440"};
        QTest::newRow("SetValue, no value")
            << "org.example.Tonvara1.SetValue" << QStringList{"string:LeftFrequency"};
        QTest::newRow("SetValue, one argument too many")
            << "org.example.Tonvara1.SetValue"
            << QStringList{"string:LeftFrequency", "double:440", "double:1"};
        QTest::newRow("Start with an argument")
            << "org.example.Tonvara1.Start" << QStringList{"int32:1"};
        QTest::newRow("Capture with an argument")
            << "org.example.Tonvara1.Capture" << QStringList{"string:x"};
        QTest::newRow("Properties.Get without the name")
            << "org.freedesktop.DBus.Properties.Get" << QStringList{"string:org.example.Tonvara1"};
    }

    void wrongSignatureIsRefused()
    {
        QFETCH(QString, member);
        QFETCH(QStringList, arguments);
        Scripted s;
        const QStringList before = s.shown();
        const ClientRun run =
            s.bus.run(QStringLiteral("dbus-send"),
                      QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                  QStringLiteral("--dest=org.example.Tonvara"),
                                  QStringLiteral("/org/example/Tonvara"), member} +
                          arguments);
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains("org.freedesktop.DBus.Error.InvalidArgs"), qPrintable(run.err));
        QCOMPARE(s.shown(), before);
        QCOMPARE(s.form->fieldText(LeftFreq), QString("1000"));
        QVERIFY(!s.form->isPlaying());
        QVERIFY(s.sound.played.empty());
        QCOMPARE(s.form->tableText(), QString());
    }

    // PropertiesChanged goes out for every change, whoever made it: here the hands, then
    // a script, then a lock and the table.
    void propertiesChangedForEveryChange()
    {
        Scripted s;
        QProcess monitor;
        QVERIFY(s.bus.monitor(monitor));

        test::typeInto(test::fieldOf(*s.form, LeftFreq), "440");
        QTest::keyClick(test::fieldOf(*s.form, LeftFreq), Qt::Key_Return);
        QCOMPARE(s.bus.call(QStringLiteral("SetValue"), {"RightVolume", "100.0"}).exitCode, 0);
        s.form->findChild<QCheckBox*>("VolumeCheckBox")->setChecked(true);
        QCOMPARE(s.bus.call(QStringLiteral("Capture")).exitCode, 0);

        QString seen;
        QVERIFY(QTest::qWaitFor(
            [&] {
                seen += QString::fromUtf8(monitor.readAllStandardOutput());
                return seen.contains("TableText");
            },
            30'000));
        monitor.kill();
        monitor.waitForFinished();
        QVERIFY2(seen.contains("'LeftFrequency': <440.0>"), qPrintable(seen));
        QVERIFY(seen.contains("'RightVolume': <100.0>"));
        QVERIFY(seen.contains("'VolumeLock': <true>"));
        QVERIFY(seen.contains("'TableText': <'1\\t440.00\\t63\\t0\\t1000\\t100.00\\t180\\r\\n'>"));
        // Only what changed: the left frequency's change says nothing of the volumes.
        const QString first = seen.section(QStringLiteral("PropertiesChanged"), 1, 1);
        QVERIFY2(!first.contains("Volume"), qPrintable(first));
    }

    // Calls for a time, through the bus: checked and answered at once (the value that will
    // be applied, or the error), made at their time; what the service hears goes out as
    // Heard with the values by name, and ToneHeard for an onset.
    void scheduledCalls()
    {
        Scripted s;
        s.form->setFrequencyLock(true);
        QProcess monitor;
        QVERIFY(s.bus.monitor(monitor));
        const auto at = [](int ms) {
            return QString::number(monotonicUsec() + std::int64_t(ms) * 1000);
        };

        const ClientRun late =
            s.bus.call(QStringLiteral("SetValueAt"), {"LeftFrequency", "300.0", at(0)});
        QVERIFY(late.exitCode != 0);
        QVERIFY2(late.err.contains("org.example.Tonvara1.Error.TooLate: Too late by "),
                 qPrintable(late.err));
        QVERIFY2(late.err.contains("the earliest time the sound output can meet now is "),
                 qPrintable(late.err));
        const ClientRun unknown =
            s.bus.call(QStringLiteral("SetValueAt"), {"Frequency", "300.0", at(5000)});
        QVERIFY2(unknown.err.contains("org.example.Tonvara1.Error.UnknownField"),
                 qPrintable(unknown.err));
        QCOMPARE(s.form->scheduledCount(), std::size_t(0));

        const QString onset = at(3000);
        QCOMPARE(s.bus.call(QStringLiteral("StartAt"), {onset}).exitCode, 0);
        const ClientRun set =
            s.bus.call(QStringLiteral("SetValueAt"), {"LeftFrequency", "25000.0", onset});
        QCOMPARE(set.exitCode, 0);
        QCOMPARE(replyValue(set), 20000.0);
        QCOMPARE(s.form->scheduledCount(), std::size_t(1)); // one time, one group
        QCOMPARE(s.form->value(LeftFreq), 1000.0);
        QCOMPARE(s.bus.call(QStringLiteral("StopAt"), {at(3300)}).exitCode, 0);
        QCOMPARE(s.form->scheduledCount(), std::size_t(2));
        QCOMPARE(s.remoteCommand({"get", "OutputLead"}).out, QString("50000\n"));

        // The service hears the tone of the first group, then its stop.
        QTRY_COMPARE(s.sound.cues.size(), std::size_t(2));
        s.sound.hear(s.sound.cues[0].tag, 7'000'001, true);
        s.sound.hear(s.sound.cues[1].tag, 7'300'001, false);
        QCOMPARE(s.bus.call(QStringLiteral("CancelScheduled")).exitCode, 0);
        QCOMPARE(s.form->scheduledCount(), std::size_t(0));

        QString seen;
        QVERIFY(QTest::qWaitFor(
            [&] {
                seen += QString::fromUtf8(monitor.readAllStandardOutput());
                return seen.contains("7300001");
            },
            30'000));
        monitor.kill();
        monitor.waitForFinished();
        QVERIFY2(seen.contains("org.example.Tonvara1.Heard (uint64 7000001, true, {"),
                 qPrintable(seen));
        QVERIFY2(seen.contains("'LeftFrequency': 20000.0, 'LeftPhase': 0.0, "
                               "'LeftVolume': 63.0, 'RightFrequency': 20000.0"),
                 qPrintable(seen));
        QVERIFY2(seen.contains("org.example.Tonvara1.ToneHeard (uint64 7000001,)"),
                 qPrintable(seen));
        QVERIFY2(seen.contains("org.example.Tonvara1.Heard (uint64 7300001, false, @a{sd} {})"),
                 qPrintable(seen));
        QVERIFY2(!seen.contains("ToneHeard (uint64 7300001"), qPrintable(seen));
        // Cancelled before their time: nothing changed in the window.
        QCOMPARE(s.form->value(LeftFreq), 1000.0);
        QVERIFY(!s.form->isPlaying());
    }

    // The stream's level in the server's mixer, read and announced: PropertiesChanged tells
    // of each change the sound service reports (from its own thread), with only what
    // changed; while there is no stream the volume reads -1 and muted false.
    void streamLevelIsAnnounced()
    {
        Scripted s;
        const auto get = [&](const char* name) {
            return s.remoteCommand({"get", QString::fromLatin1(name)}).out;
        };
        QCOMPARE(get("StreamVolume"), QString("-1\n"));
        QCOMPARE(get("StreamMuted"), QString("false\n"));

        QProcess monitor;
        QVERIFY(s.bus.monitor(monitor));
        QString seen;
        const auto announced = [&](const QString& what) {
            return QTest::qWaitFor(
                [&] {
                    seen += QString::fromUtf8(monitor.readAllStandardOutput());
                    return seen.contains(what);
                },
                30'000);
        };

        using Level = SoundService::StreamLevel;
        s.sound.changeStreamLevel(Level{0.25, false});
        QVERIFY2(announced("'StreamVolume': <0.25>"), qPrintable(seen));
        QVERIFY2(!seen.contains("StreamMuted"), qPrintable(seen));
        QCOMPARE(get("StreamVolume"), QString("0.25\n"));

        seen.clear();
        s.sound.changeStreamLevel(Level{0.25, true});
        QVERIFY2(announced("'StreamMuted': <true>"), qPrintable(seen));
        QVERIFY2(!seen.contains("StreamVolume"), qPrintable(seen));

        seen.clear();
        s.sound.changeStreamLevel(std::nullopt); // the stream went
        QVERIFY2(announced("'StreamMuted': <false>"), qPrintable(seen));
        QVERIFY2(seen.contains("'StreamVolume': <-1.0>"), qPrintable(seen));
        monitor.kill();
        monitor.waitForFinished();
        QCOMPARE(get("StreamVolume"), QString("-1\n"));
    }

    // Windows queue for the name: the first one ready holds it, and when it is closed the
    // next one takes it over at once.
    void nextWindowTakesTheNameOver()
    {
        SessionBus bus;
        QProcess first;
        QProcess second;
        QVERIFY(startProgram(bus, first));
        QVERIFY(waitForName(bus));
        QVERIFY(startProgram(bus, second));
        const auto queued = [&] {
            return bus
                .run(QStringLiteral("gdbus"),
                     {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                      QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                      QStringLiteral("org.freedesktop.DBus.ListQueuedOwners"),
                      QStringLiteral("org.example.Tonvara")})
                .out.count(QLatin1Char(':'));
        };
        QVERIFY(QTest::qWaitFor([&] { return queued() == 2; }, 30'000));
        const auto remote = [&](const QStringList& words) {
            return bus.run(programPath(), QStringList{QStringLiteral("--remote")} + words).out;
        };
        QCOMPARE(remote({"set", "LeftVolume", "10"}), QString("10\n"));

        first.terminate();
        QVERIFY(first.waitForFinished(30'000));
        // The second window's own value answers now.
        QVERIFY(QTest::qWaitFor([&] { return remote({"get", "LeftVolume"}) == "63\n"; }, 10'000));
        QCOMPARE(remote({"set", "LeftVolume", "20"}), QString("20\n"));
        second.terminate();
        QVERIFY(second.waitForFinished(30'000));
    }

    // The real program takes the name only once its start-up defaults are in: a script
    // that sets a value as soon as the name appears keeps it.
    void valueSetAtOnceStays()
    {
        SessionBus bus;
        QProcess program;
        QVERIFY(startProgram(bus, program));
        QVERIFY(waitForName(bus));
        const ClientRun set =
            bus.run(programPath(), {QStringLiteral("--remote"), QStringLiteral("set"),
                                    QStringLiteral("LeftFrequency"), QStringLiteral("440")});
        QCOMPARE(set.out, QString("440\n"));
        QTest::qWait(1000); // well past the start-up defaults' 300 ms
        const ClientRun get =
            bus.run(programPath(), {QStringLiteral("--remote"), QStringLiteral("get"),
                                    QStringLiteral("LeftFrequency")});
        program.terminate();
        QVERIFY(program.waitForFinished(30'000));
        QCOMPARE(get.out, QString("440\n"));
    }

    // tonvara --remote set LOCK STATE ticks or clears the lock's check box, prints the state
    // applied and leaves the other lock as it was; the next change of one channel follows
    // the lock, or does not.
    void remoteSetLock_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<bool>("before");
        QTest::addColumn<QString>("state");
        QTest::newRow("volume lock on") << "VolumeLock" << false << "true";
        QTest::newRow("frequency lock on") << "FrequencyLock" << false << "true";
        QTest::newRow("volume lock off") << "VolumeLock" << true << "false";
        QTest::newRow("frequency lock off") << "FrequencyLock" << true << "false";
        QTest::newRow("frequency lock on, already") << "FrequencyLock" << true << "true";
    }

    void remoteSetLock()
    {
        QFETCH(QString, lock);
        QFETCH(bool, before);
        QFETCH(QString, state);
        Scripted s;
        const bool volume = lock == QLatin1String("VolumeLock");
        auto* box = s.form->findChild<QCheckBox*>(volume ? "VolumeCheckBox" : "FrequencyCheckBox");
        auto* other =
            s.form->findChild<QCheckBox*>(volume ? "FrequencyCheckBox" : "VolumeCheckBox");
        box->setChecked(before);

        const ClientRun run = s.remoteCommand({"set", lock, state});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, state + QLatin1Char('\n'));
        const bool on = state == QLatin1String("true");
        QCOMPARE(box->isChecked(), on);
        QCOMPARE(volume ? s.form->volumeLock() : s.form->frequencyLock(), on);
        QVERIFY(!other->isChecked());
        QCOMPARE(s.remoteCommand({"get", lock}).out, state + QLatin1Char('\n'));

        const int left = volume ? LeftVolume : LeftFreq;
        const double leftBefore = s.form->value(left);
        const QString right =
            volume ? QStringLiteral("RightVolume") : QStringLiteral("RightFrequency");
        const QString value = volume ? QStringLiteral("100") : QStringLiteral("300");
        QCOMPARE(s.remoteCommand({"set", right, value}).exitCode, 0);
        QCOMPARE(s.form->value(left), on ? value.toDouble() : leftBefore);
    }

    // tonvara --remote wait returns at once while a window holds the name, and answers
    // nothing.
    void remoteWaitWithAWindow()
    {
        Scripted s;
        QElapsedTimer clock;
        clock.start();
        const ClientRun run = s.remoteCommand({"wait", "5"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, QString());
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    // Without a window it waits its whole time, then says so with the no-window status.
    void remoteWaitWithoutAWindow()
    {
        SessionBus bus;
        QElapsedTimer clock;
        clock.start();
        const ClientRun run = bus.run(programPath(), {"--remote", "wait", "1.5"});
        const qint64 took = clock.elapsed();
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.err, QString("tonvara: no Tonvara window took the bus name within 1.5 s\n"));
        QCOMPARE(run.out, QString());
        QVERIFY2(took >= 1500, qPrintable(QString::number(took)));
    }

    // A script that starts the window and waits for it: wait, started first, keeps waiting
    // until the window has taken the name, and the window answers at once after it.
    void remoteWaitForAWindowStarting()
    {
        SessionBus bus;
        QProcess waiter;
        waiter.setProcessEnvironment(bus.environment());
        waiter.start(programPath(), {"--remote", "wait", "60"});
        QVERIFY(waiter.waitForStarted());
        QTest::qWait(500);
        QCOMPARE(waiter.state(), QProcess::Running);

        QProcess program;
        QVERIFY(startProgram(bus, program));
        QVERIFY(QTest::qWaitFor([&] { return waiter.state() == QProcess::NotRunning; }, 60'000));
        const ClientRun get = bus.run(programPath(), {"--remote", "get", "LeftVolume"});
        program.terminate();
        QVERIFY(program.waitForFinished(30'000));
        QCOMPARE(waiter.exitStatus(), QProcess::NormalExit);
        QCOMPARE(waiter.exitCode(), 0);
        QCOMPARE(get.exitCode, 0);
        QCOMPARE(get.out, QString("63\n"));
    }

    void noWindowRunning()
    {
        SessionBus bus;
        const ClientRun run =
            bus.run(programPath(), {QStringLiteral("--remote"), QStringLiteral("get")});
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.err, QString("tonvara: no Tonvara window is running\n"));
    }

    // Without a session bus the program runs as ever and says nothing about it.
    void programWithoutABus()
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/bus"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/native"));
        program.setProcessEnvironment(env);
        program.start(programPath(), {});
        QVERIFY(program.waitForStarted());
        QTest::qWait(1500);
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        QVERIFY(program.waitForFinished(30'000));
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(!err.contains("bus", Qt::CaseInsensitive), qPrintable(err));
    }
};

QTEST_MAIN(TestRemoteControl)
#include "tst_remote_control.moc"
