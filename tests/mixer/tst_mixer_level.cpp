// SPDX-License-Identifier: MIT
// The mixer button's tooltip tells of the stream's own level in the server's mixer: a
// person who hears too little or nothing learns there that the stream is turned down or
// muted. The level comes from the sound service's thread, as a back end reports it.

#include <QFile>
#include <QHelpEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolTip>

#include "support/test_support.h"

using namespace tonvara;
using Level = SoundService::StreamLevel;

Q_DECLARE_METATYPE(std::optional<tonvara::SoundService::StreamLevel>)

namespace {

// The tooltip a person sees when resting the mouse on the button.
QString toolTipShown(QPushButton* button)
{
    QToolTip::hideText();
    const QPoint at = button->rect().center();
    QHelpEvent event(QEvent::ToolTip, at, button->mapToGlobal(at));
    QApplication::sendEvent(button, &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// A window whose mixer button is shown: a mixer of that name is on the search path.
struct WithMixer {
    QTemporaryDir bin;
    std::unique_ptr<test::Window> window;
    QPushButton* button = nullptr;

    bool open()
    {
        QFile mixer(bin.filePath(QStringLiteral("pavucontrol")));
        if (!mixer.open(QIODevice::WriteOnly) || mixer.write("#!/bin/sh\n") < 0)
            return false;
        mixer.close();
        mixer.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()));
        window = std::make_unique<test::Window>();
        qputenv("PATH", path);
        button = window->form->findChild<QPushButton*>(QStringLiteral("VolumeMixerButton"));
        return window->show() && button->isVisible();
    }
};

const QString FullLevelTip = QStringLiteral("Volume Control");

} // namespace

class TestMixerLevel : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QToolTip::hideText(); }

    // The percentage is the one the desktop's mixers show (the cube root of the linear
    // factor); at full volume, and while there is no stream, the tooltip stays as it is.
    void toolTipTellsTheLevel_data()
    {
        QTest::addColumn<std::optional<Level>>("level");
        QTest::addColumn<QString>("shown");
        const QString note =
            QStringLiteral("Volume Control \u2014 Tonvara's stream %1 in the mixer");
        QTest::newRow("no stream") << std::optional<Level>() << FullLevelTip;
        QTest::newRow("full") << std::optional<Level>(Level{1.0, false}) << FullLevelTip;
        QTest::newRow("within a rounding of full")
            << std::optional<Level>(Level{0.999, false}) << FullLevelTip;
        QTest::newRow("turned down: the mixer's 50 %")
            << std::optional<Level>(Level{0.125, false}) << note.arg("is at 50 %");
        QTest::newRow("turned up: the mixer's 150 %")
            << std::optional<Level>(Level{3.375, false}) << note.arg("is at 150 %");
        QTest::newRow("silent") << std::optional<Level>(Level{0.0, false}) << note.arg("is at 0 %");
        QTest::newRow("muted at full")
            << std::optional<Level>(Level{1.0, true}) << note.arg("is muted");
        QTest::newRow("muted and turned down")
            << std::optional<Level>(Level{0.125, true}) << note.arg("is muted and at 50 %");
    }

    void toolTipTellsTheLevel()
    {
        QFETCH(std::optional<Level>, level);
        QFETCH(QString, shown);
        WithMixer w;
        QVERIFY(w.open());
        QCOMPARE(toolTipShown(w.button), FullLevelTip);

        w.window->sound.changeStreamLevel(level);
        QTRY_COMPARE(toolTipShown(w.button), shown);
        // Back to full (the person moved the slider back): the tooltip as it was.
        w.window->sound.changeStreamLevel(Level{1.0, false});
        QTRY_COMPARE(toolTipShown(w.button), FullLevelTip);
    }

    // The news comes from the service's thread and reaches the window through its event
    // loop; a burst of changes ends in the last one, and the window hears of it.
    void lastOfABurstStays()
    {
        WithMixer w;
        QVERIFY(w.open());
        QSignalSpy changed(w.window->form.get(), &TMainForm::streamLevelChanged);
        for (double volume : {0.9, 0.5, 0.2, 0.008})
            w.window->sound.changeStreamLevel(Level{volume, false});
        QTRY_COMPARE(
            toolTipShown(w.button),
            QStringLiteral("Volume Control \u2014 Tonvara's stream is at 20 % in the mixer"));
        QVERIFY(!changed.isEmpty());
        QCOMPARE(w.window->form->streamLevel(), std::optional<Level>(Level{0.008, false}));
    }
};

QTEST_MAIN(TestMixerLevel)
#include "tst_mixer_level.moc"
