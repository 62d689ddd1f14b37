// SPDX-License-Identifier: MIT
// The About page and the volume mixer button of the real window. The mixer is a small
// script on a test folder put on PATH, which records each start.

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/form_access.h"
#include "support/test_support.h"

using namespace tonvara;
using tonvara::test::Window;

namespace {

QPushButton* mixerButton(TMainForm& form)
{
    return form.findChild<QPushButton*>("VolumeMixerButton");
}

// Writes the whole content or returns false, also on a short write. The mode is set to owner
// access only, and the execute bit is what makes a file count as a mixer in these tests.
bool writeFile(const QString& path, const QByteArray& content, bool executable)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    auto permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    return file.setPermissions(permissions);
}

// A stand-in mixer at `path`: each start appends "<tag> <process id>" to `record`.
bool writeMixer(const QString& path, const QString& tag, const QString& record)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the tag would stay as
    // it is. The record path sits in single quotes for the shell and must not contain one. The
    // shell replaces $$ with its own process id, which tells two starts apart.
    return writeFile(
        path, QStringLiteral("#!/bin/sh\necho \"%1 $$\" >> '%2'\n").arg(tag, record).toUtf8(),
        true);
}

QStringList recordedStarts(const QString& record)
{
    QFile file(record);
    // Before the first start there is no record file; the empty list lets a caller poll until the
    // count is right.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

QStringList tagsOf(const QStringList& starts)
{
    QStringList tags;
    // Keeps the part before the first blank: "path 4711" gives "path".
    for (const QString& start : starts)
        tags << start.section(' ', 0, 0);
    return tags;
}

// A 16 x 16 PNG of one colour.
bool writeIcon(const QString& path, QColor colour)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    return image.save(path, "PNG");
}

} // namespace

