// SPDX-License-Identifier: MIT
// The command line: which action each command line asks for, and what the program
// itself answers to --help, --version and a mistake when no display is there.

#include <QFile>
#include <QProcess>
#include <QTest>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "core/version.h"

using namespace tonvara;

Q_DECLARE_METATYPE(tonvara::CommandLineAction)

namespace {

CommandLine parse(const QStringList& words)
{
    std::vector<std::string> storage;
    for (const QString& word : words)
        storage.push_back(word.toStdString());
    const std::vector<std::string_view> arguments(storage.begin(), storage.end());
    return parseCommandLine(arguments);
}

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The program as a user without a desktop starts it: no display of any kind, no runtime
// folder, no platform chosen for Qt.
Run runProgram(const QStringList& arguments, const QString& outputFile = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        environment.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    if (!outputFile.isEmpty())
        program.setStandardOutputFile(outputFile);
    program.start(QStringLiteral(TONVARA_PROGRAM), arguments);
    Run run;
    if (!program.waitForFinished(30'000) || program.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = program.exitCode();
    run.out = program.readAllStandardOutput();
    run.err = program.readAllStandardError();
    return run;
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void actions_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<CommandLineAction>("action");
        QTest::addColumn<QString>("error");

        using A = CommandLineAction;
        const QStringList none;
        QTest::newRow("nothing opens the window") << none << A::RunWindow << QString();
        QTest::newRow("--help") << QStringList{"--help"} << A::ShowHelp << QString();
        QTest::newRow("-h") << QStringList{"-h"} << A::ShowHelp << QString();
        QTest::newRow("--version") << QStringList{"--version"} << A::ShowVersion << QString();
        QTest::newRow("-v") << QStringList{"-v"} << A::ShowVersion << QString();
        QTest::newRow("the first option of ours decides")
            << QStringList{"--version", "--help", "--bogus"} << A::ShowVersion << QString();
        QTest::newRow("a mistake before an option of ours decides")
            << QStringList{"--bogus", "--help"} << A::UsageError
            << QString("unknown option '--bogus'");
        QTest::newRow("Qt's options and their values are left to Qt")
            << QStringList{"-platform", "xcb",           "--style",   "Fusion",
                           "-reverse",  "-style=Fusion", "-geometry", "800x600+0+0"}
            << A::RunWindow << QString();
        QTest::newRow("Qt's option before ours")
            << QStringList{"-display", ":1", "-v"} << A::ShowVersion << QString();
        QTest::newRow("a Qt option's value is never read as an option")
            << QStringList{"-platform", "--version"} << A::RunWindow << QString();
        QTest::newRow("a Qt option without its value")
            << QStringList{"-style", "Fusion", "-platform"} << A::UsageError
            << QString("option '-platform' needs a value");
        QTest::newRow("a value after '=' where Qt reads only the next word")
            << QStringList{"--platform=xcb"} << A::UsageError
            << QString("option '-platform' takes its value as the next argument, not after '='");
        QTest::newRow("a value given to a Qt switch")
            << QStringList{"-reverse=yes"} << A::UsageError
            << QString("option '-reverse' takes no value");
        QTest::newRow("a file name") << QStringList{"tone.wav"} << A::UsageError
                                     << QString("unexpected argument 'tone.wav'");
        QTest::newRow("a lone dash")
            << QStringList{"-"} << A::UsageError << QString("unexpected argument '-'");
        QTest::newRow("short options are not bundled")
            << QStringList{"-hv"} << A::UsageError << QString("unknown option '-hv'");
        QTest::newRow("our options take no value")
            << QStringList{"--help=all"} << A::UsageError << QString("unknown option '--help=all'");
        QTest::newRow("no abbreviations")
            << QStringList{"--vers"} << A::UsageError << QString("unknown option '--vers'");
        QTest::newRow("a single dash is not a long option of ours")
            << QStringList{"-help"} << A::UsageError << QString("unknown option '-help'");
    }

    void actions()
    {
        QFETCH(QStringList, words);
        QFETCH(CommandLineAction, action);
        QFETCH(QString, error);
        const CommandLine commandLine = parse(words);
        QCOMPARE(commandLine.action, action);
        QCOMPARE(QString::fromStdString(commandLine.error), error);
    }

    // What a terminal shows: lines of at most 80 columns, every option of ours named.
    void helpFitsATerminal()
    {
        const QString help = QString::fromStdString(helpText());
        QVERIFY(help.endsWith('\n'));
        for (const QString& line : help.split('\n'))
            QVERIFY2(line.size() <= 80, qPrintable(line));
        for (const char* option : {"-h, --help", "-v, --version"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
    }

    // The version, and the copyright line exactly as the licence gives it.
    void versionNamesTheLicence()
    {
        QFile licence(qEnvironmentVariable("TONVARA_SOURCE_DIR") + "/LICENSE");
        QVERIFY(licence.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList licenceLines = QString::fromUtf8(licence.readAll()).split('\n');
        QCOMPARE(licenceLines.first(), QStringLiteral("MIT License"));
        const QStringList lines = QString::fromStdString(versionText()).split('\n');
        QCOMPARE(lines.value(0), "Tonvara " + QString::fromLatin1(ProductVersion));
        QVERIFY(licenceLines.contains(lines.value(1)));
        QVERIFY(lines.value(1).startsWith(QLatin1String("Copyright (c) ")));
        QVERIFY(lines.value(2).contains(QLatin1String("MIT licence")));
    }

    void programWithoutDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");

        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << QByteArray::fromStdString(helpText()) << QByteArray();
        QTest::newRow("--version after Qt's options")
            << QStringList{"-platform", "xcb", "--version"} << 0
            << QByteArray::fromStdString(versionText()) << QByteArray();
        QTest::newRow("an unknown option")
            << QStringList{"--frequency", "440"} << UsageExitStatus << QByteArray()
            << QByteArray("tonvara: unknown option '--frequency'\n"
                          "Try 'tonvara --help' for more information.\n");
    }

    // Answered before Qt starts: no display needed, and no word from Qt on the way.
    void programWithoutDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        const Run run = runProgram(arguments);
        QCOMPARE(run.err, err);
        QCOMPARE(run.out, out);
        QCOMPARE(run.exitCode, exitCode);
    }

    // An answer that could not be written is a failure, not a success.
    void unwritableOutputFails()
    {
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        const Run run = runProgram({QStringLiteral("--version")}, QStringLiteral("/dev/full"));
        QCOMPARE(run.exitCode, 1);
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
