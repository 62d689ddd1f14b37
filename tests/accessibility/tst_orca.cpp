// SPDX-License-Identifier: MIT
// What a person who cannot see the screen hears: the window worked by keyboard alone
// with Orca running. The keys are real X key presses (xdotool), so Orca sees them as it
// sees a user's; what Orca says is read from its debug log, where it writes every
// utterance it hands to speech ("SPEECH OUTPUT: '...'"). Runs on the virtual display
// of scripts/test, in a session bus of its own (dbus-run-session) where the AT-SPI bus
// starts on demand; Orca runs with its preferences in a temporary folder.

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/prctl.h>

#include <csignal>
#include <utility>

#include "support/test_support.h"
#include "widgets/string_grid.h"

using namespace tonvara;

namespace {

// Orca's own preferences, run at its start: the debug log opened line-buffered (Orca
// opens it block-buffered), no braille display, and no synthesizer to connect to: the
// words still reach the log, each at once, and a Say All does not wait for the audio.
const char* const OrcaCustomizations = R"(import os
import orca.debug as debug
import orca.settings as settings
debug.debugLevel = debug.LEVEL_INFO
debug.debugFile = open(os.environ["TONVARA_ORCA_LOG"], "w", buffering=1)
settings.enableBraille = False
settings.speechServerFactory = ""
settings.speechFactoryModules = []
)";

// Generous: Orca and the AT-SPI bus share two cores with the whole test suite.
constexpr int SpeechTimeout = 30'000;

// Turns the event loop until `done()` holds or `timeout` ms have passed; says whether it
// holds. Not QTest::qWaitFor: that sleeps 10 ms between turns of the loop, and Orca
// asks the window hundreds of questions over the bus for each key, every one of them
// then waiting out a sleep (two to three seconds a key). Here the loop waits in poll()
// and answers each question as it comes.
template <class Predicate> bool waitUntil(Predicate done, int timeout)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(20);
    deadline.start(timeout);
    loop.exec();
    return done();
}

} // namespace