class TestAboutPage : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_path = qgetenv("PATH");
        m_workingFolder = QDir::currentPath();
    }

    void cleanup()
    {
        // Runs after a failed test too, where a check has returned early. The test's temporary
        // folders are already removed by now, perhaps with the current working folder among them.
        qputenv("PATH", m_path);
        QDir::setCurrent(m_workingFolder);
    }

    void memoAfterCreation()
    {
        Window w;
        const auto* memo = w.form->findChild<QPlainTextEdit*>("AboutMemo");
        QVERIFY(memo->isReadOnly());
        // Ten blocks and ten split parts together rule out a line break after the last line, which
        // would add an empty eleventh.
        QCOMPARE(memo->blockCount(), 10);
        const QStringList lines = memo->toPlainText().split('\n');
        QCOMPARE(lines.size(), 10);
        // The control's own name must not be left in it as text.
        QVERIFY(!memo->toPlainText().contains("AboutMemo"));

        QCOMPARE(lines[0], QString("Tonvara v. 2.0"));
        QCOMPARE(lines[1], QString());
        QCOMPARE(lines[2], QString("The program allows independent control of frequency, "
                                   "phase and volume on left and right channels."));
        QCOMPARE(lines[3], QString("Measured data points can be easily captured to data table "
                                   "for storage and later statistical analysis."));
        QCOMPARE(lines[4], QString("The generator is the perfect tool for psychophysics and "
                                   "psycho-acoustics laboratory experiments."));
        QCOMPARE(lines[5], QString());
        QCOMPARE(lines[6], QString("For latest version and more information please visit:"));
        QCOMPARE(lines[7], QString("https://tonvara.example.org"));
        QCOMPARE(lines[8], QString());
        // The platform text is taken from the form's state, so the stamp check holds on other
        // platforms too; only the comparison further down is tied to 64-bit Linux.
        const QString platform =
            QString::fromStdString(test::access(*w.form).state().TargetPlatformText);
        // Date and time differ with each build, so only their form is checked: hours run from 00
        // to 23 and minutes from 00 to 59. The platform is escaped because it is plain text, not
        // part of the pattern.
        const QRegularExpression stamp(
            "^Tonvara compiled for " + QRegularExpression::escape(platform) +
            ", compilation date: (\\d{4})/(\\d{2})/(\\d{2}), time: ([01]\\d|2[0-3]):[0-5]\\d$");
        QVERIFY2(stamp.match(lines[9]).hasMatch(), qPrintable(lines[9]));

        QCOMPARE(test::access(*w.form).state().ProductVersionText, std::string("2.0"));
#if defined(__linux__) && UINTPTR_MAX == UINT64_MAX
        QCOMPARE(platform, QString("Linux 64-bit"));
#endif
    }

    void mixerButtonStaysHidden_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("empty PATH") << "empty";
        QTest::newRow("only empty and relative entries, mixers in the working folder")
            << "relative";
        QTest::newRow("file of a mixer's name that is not executable") << "not executable";
        QTest::newRow("folder of a mixer's name") << "folder";
    }

    // Each row makes one kind of PATH that must not lead to a mixer. The "empty" row has no branch
    // of its own and keeps the empty path.
    void mixerButtonStaysHidden()
    {
        QFETCH(QString, setup);
        QTemporaryDir onPath;
        QTemporaryDir working;
        QVERIFY(onPath.isValid() && working.isValid());
        const QString record = working.filePath("starts");
        QVERIFY(QDir(working.path()).mkdir("bin"));
        // These two are real, runnable mixers in the working folder in each row. An empty or "."
        // entry would reach the first, and "bin" or "./bin" the second, so a search that follows
        // relative entries would show the button.
        QVERIFY(writeMixer(working.filePath("pavucontrol"), "working", record));
        QVERIFY(writeMixer(working.filePath("bin/pwvucontrol"), "working", record));
        QDir::setCurrent(working.path());

        QByteArray path;
        if (setup == "relative") {
            path = "::.:bin:./bin:";
        } else if (setup == "not executable") {
            QVERIFY(writeFile(onPath.filePath("pavucontrol"), "#!/bin/sh\n", false));
            path = QFile::encodeName(onPath.path());
        } else if (setup == "folder") {
            // A folder normally carries execute bits, so a check of permissions alone would take
            // it for a program.
            QVERIFY(QDir(onPath.path()).mkdir("pavucontrol-qt"));
            path = QFile::encodeName(onPath.path());
        }
        qputenv("PATH", path);

        Window w;
        QVERIFY(w.show());
        // isHidden() tells that the button itself was hidden; isVisible() would also be false just
        // because a parent is not shown.
        QVERIFY(mixerButton(*w.form)->isHidden());
        // Nothing is said about a missing mixer.
        QVERIFY(w.reporter.messages.isEmpty());
        QVERIFY(w.reporter.errors.isEmpty());
    }

    // The first row offers both icons and expects red, so the mixer's own icon must win over the
    // generic one. Transparent in the last row means that the sampled pixels are empty although
    // the button still has an icon.
    void mixerButtonShowsTheMixersGlyph_data()
    {
        QTest::addColumn<QStringList>("icons");
        QTest::addColumn<QColor>("glyph");
        const QColor red(255, 0, 0);
        const QColor green(0, 255, 0);
        QTest::newRow("the mixer's own icon")
            << QStringList{"pavucontrol", "multimedia-volume-control"} << red;
        QTest::newRow("the generic volume control icon")
            << QStringList{"multimedia-volume-control"} << green;
        QTest::newRow("no icon: a plain glyph") << QStringList{} << QColor(Qt::transparent);
    }

    void mixerButtonShowsTheMixersGlyph()
    {
        QFETCH(QStringList, icons);
        QFETCH(QColor, glyph);

        // An icon theme of its own, so the desktop's icons play no part.
        QTemporaryDir themes;
        QVERIFY(themes.isValid());
        // Each row gets its own theme name made from its tag, with characters other than letters,
        // digits and underscores turned into dashes: "the mixer's own icon" ends in
        // "the-mixer-s-own-icon".
        const QString theme =
            "tonvara-test-" +
            QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "-");
        QVERIFY(QDir(themes.path()).mkpath(theme + "/16x16/apps"));
        // The index declares the one folder that holds the icons, at a fixed size of 16, which
        // matches the images and the size asked for below.
        QVERIFY(writeFile(themes.filePath(theme + "/index.theme"),
                          "[Icon Theme]\nName=Test\nDirectories=16x16/apps\n\n"
                          "[16x16/apps]\nSize=16\nType=Fixed\n",
                          false));
        for (const QString& name : icons) {
            // These colours must agree with the red and green of the data rows.
            const QColor colour = name == "pavucontrol" ? QColor(255, 0, 0) : QColor(0, 255, 0);
            QVERIFY(writeIcon(themes.filePath(theme + "/16x16/apps/" + name + ".png"), colour));
        }
        QIcon::setThemeSearchPaths({themes.path()});
        // Without fallback folders a missing icon stays missing, which the last row depends on.
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName(theme);

        QTemporaryDir onPath;
        QVERIFY(onPath.isValid());
        QVERIFY(writeMixer(onPath.filePath("pavucontrol"), "path", onPath.filePath("starts")));
        qputenv("PATH", QFile::encodeName(onPath.path()));

        Window w;
        QVERIFY(w.show());
        QPushButton* button = mixerButton(*w.form);
        QVERIFY(button->isVisible());
        QCOMPARE(button->text(), QString("Volume mixer"));
        QCOMPARE(button->toolTip(), QString("Volume Control"));
        QCOMPARE(button->iconSize(), QSize(16, 16));
        QVERIFY(!button->icon().isNull());
        const QImage image = button->icon().pixmap(QSize(16, 16)).toImage();
        QCOMPARE(image.size(), QSize(16, 16));
        // Two opposite corners and a point near the middle must all have the expected colour,
        // including its alpha value.
        for (const QPoint p : {QPoint(0, 0), QPoint(8, 8), QPoint(15, 15)})
            QCOMPARE(image.pixelColor(p).rgba(), glyph.rgba());
    }

    void eachClickStartsTheMixerFoundOnPath()
    {
        QTemporaryDir onPath;
        QTemporaryDir working;
        QVERIFY(onPath.isValid() && working.isValid());
        const QString record = working.filePath("starts");
        // The mixer on PATH, and a file of the same name in the working folder, which a
        // search through the empty and "." entries of PATH would reach first.
        QVERIFY(writeMixer(onPath.filePath("pavucontrol"), "path", record));
        QVERIFY(writeMixer(working.filePath("pavucontrol"), "working", record));
        QDir::setCurrent(working.path());
        // The empty and "." entries stand before the real folder, so following them would record
        // "working" instead of "path".
        qputenv("PATH", "::.:" + QFile::encodeName(onPath.path()));

        Window w;
        QVERIFY(w.show());
        QPushButton* button = mixerButton(*w.form);
        QVERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);

        // The scripts run as processes of their own and may write late, so this polls for up to 20
        // seconds until both lines are there.
        QTRY_COMPARE_WITH_TIMEOUT(recordedStarts(record).size(), 2, 20000);
        const QStringList starts = recordedStarts(record);
        QCOMPARE(tagsOf(starts), (QStringList{"path", "path"}));
        // Two separate processes.
        QVERIFY2(starts[0] != starts[1], qPrintable(starts.join(", ")));
        QVERIFY(w.reporter.errors.isEmpty());
    }

    void clickIgnoresAMixerGoneMissing()
    {
        QTemporaryDir onPath;
        QVERIFY(onPath.isValid());
        QVERIFY(writeMixer(onPath.filePath("pwvucontrol"), "path", onPath.filePath("starts")));
        qputenv("PATH", QFile::encodeName(onPath.path()));
        Window w;
        QVERIFY(w.show());
        QVERIFY(mixerButton(*w.form)->isVisible());
        // The mixer disappears only after the window has found it, so the click meets a path that
        // no longer exists. It must pass without a message, and the button stays visible.
        QVERIFY(QFile::remove(onPath.filePath("pwvucontrol")));

        QTest::mouseClick(mixerButton(*w.form), Qt::LeftButton);

        QVERIFY(w.reporter.messages.isEmpty());
        QVERIFY(w.reporter.errors.isEmpty());
        QVERIFY(mixerButton(*w.form)->isVisible());
    }

private:
    // Kept as bytes, since PATH need not be valid text in any encoding.
    QByteArray m_path;
    QString m_workingFolder;
};

// Widgets need an application object, which this main function creates.
QTEST_MAIN(TestAboutPage)
#include "tst_about_page.moc"
