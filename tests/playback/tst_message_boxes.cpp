// The real boxes: the refusal box with its OK button and the application-wide error
// box, which lets the user carry on.

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "widgets/float_spin_edit.h"
#include "support/form_access.h"
#include "support/test_support.h"

using namespace tonvara;

namespace {

struct SeenBox {
    QString text;
    QStringList buttons;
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
        QPushButton* chosen = nullptr;
        for (QAbstractButton* b : box->buttons()) {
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
        test::access(form).field(LeftFreq)->findChild<QLineEdit*>()->setText("12,5");
        QCOMPARE(seen.text, QString("\"12,5\" is an invalid float"));
        QVERIFY(seen.buttons.contains("Continue"));
        QVERIFY(seen.buttons.size() == 2);
        // The program carries on: the next change is applied as usual.
        test::access(form).field(LeftFreq)->setText("440");
        QCOMPARE(test::access(form).state().ToneSettings.LFreq, 440.0);
    }
};

QTEST_MAIN(TestMessageBoxes)
#include "tst_message_boxes.moc"