class TestOrca : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QString m_logPath;
    QProcess m_orca;
    QString m_xdotool;
    QByteArray m_savedPath;
    std::unique_ptr<test::Window> m_window;

    QFile m_log;
    QByteArray m_partialLine;
    QStringList m_spoken;  // every utterance so far
    qsizetype m_heard = 0; // utterances matched by hear() so far

    TMainForm* form() const { return m_window->form.get(); }
    template <class T = QWidget> T* control(const char* name) const
    {
        auto* w = form()->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    QTabWidget* pages() const { return control<QTabWidget>("FreqGenPageControl"); }

    // The utterances Orca has logged since the last read.
    void readLog()
    {
        static const QRegularExpression spoken(
            QStringLiteral("SPEECH OUTPUT: '(.*?)'\\s*(?:[\\[{]|voice=|$)"));
        m_partialLine += m_log.readAll();
        qsizetype end;
        while ((end = m_partialLine.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_partialLine.left(end));
            m_partialLine.remove(0, end + 1);
            const QRegularExpressionMatch match = spoken.match(line);
            if (match.hasMatch())
                m_spoken << match.captured(1);
        }
    }

    // Waits until Orca has said each of `phrases`, in this order, after what the last
    // hear() matched; several may come in one utterance, and other words between (the
    // keys' echo, for one).
    bool hear(const QStringList& phrases, int timeout = SpeechTimeout)
    {
        qsizetype at = m_heard;
        qsizetype from = 0; // within m_spoken[at]
        int next = 0;
        const bool heardAll = waitUntil(
            [&] {
                readLog();
                while (at < m_spoken.size() && next < phrases.size()) {
                    const qsizetype found = m_spoken[at].indexOf(phrases[next], from);
                    if (found >= 0) {
                        from = found + phrases[next].size();
                        ++next;
                    } else {
                        ++at;
                        from = 0;
                    }
                }
                return next == phrases.size();
            },
            timeout);
        if (!heardAll) {
            qWarning().noquote() << "Waited for" << phrases
                                 << "; heard since:" << m_spoken.mid(m_heard);
            return false;
        }
        m_heard = at + 1;
        return true;
    }

    // Waits until Orca has said `utterances`, each whole and one after the other, after
    // what the last hear() matched; says whether it has.
    bool hearInTurn(const QStringList& utterances)
    {
        // An utterance's closing full stop is Orca's pause, not the text's.
        const auto plain = [](QString said) {
            said = said.trimmed();
            if (said.endsWith(QLatin1Char('.')))
                said.chop(1);
            return said;
        };
        qsizetype found = -1;
        const bool heard = waitUntil(
            [&] {
                readLog();
                for (qsizetype at = m_heard; at + utterances.size() <= m_spoken.size(); ++at) {
                    qsizetype same = 0;
                    while (same < utterances.size() &&
                           plain(m_spoken[at + same]) == utterances[same])
                        ++same;
                    if (same == utterances.size()) {
                        found = at;
                        return true;
                    }
                }
                return false;
            },
            SpeechTimeout);
        if (!heard) {
            qWarning().noquote() << "Waited for" << utterances
                                 << "in turn; heard since:" << m_spoken.mid(m_heard);
            return false;
        }
        m_heard = found + utterances.size();
        return true;
    }

    // The next utterance after what hear() or nextUtterance() took last, or an empty
    // text if Orca says nothing more.
    QString nextUtterance()
    {
        if (!waitUntil(
                [&] {
                    readLog();
                    return m_spoken.size() > m_heard;
                },
                SpeechTimeout))
            return QString();
        return m_spoken[m_heard++];
    }

    // Runs xdotool with `arguments` on the X server, this process's event loop turning
    // meanwhile.
    void xdotool(const QStringList& arguments)
    {
        QProcess xdotool;
        xdotool.start(m_xdotool, arguments);
        QVERIFY(xdotool.waitForStarted(30'000));
        QVERIFY(waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 30'000));
        QCOMPARE(xdotool.exitCode(), 0);
    }

    // Presses keys as xdotool names them ("Tab", "shift+Tab", "KP_Add").
    void press(const QString& keys) { xdotool({QStringLiteral("key"), keys}); }

    // Presses `key` with `modifier` held until Orca has said `phrases`; says whether it
    // has. Orca reads the modifiers of a move from the last key event it has seen when
    // the caret's move reaches it: a modifier released at once (as "key ctrl+End" does)
    // may come first and turn Ctrl+End into End.
    bool pressHeld(const QString& modifier, const QString& key, const QStringList& phrases)
    {
        xdotool({QStringLiteral("keydown"), modifier, QStringLiteral("key"), key});
        const bool heard = hear(phrases);
        // Released whatever was heard: the display outlives this test.
        xdotool({QStringLiteral("keyup"), modifier});
        return heard;
    }

    // Gives `w` the focus as Tab would and waits until Orca has spoken of it.
    bool focusOn(QWidget* w, const QStringList& phrases)
    {
        w->setFocus(Qt::TabFocusReason);
        return hear(phrases);
    }

private slots:
    void initTestCase()
    {
        const QString orca = QStandardPaths::findExecutable(QStringLiteral("orca"));
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (orca.isEmpty() || m_xdotool.isEmpty())
            QSKIP("needs orca and xdotool (scripts/setup installs them)");
        QVERIFY(m_home.isValid());

        const QString prefs = m_home.filePath(QStringLiteral("orca"));
        QVERIFY(QDir().mkpath(prefs));
        QFile customizations(prefs + QStringLiteral("/orca-customizations.py"));
        QVERIFY(customizations.open(QIODevice::WriteOnly));
        customizations.write(OrcaCustomizations);
        customizations.close();
        m_logPath = m_home.filePath(QStringLiteral("orca.log"));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TONVARA_ORCA_LOG"), m_logPath);
        for (const char* folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(folder),
                       m_home.filePath(QString::fromLatin1(folder).toLower()));
        m_orca.setProcessEnvironment(env);
        m_orca.setProcessChannelMode(QProcess::ForwardedChannels);
        // Orca outlives a SIGTERM once its buses are gone; a test that dies takes it along.
        m_orca.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_orca.start(orca, {QStringLiteral("--user-prefs"), prefs});
        QVERIFY(m_orca.waitForStarted(30'000));

        QVERIFY(waitUntil([&] { return QFile::exists(m_logPath); }, SpeechTimeout));
        m_log.setFileName(m_logPath);
        QVERIFY(m_log.open(QIODevice::ReadOnly));
        QVERIFY(hear({QStringLiteral("Screen reader on")}, 60'000));

        // No volume mixer on the PATH: the mixer button stays hidden, out of the Tab order.
        m_savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_home.filePath(QStringLiteral("empty"))));

        // One window for the whole walk, the cases in the order a user might go: a window
        // closed and another opened costs Orca's AT-SPI traffic half a minute.
        m_window = std::make_unique<test::Window>();
        form()->setWindowTitle(QStringLiteral("Tonvara"));
        QVERIFY(m_window->showWithDefaults());
        // Qt's AT-SPI bridge turns on once a window is up and it has reached the bus.
        QVERIFY2(waitUntil([] { return QAccessible::isActive(); }, SpeechTimeout),
                 "Qt's AT-SPI bridge is off: needs QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and a "
                 "session bus");
        QVERIFY(hear({QStringLiteral("Tonvara")}));
    }

    void cleanupTestCase()
    {
        if (!m_savedPath.isEmpty())
            qputenv("PATH", m_savedPath);
        // Orca runs its handler of SIGTERM (which gives the keyboard its keys back) only
        // when something wakes its main loop, seconds later if nothing does: the events
        // of the window closing after the signal do.
        if (m_orca.state() != QProcess::NotRunning)
            m_orca.terminate();
        m_window.reset();
        if (m_orca.state() == QProcess::NotRunning)
            return;
        if (!waitUntil([&] { return m_orca.state() == QProcess::NotRunning; }, 10'000)) {
            m_orca.kill();
            m_orca.waitForFinished(10'000);
        }
    }

    // Tab and Shift+Tab through the first page: every slider and number field says its
    // name, role, value and unit, the lock boxes their state, the buttons their caption.
    void tabWalk()
    {
        QVERIFY(focusOn(pages()->findChild<QTabBar*>(), {QStringLiteral("Frequency generator")}));
        // Orca's own wording: name, role and value in one utterance, the unit (the
        // description) in the next.
        const QList<QStringList> walk{
            {"Phase Left", "slider", "0", "Degrees"},
            {"Phase Left", "0", "spin button", "Degrees"},
            {"Frequency Left", "slider", "1000", "Hertz"},
            {"Frequency Left", "1000", "spin button", "Hertz"},
            {"Phase Right", "slider", "180", "Degrees"},
            {"Phase Right", "180", "spin button", "Degrees"},
            {"Frequency Right", "slider", "1000", "Hertz"},
            {"Frequency Right", "1000", "spin button", "Hertz"},
            {"Volume Left", "slider", "63", "Volume step, 0 is silent"},
            {"Volume Left", "63", "spin button", "Volume step, 0 is silent"},
            {"Volume Right", "slider", "63", "Volume step, 0 is silent"},
            {"Volume Right", "63", "spin button", "Volume step, 0 is silent"},
            {"Volume check box", "not checked", "Keeps the left and right volume the same"},
            {"Frequency check box", "not checked"},
            {"Start push button", "Starts or stops the tone"},
            {"Capture data point to table push button"},
        };
        for (const QStringList& heard : walk) {
            press(QStringLiteral("Tab"));
            QVERIFY2(hear(heard), qPrintable(heard.join(QLatin1String(", "))));
        }
        for (const char* back : {"Start push button", "Frequency check box"}) {
            press(QStringLiteral("shift+Tab"));
            QVERIFY(hear({QString::fromLatin1(back)}));
        }
        for (const char* back : {"Volume check box", "Volume Right", "Volume Right"}) {
            press(QStringLiteral("shift+Tab"));
            QVERIFY(hear({QString::fromLatin1(back)}));
        }
    }

    // The preview is found by flat review, by its name, and speaks its description.
    void previewByFlatReview()
    {
        QVERIFY(focusOn(control("LPhaseTrackBar"), {QStringLiteral("Phase Left slider")}));
        // From the window's top line (the page tabs) down, line by line.
        press(QStringLiteral("KP_Insert+KP_Home"));
        QVERIFY(hear({QStringLiteral("Frequency generator")}));
        bool found = false;
        for (int line = 0; line < 20 && !found; ++line) {
            press(QStringLiteral("KP_Page_Up"));
            const QString said = nextUtterance();
            QVERIFY2(!said.isEmpty(), "a line of the review is not spoken");
            found = said.contains(QStringLiteral("Waveform preview"));
        }
        QVERIFY(found);
        // The line's second item, over the background picture; and the object itself.
        // Orca now and then takes the keypad key for another (it once said "5"); the key
        // again moves on as it should.
        bool onPreview = false;
        for (int attempt = 0; attempt < 3 && !onPreview; ++attempt) {
            press(QStringLiteral("KP_Right"));
            onPreview = hear({QStringLiteral("Waveform preview")}, 5'000);
        }
        QVERIFY(onPreview);
        press(QStringLiteral("KP_Insert+KP_Begin"));
        QVERIFY(hear({QStringLiteral("The first 405 frames of the tone")}));
    }

    // A value typed and entered, a field stepped, a slider moved and a lock box ticked:
    // each new value or state is spoken.
    void newValuesSpoken()
    {
        QVERIFY(focusOn(control("LFreqEdit"), {QStringLiteral("Frequency Left")}));
        press(QStringLiteral("ctrl+a"));
        for (const char* key : {"4", "4", "0"})
            press(QString::fromLatin1(key));
        press(QStringLiteral("Return"));
        QVERIFY(hear({QStringLiteral("440.00")}));
        press(QStringLiteral("Up"));
        QVERIFY(hear({QStringLiteral("441.00")}));

        press(QStringLiteral("shift+Tab"));
        QVERIFY(hear({QStringLiteral("Frequency Left slider 441")}));
        press(QStringLiteral("Right"));
        QVERIFY(hear({QStringLiteral("442")}));
        press(QStringLiteral("Left"));
        QVERIFY(hear({QStringLiteral("441")}));
        QCOMPARE(form()->value(LeftFreq), 441.0);

        QVERIFY(focusOn(control("VolumeCheckBox"), {QStringLiteral("Volume check box")}));
        press(QStringLiteral("space"));
        QVERIFY(hear({QStringLiteral("checked")}));
        QVERIFY(control<QCheckBox>("VolumeCheckBox")->isChecked());
        press(QStringLiteral("space"));
        QVERIFY(hear({QStringLiteral("not checked")}));
    }

    // Start says that it now stops the tone, and Stop the reverse.
    void startAndStop()
    {
        QVERIFY(focusOn(control("StartButton"), {QStringLiteral("Start push button")}));
        press(QStringLiteral("space"));
        QVERIFY(hear({QStringLiteral("Stop")}));
        QVERIFY(form()->isPlaying());
        press(QStringLiteral("space"));
        QVERIFY(hear({QStringLiteral("Start")}));
        QVERIFY(!form()->isPlaying());
    }

    // Captures, a copy and a clear are confirmed by ear; the table reads as a table.
    void tableByEar()
    {
        QVERIFY(focusOn(control("CaptureDataPointToTableButton"),
                        {QStringLiteral("Capture data point to table")}));
        press(QStringLiteral("space"));
        QVERIFY(hear({QStringLiteral("Row 1 captured")}));
        press(QStringLiteral("space"));
        QVERIFY(hear({QStringLiteral("Row 2 captured")}));

        // To the next page, the focus going along into the table.
        press(QStringLiteral("ctrl+Tab"));
        // The row numbers are the table's first column.
        QVERIFY(
            hear({QStringLiteral("Data table"), QStringLiteral("table with 7 rows 7 columns")}));
        auto* grid = control<StringGrid>("AudiogramStringGrid");
        QCOMPARE(QApplication::focusWidget(), grid);
        // The focus comes to the first row's first value. Into the other rows: each row is
        // read whole, its number first; a step along it gives the column's header and
        // the value.
        QCOMPARE(grid->currentRow(), 0);
        for (const auto& [key, row] : {std::pair{"Down", 2}, std::pair{"Up", 1}}) {
            press(QString::fromLatin1(key));
            QStringList cells;
            for (int column = 0; column < grid->gridColumnCount(); ++column)
                cells << grid->cell(column, row);
            QCOMPARE(cells.first(), QString::number(row));
            QVERIFY2(hearInTurn(cells), qPrintable(cells.join(QLatin1String(", "))));
        }
        press(QStringLiteral("Right"));
        QVERIFY(hear({QStringLiteral("L Volume column header ") + grid->cell(2, 1)}));
        // Where am I: the column's header and the row's number with the value.
        press(QStringLiteral("KP_Enter"));
        QVERIFY(hearInTurn({QStringLiteral("L Volume"), QStringLiteral("1"),
                            QStringLiteral("table cell"), grid->cell(2, 1)}));

        QVERIFY(focusOn(control("CopyTableToClipboardButton"),
                        {QStringLiteral("Copy table to clipboard push button")}));
        press(QStringLiteral("space"));
        QVERIFY(hear({QStringLiteral("2 rows copied")}));
        press(QStringLiteral("space"));
        QVERIFY(hear({QStringLiteral("2 rows copied")}));
        press(QStringLiteral("shift+Tab"));
        QVERIFY(hear({QStringLiteral("Clear table push button")}));
        press(QStringLiteral("space"));
        QVERIFY(hear({QStringLiteral("Table cleared")}));
        QCOMPARE(form()->nextTableRow(), 1);
    }

    // The About page reads line by line from its first line, and by Say All.
    void aboutPage()
    {
        pages()->setCurrentIndex(2);
        const QStringList lines =
            control<QPlainTextEdit>("AboutMemo")->toPlainText().split(QLatin1Char('\n'));
        QStringList written;
        for (const QString& line : lines)
            if (!line.isEmpty())
                written << line;
        QVERIFY(written.size() >= 4);
        // Orca says a version's "v." as it is and reads the first line in parts.
        QVERIFY(focusOn(control("AboutMemo"),
                        {QStringLiteral("About Tonvara"), QStringLiteral("read only text"),
                         QStringLiteral("Tonvara v.")}));
        press(QStringLiteral("Down"));
        QVERIFY(hear({QStringLiteral("blank")}));
        press(QStringLiteral("Down"));
        QVERIFY(hear({written[1]}));
        QVERIFY(pressHeld(QStringLiteral("ctrl"), QStringLiteral("End"), {written.last()}));
        // Say All from the top reads every line.
        press(QStringLiteral("ctrl+Home"));
        auto* memo = control<QPlainTextEdit>("AboutMemo");
        QVERIFY(waitUntil([&] { return memo->textCursor().position() == 0; }, SpeechTimeout));
        press(QStringLiteral("KP_Add"));
        QVERIFY(hear(QStringList{QStringLiteral("Tonvara v.")} + written.mid(1)));
    }
};

QTEST_MAIN(TestOrca)
#include "tst_orca.moc"
