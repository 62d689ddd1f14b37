// SPDX-License-Identifier: MIT
// The About text, the program's version information and build stamp, and the search
// for the volume mixer, without any window.

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <string>
#include <vector>

#include "core/about_lines.h"
#include "core/mixer_search.h"
#include "core/version.h"

using namespace tonvara;

// Checks the About text, version constants, build stamp and mixer search without a window. Most
// tests are table driven: a slot ending in _data fills rows, and the slot of the same name fetches
// one row per run by column name and type. This declaration lets std::string serve as such a
// column. The stamp test runs the real CMake script in a child process, while the search test
// replaces the file system with a set of paths.
Q_DECLARE_METATYPE(std::string)

class TestAboutLines : public QObject {
    Q_OBJECT

private slots:
    // The column names and types here must match the QFETCH calls in lines(). Hour and minute are
    // plain numbers, and the expected stamp shows them with two digits, so 0 and 5 give "00:05".
    void lines_data()
    {
        QTest::addColumn<std::string>("version");
        QTest::addColumn<std::string>("platform");
        QTest::addColumn<std::string>("date");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<std::string>("first");
        QTest::addColumn<std::string>("stamp");

        QTest::newRow("this release")
            << std::string("2.0") << std::string("Windows 64-bit") << std::string("2024/10/07") << 6
            << 12 << std::string("Tonvara v. 2.0")
            << std::string("Tonvara compiled for Windows 64-bit, compilation date: 2024/10/07, "
                           "time: 06:12");
        // With an empty version the first line is still "Tonvara v. ", with the blank at its end.
        QTest::newRow("missing version leaves the trailing blank")
            << std::string() << std::string("Linux 64-bit") << std::string("2025/01/31") << 14 << 30
            << std::string("Tonvara v. ")
            << std::string("Tonvara compiled for Linux 64-bit, compilation date: 2025/01/31, "
                           "time: 14:30");
        QTest::newRow("hour 0 and minute 5 are zero-padded")
            << std::string("2.0") << std::string("Linux 64-bit") << std::string("2024/01/01") << 0
            << 5 << std::string("Tonvara v. 2.0")
            << std::string("Tonvara compiled for Linux 64-bit, compilation date: 2024/01/01, "
                           "time: 00:05");
        QTest::newRow("hour 23 and minute 59")
            << std::string("2.0") << std::string("Linux 64-bit") << std::string("2024/12/31") << 23
            << 59 << std::string("Tonvara v. 2.0")
            << std::string("Tonvara compiled for Linux 64-bit, compilation date: 2024/12/31, "
                           "time: 23:59");
    }

    void lines()
    {
        QFETCH(std::string, version);
        QFETCH(std::string, platform);
        QFETCH(std::string, date);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(std::string, first);
        QFETCH(std::string, stamp);

        const AboutLines lines = BuildAboutLines(version, platform, date, hour, minute);
        const AboutLines expected{
            first,
            "",
            "The program allows independent control of frequency, phase and volume on left and "
            "right channels.",
            "Measured data points can be easily captured to data table for storage and later "
            "statistical analysis.",
            "The generator is the perfect tool for psychophysics and psycho-acoustics "
            "laboratory experiments.",
            "",
            "For latest version and more information please visit:",
            "https://tonvara.example.org",
            "",
            stamp,
        };
        // Going line by line makes a failure show the two differing strings; the first mismatch
        // ends the test for this row.
        for (std::size_t i = 0; i < expected.size(); ++i)
            QCOMPARE(lines[i], expected[i]);
    }

    // These values are pinned by hand, so a new version number or home page must be changed here
    // as well as in the rows and texts that quote it.
    void versionInformationComesFromTheProject()
    {
        QCOMPARE(ProductVersion, std::string_view("2.0"));
        QCOMPARE(FileVersion, std::string_view("2.0.0.0"));
        QCOMPARE(HomepageUrl, std::string_view("https://tonvara.example.org"));
    }

    void targetPlatform()
    {
#if defined(__linux__) && UINTPTR_MAX == UINT64_MAX
        QCOMPARE(TargetPlatformName(), std::string("Linux 64-bit"));
#else
        QSKIP("built for another platform than 64-bit Linux");
#endif
    }

    // The build runs core/build_stamp.cmake to write the stamp header; with
    // SOURCE_DATE_EPOCH set, the stamp is that moment in UTC.
    void buildStampHonoursSourceDateEpoch_data()
    {
        QTest::addColumn<QString>("epoch");
        QTest::addColumn<QString>("date");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        // 1728281520 is 22320 seconds past midnight UTC, which is 6 hours and 12 minutes.
        QTest::newRow("this release's moment") << "1728281520"
                                               << "2024/10/07" << 6 << 12;
        // This moment is 359 seconds past midnight; the stamp drops the 59 seconds and keeps
        // minute 5.
        QTest::newRow("just after midnight") << "1704067559"
                                             << "2024/01/01" << 0 << 5;
        // A leading zero would make 08 and 09 invalid octal literals in the generated C++ header,
        // so the numbers must be written as 8 and 9.
        QTest::newRow("hour 8 and minute 9 are not octal") << "1709971740"
                                                           << "2024/03/09" << 8 << 9;
        QTest::newRow("last minute of the year") << "1735689540"
                                                 << "2024/12/31" << 23 << 59;
    }

