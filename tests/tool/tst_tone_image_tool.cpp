// SPDX-License-Identifier: MIT
// tone-image, the command-line tool that writes the program's WAVE image for six value
// texts: what sox makes of its output, that the bytes are the builder's, and its refusals.

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "core/tone_image.h"

using namespace tonvara;

// Lets the parameters be a column of the test data, which addColumn and QFETCH pass through
// QVariant.
Q_DECLARE_METATYPE(tonvara::ToneParameters)

namespace {

// The result of one run of the tool. The default exit code of -1 stands for a tool that did not
// start, crashed or ran too long; no normal exit gives it, so a comparison with an expected status
// then fails.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The build folder comes from the environment, so the same test binary can be pointed at any build
// of the tool.
QString toolPath()
{
    return QDir(qEnvironmentVariable("TONVARA_BUILD_DIR")).filePath(QStringLiteral("tone-image"));
}

// Waits without an event loop, unlike the clipboard tests, since the tool needs nothing from this
// process while it runs. QProcess collects both output channels during the wait, so a full image
// cannot block the tool on its pipe.
Run runTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(toolPath(), arguments);
    Run run;
    if (!tool.waitForFinished(60'000) || tool.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = tool.exitCode();
    run.out = tool.readAllStandardOutput();
    run.err = tool.readAllStandardError();
    return run;
}

// The reference bytes, straight from the builder the program uses. The result is dereferenced
// unchecked, so pass only parameters from which an image can be built. QByteArray copies the
// bytes, which is why the image may go at the end of the function.
QByteArray builderBytes(const ToneParameters& p)
{
    const auto image = buildToneImage(p);
    return QByteArray(reinterpret_cast<const char*>(image->bytes.data()),
                      static_cast<qsizetype>(image->bytes.size()));
}

// Splits at every single space and keeps empty parts, so two adjacent spaces would yield an extra
// empty argument. Rows that need blanks or an empty text inside an argument therefore spell out
// their list.
QStringList values(const char* line)
{
    return QString::fromLatin1(line).split(' ');
}

} // namespace

class ToneImageToolTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this first and skips the other tests if it fails, so a missing tool shows as
    // one failure naming its path.
    void initTestCase() { QVERIFY2(QFileInfo(toolPath()).isExecutable(), qPrintable(toolPath())); }

