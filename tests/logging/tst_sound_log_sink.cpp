// SPDX-License-Identifier: MIT
// The sink the program installs for the sound layer's log: with the category's debug
// messages switched on, each line the sound layer logs, from whichever thread, is one
// debug message of the category "tonvara.sound", as Qt's message handler receives it;
// switched off (the default), nothing is logged and the sound layer knows it.

#include <QLoggingCategory>
#include <QMutex>
#include <QTest>
#include <thread>

#include "app/sound_log_sink.h"
#include "core/sound_log.h"

using namespace tonvara;

namespace {

struct Message {
    QtMsgType type;
    QString category;
    QString text;
    friend bool operator==(const Message&, const Message&) = default;
};

QMutex caughtMutex;
QList<Message> caught;

constexpr char LoggedText[] = "chose PipeWire: its graph has an output";

// Whatever category it went to, so that a line in the wrong one is seen too; messages of
// Qt's own (switched on by a rule for every category) are not the test's.
void catchMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (!text.contains(QLatin1String(LoggedText)))
        return;
    const QMutexLocker lock(&caughtMutex);
    caught << Message{type, QString::fromLatin1(context.category), text};
}

// The test's messages while it lives, caught instead of printed.
struct CaughtMessages {
    QtMessageHandler previous = qInstallMessageHandler(catchMessage);
    ~CaughtMessages() { qInstallMessageHandler(previous); }
    QList<Message> all() const
    {
        const QMutexLocker lock(&caughtMutex);
        return caught;
    }
};

} // namespace

class TestSoundLogSink : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        setSoundLogSink(nullptr);
        QLoggingCategory::setFilterRules(QString());
        const QMutexLocker lock(&caughtMutex);
        caught.clear();
    }

    // Off unless a rule says otherwise (the environment's rules would say it here).
    void offByDefault()
    {
        if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
            QSKIP("QT_LOGGING_RULES is set for this run");
        installSoundLogSink();
        QVERIFY(!soundLogEnabled());
    }

    void linesReachTheCategory_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("fromASoundThread");
        QTest::addColumn<bool>("logged");
        QTest::newRow("on, from the window's thread")
            << "tonvara.sound.debug=true" << false << true;
        QTest::newRow("on, from a sound service's thread")
            << "tonvara.sound.debug=true" << true << true;
        QTest::newRow("on for every category") << "*.debug=true" << true << true;
        QTest::newRow("off") << "tonvara.sound.debug=false" << true << false;
        QTest::newRow("another category on") << "tonvara.other.debug=true" << true << false;
    }

    void linesReachTheCategory()
    {
        QFETCH(QString, rules);
        QFETCH(bool, fromASoundThread);
        QFETCH(bool, logged);
        QLoggingCategory::setFilterRules(rules);
        installSoundLogSink();
        QCOMPARE(soundLogEnabled(), logged);

        CaughtMessages messages;
        const auto log = [] { soundLog("chose %s: %s", "PipeWire", "its graph has an output"); };
        if (fromASoundThread)
            std::thread(log).join();
        else
            log();
        const QList<Message> expected{{QtDebugMsg, "tonvara.sound", LoggedText}};
        QCOMPARE(messages.all(), logged ? expected : QList<Message>());
    }
};

QTEST_GUILESS_MAIN(TestSoundLogSink)
#include "tst_sound_log_sink.moc"
