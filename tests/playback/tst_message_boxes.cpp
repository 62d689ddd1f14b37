// SPDX-License-Identifier: MIT
// The real boxes: the refusal box with its OK button and the application-wide error
// box, which lets the user carry on.

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "support/form_access.h"
#include "support/test_support.h"
#include "widgets/float_spin_edit.h"

using namespace tonvara;

namespace {

struct SeenBox {
    QString text;
    QStringList buttons;
    QRect box;                 // on the screen
    QList<QRect> buttonPlaces; // on the screen
    QRect screen;              // the screen's available area
};

// Closes the next modal box with the button whose text is `press`, noting what it showed.
void answerNextBox(SeenBox& seen, const QString& press)
{
    QTimer::singleShot(0, [&seen, press] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerNextBox(seen, press);
            return;
        }
        seen.text = box->text();
        seen.box = box->frameGeometry();
        seen.screen = box->screen()->availableGeometry();
        QPushButton* chosen = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            seen.buttonPlaces << QRect(b->mapToGlobal(QPoint(0, 0)), b->size());
            seen.buttons << b->text().remove('&');
            if (b->text().remove('&') == press)
                chosen = qobject_cast<QPushButton*>(b);
        }
        if (chosen)
            chosen->click();
        else
            box->reject();
    });
}

} // namespace

class TestMessageBoxes : public QObject {
    Q_OBJECT

private slots:
    void refusalBoxHasOneOkButton()
    {
        test::RecordingSoundService sound;
        TMainForm form(sound);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        test::access(form).Timer1Timer();

        SeenBox seen;
        answerNextBox(seen, "OK");
        test::access(form).GenerateTone(30000, 1000, 0, 0, 63, 63);
        QCOMPARE(seen.text,
                 QString("Left channel sample rate of 44100 is too Low to play a tone of 30000Hz"));
        QCOMPARE(seen.buttons, QStringList{"OK"});
    }

    void errorBoxLetsTheUserCarryOn()
    {
        test::RecordingSoundService sound;
        TMainForm form(sound);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        test::access(form).Timer1Timer();

        // A pasted text that is not a number, applied at once.
        SeenBox seen;
        answerNextBox(seen, "Continue");
        test::fieldOf(form, LeftFreq)->findChild<QLineEdit*>()->setText("12,5");
        QCOMPARE(seen.text, QString("\"12,5\" is an invalid float"));
        QVERIFY(seen.buttons.contains("Continue"));
        QVERIFY(seen.buttons.size() == 2);
        // The program carries on: the next change is applied as usual.
        test::fieldOf(form, LeftFreq)->setText("440");
        QCOMPARE(form.value(LeftFreq), 440.0);
    }

    // A box never grows beyond the screen: a long refused text shows its start and its
    // end around an ellipsis, line breaks as visible symbols, and the buttons stay on the
    // screen to be pressed.
    void longTextsKeepTheBoxOnTheScreen_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("40 000 characters") << QString("1").repeated(40000) + "x"
                                           << "\"111"
                                           << "11x\" is an invalid float";
        QTest::newRow("40 000 characters in words") << QString("12 ").repeated(13000) + "x"
                                                    << "\"12 12"
                                                    << "12 x\" is an invalid float";
    }

    void longTextsKeepTheBoxOnTheScreen()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, start);
        QFETCH(QString, end);
        test::RecordingSoundService sound;
        TMainForm form(sound);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        test::access(form).Timer1Timer();

        SeenBox seen;
        answerNextBox(seen, "Continue");
        // Pasted with the mouse into a field that is not being typed in: applied at once.
        test::fieldOf(form, LeftFreq)->findChild<QLineEdit*>()->setText(pasted);
        // The box breaks long runs into lines; the characters are those of the text.
        const QString shown = QString(seen.text).remove('\n');
        QVERIFY2(shown.startsWith(start), qPrintable(shown.left(20)));
        QVERIFY(shown.endsWith(end));
        QVERIFY(seen.text.contains(QChar(0x2026)));
        QVERIFY2(seen.screen.contains(seen.box),
                 qPrintable(QString("box %1x%2").arg(seen.box.width()).arg(seen.box.height())));
        QCOMPARE(seen.buttonPlaces.size(), 2);
        for (const QRect& place : seen.buttonPlaces)
            QVERIFY(seen.screen.contains(place));
        // The field keeps what was pasted.
        QCOMPARE(form.fieldText(LeftFreq), pasted);
    }

    void textForBox_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short") << "\"12,5\" is an invalid float"
                               << "\"12,5\" is an invalid float";
        QTest::newRow("the longest refusal stays one line")
            << "Right channel sample rate of 44100 is too Low to play a tone of 26460Hz"
            << "Right channel sample rate of 44100 is too Low to play a tone of 26460Hz";
        QTest::newRow("a run of 61 is broken")
            << QString("7").repeated(61) << QString("7").repeated(60) + "\n7";
        QTest::newRow("tab and line break") << "a\tb\nc"
                                            << QString::fromUtf8("a\xE2\x90\x89"
                                                                 "b\xE2\x90\x8A"
                                                                 "c");
        QTest::newRow("exactly the longest")
            << QString("a ").repeated(100) << QString("a ").repeated(100);
        QTest::newRow("one more") << QString("a ").repeated(50) + "b" + QString(" c").repeated(50)
                                  << QString("a ").repeated(50) +
                                         QString::fromUtf8(" \xE2\x80\xA6 ") +
                                         QString(" c").repeated(50);
        // An emoji astride the cut is left out whole, never halved.
        QTest::newRow("surrogate pair at the cut")
            << QString("a ").repeated(49) + "a" + QString::fromUtf8("\xF0\x9F\x98\x80") +
                   QString(" c").repeated(100)
            << QString("a ").repeated(49) + "a" + QString::fromUtf8(" \xE2\x80\xA6 ") +
                   QString(" c").repeated(50);
    }

    void textForBox()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(tonvara::textForBox(text), shown);
    }
};

QTEST_MAIN(TestMessageBoxes)
#include "tst_message_boxes.moc"
