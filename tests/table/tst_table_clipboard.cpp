// SPDX-License-Identifier: MIT
// The copy through the real X clipboard, read back by xclip, a program of its own:
// what a paste into another program receives.

#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

#include "support/test_support.h"
#include "widgets/float_spin_edit.h"

using namespace tonvara;
using tonvara::test::showInField;
using tonvara::test::Window;

namespace {

struct Output {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs xclip while this process's event loop keeps going, so that it can serve the
// selection it owns.
Output xclip(const QStringList& arguments)
{
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start("xclip", arguments);
    if (!process.waitForStarted(10000))
        return {};
    if (!finished.wait(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

Output readClipboard()
{
    return xclip({"-o", "-selection", "clipboard"});
}

void click(TMainForm& form, const char* page, const char* name)
{
    form.findChild<QTabWidget*>("FreqGenPageControl")
        ->setCurrentWidget(form.findChild<QWidget*>(page));
    QTest::mouseClick(form.findChild<QPushButton*>(name), Qt::LeftButton);
}

// Puts `text` on the clipboard from another program (xclip in the foreground, which
// ends once it no longer owns the clipboard).
bool otherProgramOwnsClipboard(QProcess& owner, const QByteArray& text)
{
    owner.start("xclip", {"-i", "-quiet", "-selection", "clipboard"});
    if (!owner.waitForStarted(10000))
        return false;
    owner.write(text);
    owner.closeWriteChannel();
    for (int i = 0; i < 100; ++i) {
        if (readClipboard().out == text)
            return true;
        QTest::qWait(100);
    }
    return false;
}

} // namespace

class TestTableClipboard : public QObject {
    Q_OBJECT

private slots:
    void pasteGivesExactlyTheRows()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        click(*w.form, "FreqGenTabSheet", "CaptureDataPointToTableButton");
        showInField(*w.form, LeftFreq, "440.5");
        showInField(*w.form, RightVolume, "");
        showInField(*w.form, RightPhase, "90.25");
        click(*w.form, "FreqGenTabSheet", "CaptureDataPointToTableButton");
        showInField(*w.form, LeftVolume, "127");
        click(*w.form, "FreqGenTabSheet", "CaptureDataPointToTableButton");

        QProcess owner;
        QVERIFY(otherProgramOwnsClipboard(owner, "previous content"));
        click(*w.form, "DataTableTabSheet", "CopyTableToClipboardButton");

        const Output read = readClipboard();
        QCOMPARE(read.exitCode, 0);
        QCOMPARE(read.out, QByteArray("1\t1000\t63\t0\t1000\t63\t180\r\n"
                                      "2\t440.5\t63\t0\t1000\t\t90.25\r\n"
                                      "3\t440.5\t127\t0\t1000\t\t90.25\r\n"));
        // The other program lost the clipboard to the copy.
        QVERIFY(owner.state() == QProcess::NotRunning || owner.waitForFinished(10000));
    }

    void copyOfAnEmptyTableEmptiesTheClipboard()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        QProcess owner;
        QVERIFY(otherProgramOwnsClipboard(owner, "previous content"));

        click(*w.form, "DataTableTabSheet", "CopyTableToClipboardButton");

        QVERIFY(owner.state() == QProcess::NotRunning || owner.waitForFinished(10000));
        // The clipboard now holds an empty text of this program's: a reader finds the
        // text target and receives no bytes, and the previous content is gone.
        const Output targets = xclip({"-o", "-selection", "clipboard", "-t", "TARGETS"});
        QCOMPARE(targets.exitCode, 0);
        QVERIFY2(targets.out.split('\n').contains("UTF8_STRING"), targets.out.constData());
        const Output read = readClipboard();
        QCOMPARE(read.exitCode, 0);
        QCOMPARE(read.out, QByteArray());
        QCOMPARE(read.err, QByteArray());
    }
};

QTEST_MAIN(TestTableClipboard)
#include "tst_table_clipboard.moc"