    // Runs the stamp script in CMake's script mode, writing to a temporary folder, and then reads
    // the generated header as text. The epoch goes only into the child's environment, so the
    // test's own environment stays as it was.
    void buildStampHonoursSourceDateEpoch()
    {
        QFETCH(QString, epoch);
        QFETCH(QString, date);
        QFETCH(int, hour);
        QFETCH(int, minute);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString header = dir.filePath("build_stamp.h");
        QProcess cmake;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOURCE_DATE_EPOCH", epoch);
        // With this zone the row for 2024/12/31 23:59 would come out as 2025/01/01 13:59 if the
        // script used local time.
        env.insert("TZ", "TEST-14"); // 14 hours ahead of UTC: a local stamp would differ
        cmake.setProcessEnvironment(env);
        // TONVARA_SOURCE_DIR must be set for the test run; when it is unset the script path starts
        // at "/core" instead of in the source tree.
        cmake.start("cmake",
                    {"-DOUTPUT=" + header, "-P",
                     qEnvironmentVariable("TONVARA_SOURCE_DIR") + "/core/build_stamp.cmake"});
        // Gives up after a minute, and also fails when cmake cannot be started at all.
        QVERIFY(cmake.waitForFinished(60000));
        QCOMPARE(cmake.exitCode(), 0);

        QFile file(header);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The three constants must follow each other in this order, with only white space between
        // them. The digits are captured as text, so a change to the names or the layout of the
        // header needs a change here.
        const auto match =
            QRegularExpression(
                "CompilationDate = \"([^\"]*)\";\\s*inline constexpr int CompilationHour = "
                "(\\d+);\\s*inline constexpr int CompilationMinute = (\\d+);")
                .match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        QCOMPARE(match.captured(1), date);
        // Comparing text rather than numbers catches padding: "08" would not equal "8".
        QCOMPARE(match.captured(2), QString::number(hour));
        QCOMPARE(match.captured(3), QString::number(minute));
    }

    // Each row gives a PATH, the paths that count as executable, and the expected hit; an empty
    // result means nothing was found. No file needs to exist, because the search asks a callback
    // about each candidate.
    void mixerSearch_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("executables");
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty PATH finds nothing")
            << "" << QStringList{"/usr/bin/pavucontrol"} << "";
        QTest::newRow("no mixer on PATH")
            << "/usr/bin:/bin" << QStringList{"/opt/pavucontrol"} << "";
        QTest::newRow("found in the second directory")
            << "/usr/local/bin:/usr/bin" << QStringList{"/usr/bin/pavucontrol"}
            << "/usr/bin/pavucontrol";
        QTest::newRow("earlier directory wins for the same name")
            << "/a:/b" << QStringList{"/a/pavucontrol", "/b/pavucontrol"} << "/a/pavucontrol";
        // The name decides before the folder: pavucontrol-qt in /b beats pwvucontrol in /a, so a
        // name has to be looked for in all folders before the next name gets its turn.
        QTest::newRow("preferred name wins over directory order")
            << "/a:/b" << QStringList{"/a/pwvucontrol", "/b/pavucontrol-qt"} << "/b/pavucontrol-qt";
        QTest::newRow("last choice alone")
            << "/a" << QStringList{"/a/pwvucontrol"} << "/a/pwvucontrol";
        // The two decoys are what an empty entry would yield if it were joined to the name without
        // a slash or with one.
        QTest::newRow("empty entries are not the working folder")
            << "::/a:" << QStringList{"pavucontrol", "/pavucontrol", "/a/pwvucontrol"}
            << "/a/pwvucontrol";
        QTest::newRow("relative entries are skipped")
            << ".:bin:./x:../y:/a"
            << QStringList{"./pavucontrol", "bin/pavucontrol", "./x/pavucontrol",
                           "../y/pavucontrol", "/a/pavucontrol-qt"}
            << "/a/pavucontrol-qt";
        // The lookup compares exact strings, so joining with a second slash, as in
        // "/opt/mix//pavucontrol", would find nothing.
        QTest::newRow("trailing slash of a directory")
            << "/opt/mix/" << QStringList{"/opt/mix/pavucontrol"} << "/opt/mix/pavucontrol";
        // The root folder is itself a trailing slash, and must give "/pavucontrol" rather than an
        // empty entry's result or a doubled slash.
        QTest::newRow("the root directory") << "/" << QStringList{"/pavucontrol"} << "/pavucontrol";
    }

    void mixerSearch()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, executables);
        QFETCH(QString, expected);

        const QSet<QString> present(executables.begin(), executables.end());
        QStringList asked;
        // The callback notes each candidate before it answers, so the check below also sees the
        // paths that were tried and rejected.
        const std::string found =
            findOnSearchPath(MixerNames, path.toStdString(), [&](const std::string& candidate) {
                asked << QString::fromStdString(candidate);
                return present.contains(QString::fromStdString(candidate));
            });
        QCOMPARE(QString::fromStdString(found), expected);
        // Only absolute candidates are ever looked at.
        for (const QString& candidate : asked)
            QVERIFY2(candidate.startsWith('/'), qPrintable(candidate));
    }
};

// No application object is made; waitForFinished() works without an event loop.
QTEST_APPLESS_MAIN(TestAboutLines)
#include "tst_about_lines.moc"