    // sox reads the output as the one-second stereo 8-bit image it is meant to be.
    void soxReadsTheImage()
    {
        const Run run = runTool(values("1000 1000 0 180 63 63"));
        QCOMPARE(run.exitCode, 0);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("tone.wav"));
        {
            // The inner scope closes the file, and so flushes it, before soxi opens it by name.
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(run.out), run.out.size());
        }
        // Asks soxi for one property at a time. Its exit status is not looked at: if it is missing
        // or rejects the file, the output is empty and the comparison fails.
        const auto soxi = [&](const char* option) {
            QProcess p;
            p.start(QStringLiteral("soxi"), {QString::fromLatin1(option), file});
            p.waitForFinished(60'000);
            return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        };
        QCOMPARE(soxi("-c"), QStringLiteral("2"));
        QCOMPARE(soxi("-b"), QStringLiteral("8"));
        QCOMPARE(soxi("-e"), QStringLiteral("Unsigned Integer PCM"));
        QCOMPARE(soxi("-r"), QStringLiteral("44100"));
        // 44100 samples per channel at 44100 Hz make exactly one second.
        QCOMPARE(soxi("-s"), QStringLiteral("44100"));
    }

    // The parameters stand in the order of the arguments: both frequencies, both phases, both
    // volumes.
    void writesTheBuildersBytes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<ToneParameters>("parameters");
        QTest::newRow("start-up defaults")
            << values("1000 1000 0 180 63 63") << ToneParameters{1000, 1000, 0, 180, 63, 63};
        QTest::newRow("different channels")
            << values("440 660 45 90 100 20") << ToneParameters{440, 660, 45, 90, 100, 20};
        QTest::newRow("fractions and exponents") << values("440.25 1.5e3 12.5 -30 127 0")
                                                 << ToneParameters{440.25, 1500, 12.5, -30, 127, 0};
        // Both halves go to the even neighbour: 63.5 becomes 64 and 62.5 becomes 62. Rounding
        // halves up would give 63 for the second.
        QTest::newRow("volumes rounded half to even")
            << values("500 500 0 0 63.5 62.5") << ToneParameters{500, 500, 0, 0, 64, 62};
        QTest::newRow("blanks around the texts")
            << QStringList{QStringLiteral(" 800"), QStringLiteral("800 "), QStringLiteral("\t0"),
                           QStringLiteral("0"),    QStringLiteral(" 50 "), QStringLiteral("50")}
            << ToneParameters{800, 800, 0, 0, 50, 50};
        QTest::newRow("frequency at the limit")
            << values("26460 26460 0 0 100 100") << ToneParameters{26460, 26460, 0, 0, 100, 100};
    }

    void writesTheBuildersBytes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(ToneParameters, parameters);
        const Run run = runTool(arguments);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        // The size is compared first, so truncated output is reported with its length before the
        // contents are checked.
        QCOMPARE(run.out.size(), qsizetype{ImageSize});
        QVERIFY(run.out == builderBytes(parameters));
    }

    // The exit status tells the refusals apart: 1 for a frequency, 2 for a text that is not a
    // number, 3 for values no tone can be built from, 64 for a wrong number of arguments. Rows
    // with two faults pin the order of the checks: all texts first, then the frequencies, then the
    // volumes.
    void refuses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("left frequency too high")
            << values("30000 1000 0 0 63 63") << 1
            << QStringLiteral("Left channel sample rate of 44100 is too Low to play a tone of "
                              "30000Hz");
        // Half a hertz above the 26460 that writesTheBuildersBytes accepts, so the limit applies
        // to the value as given, although the message shows it as a whole number.
        QTest::newRow("right frequency too high")
            << values("1000 26460.5 0 0 63 63") << 1
            << QStringLiteral("Right channel sample rate of 44100 is too Low to play a tone of "
                              "26460Hz");
        QTest::newRow("both too high: the left one is reported")
            << values("40000 30000 0 0 63 63") << 1
            << QStringLiteral("Left channel sample rate of 44100 is too Low to play a tone of "
                              "40000Hz");
        QTest::newRow("a word") << values("1000 1000 0 0 abc 63") << 2
                                << QStringLiteral("\"abc\" is an invalid float");
        QTest::newRow("decimal comma") << values("1000 1000 1,5 0 63 63") << 2
                                       << QStringLiteral("\"1,5\" is an invalid float");
        QTest::newRow("empty text") << QStringList{QStringLiteral("1000"), QString(),
                                                   QStringLiteral("0"),    QStringLiteral("0"),
                                                   QStringLiteral("63"),   QStringLiteral("63")}
                                    << 2 << QStringLiteral("\"\" is an invalid float");
        // The first frequency would be refused with status 1, but the texts are all read before
        // any value is judged, and of the two bad ones the first is named.
        QTest::newRow("first bad text of several, before a refused frequency")
            << values("30000 x 0 y 63 63") << 2 << QStringLiteral("\"x\" is an invalid float");
        QTest::newRow("volume beyond any whole number")
            << values("1000 1000 0 0 1e300 63") << 3
            << QStringLiteral("no tone can be built from these values");
        // The frequency is negative, so the upper limit does not stop it with status 1 and the
        // failure has to be caught while building.
        QTest::newRow("k * omega overflows late in the second")
            << values("-1e303 1 0 0 127 127") << 3
            << QStringLiteral("no tone can be built from these values");
        QTest::newRow("refused frequency beside a volume without a step")
            << values("30000 1000 0 0 1e300 63") << 1
            << QStringLiteral("Left channel sample rate of 44100 is too Low to play a tone of "
                              "30000Hz");
        QTest::newRow("five values") << values("1000 1000 0 0 63") << 64
                                     << QStringLiteral("usage: tone-image LFREQ RFREQ LPHASE "
                                                       "RPHASE LVOL RVOL");
    }

    // A refusal writes its message to standard error and nothing to standard output.
    void refuses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const Run run = runTool(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(QString::fromUtf8(run.err), message + QLatin1Char('\n'));
        QCOMPARE(run.out, QByteArray());
    }

    // Standard output that does not take the image (a full disk) is its own status, not
    // success, with nothing on standard error.
    void outputThatFails()
    {
        QProcess tool;
        // Must be set before start(). Writes to /dev/full fail for lack of space, while standard
        // error still goes to this process.
        tool.setStandardOutputFile(QStringLiteral("/dev/full"));
        tool.start(toolPath(), values("1000 1000 0 180 63 63"));
        QVERIFY(tool.waitForFinished(60'000));
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 4);
        QCOMPARE(tool.readAllStandardError(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(ToneImageToolTest)
#include "tst_tone_image_tool.moc"
