// SPDX-License-Identifier: MIT
// The command line: which action each command line asks for, and what the program
// itself answers to --help, --version and a mistake when no display is there.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "core/number_text.h"
#include "core/play_time.h"
#include "core/remote_names.h"
#include "core/version.h"

using namespace tonvara;

// QTest keeps the cells of a data table as values of Qt's meta-type system, so CommandLineAction
// and RemoteCommand::Kind must be known to it before addColumn and QFETCH can carry them. The
// macro has to stand outside any namespace, hence the full names.
Q_DECLARE_METATYPE(tonvara::CommandLineAction)
Q_DECLARE_METATYPE(tonvara::SoundServerChoice)
Q_DECLARE_METATYPE(tonvara::RemoteCommand::Kind)

namespace {

// Puts a program name in front, as in argv, so that the rows below hold just the words typed after
// it.
CommandLine parse(const QStringList& words, CommandLinePass pass)
{
    return parseCommandLine(QStringList{QStringLiteral("tonvara")} + words, pass);
}

// What one run of the program left behind. The defaults are also the answer for a run that did not
// start, crashed or did not end in time, so a caller can compare the fields without asking first
// whether the run worked.
struct Run {
    // -1 is no exit status a Unix process can report, so a failed run cannot pass for a real
    // answer.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The program as a user without a desktop starts it: no display of any kind, no runtime
// folder, no platform chosen for Qt.
Run runProgram(const QStringList& arguments, const QString& outputFile = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Taken out of a copy, so the test's own environment stays as it is. Without this a run from a
    // desktop session, or one with a Qt platform set for the tests, would lend the program a
    // display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        environment.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    // The file has to be set before start(). The output then goes straight to it, and Run::out
    // stays empty.
    if (!outputFile.isEmpty())
        program.setStandardOutputFile(outputFile);
    // QStringLiteral needs a literal, so the build has to define TONVARA_PROGRAM with its quotes.
    // start() returns without reporting a failure; a program that cannot be started shows up in
    // the wait below.
    program.start(QStringLiteral(TONVARA_PROGRAM), arguments);
    Run run;
    // The limit is in milliseconds. A crash counts as finished, so the exit status is asked for as
    // well. After a timeout the QProcess destructor kills the program as this function returns.
    if (!program.waitForFinished(30'000) || program.exitStatus() != QProcess::NormalExit)
        return run;
    // Read once the program has ended, so both channels are complete. QProcess collects them while
    // it waits, so a long help text cannot block the program on a full pipe.
    run.exitCode = program.exitCode();
    run.out = program.readAllStandardOutput();
    run.err = program.readAllStandardError();
    return run;
}

} // namespace

// QTest runs each private slot as a test, and a slot named with _data fills the table its namesake
// runs through, once per row. The tests work at three depths: word lists go through parse() to
// parseCommandLine, times go straight to parseRemoteCommand with a chosen clock reading, and
// runProgram starts the built program and looks at its output and exit status. The slots share no
// state, so each can be run alone.
class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    // What each pass makes of a command line: before Qt has taken its own options out,
    // they are let through and any other word the program does not know is a mistake;
    // after, every word not the program's is.
    void actions_data()
    {
        // The cells of a row must follow the order and the exact types of these columns, as QTest
        // checks them when the test runs. A plain string literal is stored as a QString, which is
        // why the text columns have that type.
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<CommandLineAction>("beforeQt");
        QTest::addColumn<CommandLineAction>("afterQt");
        // Empty where the later pass succeeds. Where the first pass opens the window and the
        // second refuses, the text belongs to the second.
        QTest::addColumn<QString>("error");

        using A = CommandLineAction;
        const QStringList none;
        QTest::newRow("nothing opens the window") << none << A::RunWindow << A::RunWindow << "";
        QTest::newRow("--help") << QStringList{"--help"} << A::ShowHelp << A::ShowHelp << "";
        QTest::newRow("-h") << QStringList{"-h"} << A::ShowHelp << A::ShowHelp << "";
        QTest::newRow("--version")
            << QStringList{"--version"} << A::ShowVersion << A::ShowVersion << "";
        QTest::newRow("-v") << QStringList{"-v"} << A::ShowVersion << A::ShowVersion << "";
        // Help wins although --version stands first, so the order of the two words does not
        // decide.
        QTest::newRow("help before version")
            << QStringList{"--version", "--help"} << A::ShowHelp << A::ShowHelp << "";
        // Refused in the first pass already. The message names the option and not the 440 after
        // it, so reading stops at the first mistake.
        QTest::newRow("an option neither the program's nor Qt's")
            << QStringList{"--frequency", "440"} << A::UsageError << A::UsageError
            << "unknown option '--frequency'";
        // The first pass must know that -platform takes a value; otherwise "offscreen" would be
        // refused as an unexpected argument. In the second pass the same words stand for something
        // Qt left over, and the option itself is the mistake.
        QTest::newRow("Qt's option with its value")
            << QStringList{"-platform", "offscreen"} << A::RunWindow << A::UsageError
            << "unknown option '-platform'";
        QTest::newRow("Qt's option with two dashes")
            << QStringList{"--qwindowtitle", "Left ear"} << A::RunWindow << A::UsageError
            << "unknown option '--qwindowtitle'";
        // Even in the second pass, where -platform alone would be an error, the request for the
        // version wins and no error text is set.
        QTest::newRow("version among words Qt may take")
            << QStringList{"-platform", "xcb", "--version"} << A::ShowVersion << A::ShowVersion
            << "";
        QTest::newRow("a file name") << QStringList{"tone.wav"} << A::UsageError << A::UsageError
                                     << "unexpected argument 'tone.wav'";
        QTest::newRow("the sound server")
            << QStringList{"--sound-server=pipewire"} << A::RunWindow << A::RunWindow << "";
        QTest::newRow("the sound server as the next word")
            << QStringList{"--sound-server", "pulseaudio"} << A::RunWindow << A::RunWindow << "";
        QTest::newRow("an unknown sound server")
            << QStringList{"--sound-server=jack"} << A::UsageError << A::UsageError
            << "--sound-server takes pipewire or pulseaudio, not 'jack'";
        QTest::newRow("a latency")
            << QStringList{"--latency=6"} << A::RunWindow << A::RunWindow << "";
        // Zero and 1001 are the nearest whole numbers outside the range from 1 to 1000, so these
        // rows pin both ends.
        QTest::newRow("a latency of zero")
            << QStringList{"--latency=0"} << A::UsageError << A::UsageError
            << "--latency takes a whole number of milliseconds from 1 to 1000, not '0'";
        QTest::newRow("a latency above a second")
            << QStringList{"--latency=1001"} << A::UsageError << A::UsageError
            << "--latency takes a whole number of milliseconds from 1 to 1000, not '1001'";
        QTest::newRow("a latency with a fraction")
            << QStringList{"--latency=2.5"} << A::UsageError << A::UsageError
            << "--latency takes a whole number of milliseconds from 1 to 1000, not '2.5'";
        // A missing value is reported as an empty one, with the same text as a bad number.
        QTest::newRow("a latency without its value")
            << QStringList{"--latency"} << A::UsageError << A::UsageError
            << "--latency takes a whole number of milliseconds from 1 to 1000, not ''";
        // Were the word split into single letters, the v in it would ask for the version. It is
        // taken whole: let through in the first pass, unknown in the second.
        QTest::newRow("Qt's one-dash options are one word each")
            << QStringList{"-reverse"} << A::RunWindow << A::UsageError
            << "unknown option '-reverse'";
        // The -5 looks like an option but is the command's value: after --remote the words are no
        // longer searched for options, in either pass.
        QTest::newRow("remote: the rest is its command")
            << QStringList{"--remote", "set", "LeftPhase", "-5"} << A::Remote << A::Remote << "";
        QTest::newRow("remote without a command")
            << QStringList{"--remote"} << A::UsageError << A::UsageError
            << "--remote needs a command: set, start, stop, capture, clear, get, table, wait or "
               "cancel";
        QTest::newRow("remote: a lock set to a word of its own")
            << QStringList{"--remote", "set", "VolumeLock", "yes"} << A::UsageError << A::UsageError
            << "set VolumeLock takes true or false, not 'yes'";
        QTest::newRow("remote: a lock set to a number")
            << QStringList{"--remote", "set", "FrequencyLock", "1"} << A::UsageError
            << A::UsageError << "set FrequencyLock takes true or false, not '1'";
        QTest::newRow("remote: a lock set in capitals")
            << QStringList{"--remote", "set", "FrequencyLock", "TRUE"} << A::UsageError
            << A::UsageError << "set FrequencyLock takes true or false, not 'TRUE'";
        // The count leaves out the command's own name: "VolumeLock" is the one argument. A wrong
        // number of words is told apart from a wrong state, which gets the lock's own message.
        QTest::newRow("remote: a lock without its state")
            << QStringList{"--remote", "set", "VolumeLock"} << A::UsageError << A::UsageError
            << "'set' with 1 argument(s) is not a remote command";
        // Just below the range; remoteCommands_data has 0 and 86400 themselves accepted, so both
        // ends belong to it.
        QTest::newRow("remote: wait for a negative time")
            << QStringList{"--remote", "wait", "-1"} << A::UsageError << A::UsageError
            << "wait takes a number of seconds from 0 to 86400, not '-1'";
        QTest::newRow("remote: wait for longer than a day")
            << QStringList{"--remote", "wait", "86401"} << A::UsageError << A::UsageError
            << "wait takes a number of seconds from 0 to 86400, not '86401'";
        QTest::newRow("remote: wait for a time with its unit")
            << QStringList{"--remote", "wait", "5s"} << A::UsageError << A::UsageError
            << "wait takes a number of seconds from 0 to 86400, not '5s'";
        // The number overflows a double and must end in the ordinary range message, not in an
        // endless wait.
        QTest::newRow("remote: wait for a time beyond a double")
            << QStringList{"--remote", "wait", "1e999"} << A::UsageError << A::UsageError
            << "wait takes a number of seconds from 0 to 86400, not '1e999'";
        QTest::newRow("remote: wait for two times")
            << QStringList{"--remote", "wait", "1", "2"} << A::UsageError << A::UsageError
            << "'wait' with 2 argument(s) is not a remote command";
        // The +1 is a well-formed time, so the refusal comes from the command and not from the
        // time.
        QTest::newRow("remote: --at on a command that happens at once")
            << QStringList{"--remote", "capture", "--at", "+1"} << A::UsageError << A::UsageError
            << "'capture' takes no --at";
        QTest::newRow("remote: --at on a lock")
            << QStringList{"--remote", "set", "VolumeLock", "true", "--at", "+1"} << A::UsageError
            << A::UsageError << "set VolumeLock takes no --at: a lock changes at once";
        // A missing time has a text of its own, apart from the one for a time that cannot be read.
        QTest::newRow("remote: --at without its time")
            << QStringList{"--remote", "start", "--at"} << A::UsageError << A::UsageError
            << "--at needs a TIME: +SECONDS or microseconds of CLOCK_MONOTONIC";
        // --at and its time must be the last two words. In front of the field's name they are
        // refused, though nothing is missing from the command.
        QTest::newRow("remote: --at before the command's own words")
            << QStringList{"--remote", "set", "--at", "+1", "LeftFrequency", "440"} << A::UsageError
            << A::UsageError << "--at TIME comes once, at the end of the command";
        QTest::newRow("remote: --at twice")
            << QStringList{"--remote", "stop", "--at", "+1", "--at", "+2"} << A::UsageError
            << A::UsageError << "--at TIME comes once, at the end of the command";
        QTest::newRow("remote: a time to set at that is not a number")
            << QStringList{"--remote", "set", "LeftFrequency", "440", "--at", "+soon"}
            << A::UsageError << A::UsageError
            << "--at takes +SECONDS (0 or more) or whole microseconds of CLOCK_MONOTONIC, not "
               "'+soon'";
        QTest::newRow("remote: cancel takes nothing")
            << QStringList{"--remote", "cancel", "all"} << A::UsageError << A::UsageError
            << "'cancel' with 1 argument(s) is not a remote command";
    }

    // Gives the same full word list to both passes. Qt does not run in between, so the second pass
    // sees Qt's options as if Qt had left them.
    void actions()
    {
        QFETCH(QStringList, words);
        QFETCH(CommandLineAction, beforeQt);
        QFETCH(CommandLineAction, afterQt);
        QFETCH(QString, error);
        const CommandLine first = parse(words, CommandLinePass::BeforeQt);
        QCOMPARE(first.action, beforeQt);
        // The row's text may be the later pass's alone: for "-platform offscreen" the first pass
        // gives RunWindow, and comparing its error with "unknown option '-platform'" would fail.
        if (beforeQt == CommandLineAction::UsageError)
            QCOMPARE(QString::fromStdString(first.error), error);
        const CommandLine second = parse(words, CommandLinePass::AfterQt);
        QCOMPARE(second.action, afterQt);
        // Compared in every row, so a command line that is accepted must also leave the error
        // empty.
        QCOMPARE(QString::fromStdString(second.error), error);
    }

    // What a remote command that is taken asks for: a lock's name and state, a field's
    // value, how long to wait.
    void remoteCommands_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<RemoteCommand::Kind>("kind");
        QTest::addColumn<QString>("name");
        // Looked at for lock commands alone; elsewhere false just fills the cell.
        QTest::addColumn<bool>("state");
        QTest::addColumn<double>("number"); // a field's value, or the seconds to wait

        using K = RemoteCommand::Kind;
        QTest::newRow("volume lock on") << QStringList{"set", "VolumeLock", "true"} << K::SetLock
                                        << "VolumeLock" << true << 0.0;
        QTest::newRow("frequency lock off") << QStringList{"set", "FrequencyLock", "false"}
                                            << K::SetLock << "FrequencyLock" << false << 0.0;
        // The same word "set" gives another kind here: the name after it decides between a field
        // with a number and a lock with a state.
        QTest::newRow("a field is no lock") << QStringList{"set", "LeftFrequency", "440"} << K::Set
                                            << "LeftFrequency" << false << 440.0;
        // With no number given, the command must carry the default itself, so whoever runs it need
        // not know whether one was typed.
        QTest::newRow("wait, for the default time")
            << QStringList{"wait"} << K::Wait << "" << false << RemoteWaitDefaultSeconds;
        QTest::newRow("wait, for a fraction")
            << QStringList{"wait", "2.5"} << K::Wait << "" << false << 2.5;
        QTest::newRow("wait, once") << QStringList{"wait", "0"} << K::Wait << "" << false << 0.0;
        QTest::newRow("wait, a day")
            << QStringList{"wait", "86400"} << K::Wait << "" << false << 86400.0;
    }

    void remoteCommands()
    {
        QFETCH(QStringList, words);
        QFETCH(RemoteCommand::Kind, kind);
        QFETCH(QString, name);
        QFETCH(bool, state);
        QFETCH(double, number);
        const CommandLine line =
            parse(QStringList{QStringLiteral("--remote")} + words, CommandLinePass::BeforeQt);
        QCOMPARE(line.action, CommandLineAction::Remote);
        const RemoteCommand& command = line.remote;
        QCOMPARE(command.kind, kind);
        QCOMPARE(QString::fromStdString(command.name), name);
        // The Remote action alone is not enough: a command that is taken must carry no refusal
        // either.
        QVERIFY(command.refusal.empty());
        // Which member holds the answer depends on the kind, so just that one is compared: state
        // for a lock, value for a field, seconds for wait.
        if (kind == RemoteCommand::Kind::SetLock)
            QCOMPARE(command.state, state);
        else if (kind == RemoteCommand::Kind::Set)
            QCOMPARE(command.value, number);
        else
            QCOMPARE(command.seconds, number);
    }

    // The TIME of --at, read against a clock reading of the test's choosing: +SECONDS from
    // it, rounded to the microsecond, or whole microseconds; everything else, and a time
    // beyond a signed 64-bit count, is refused with the text named. The same for every
    // command that takes --at.
    void scheduledTimes_data()
    {
        QTest::addColumn<QString>("time");
        // The clock reading given to the parser, in microseconds. Cells for these columns are
        // written as qint64 where a bare literal would have another type, since QTest does not
        // convert them.
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("at"); // -1: refused
        QTest::addColumn<QString>("error");

        // 1000 seconds in microseconds. With a fixed reading the results are exact: "+0.5" must
        // give 1,000,000,000 + 500,000 = 1,000,500,000.
        constexpr qint64 Now = 1'000'000'000;
        constexpr qint64 Latest = std::numeric_limits<qint64>::max();
        // The two lambdas build the two refusals: this one for text that is not a time at all, the
        // next for a proper time that does not fit. The rows below keep the two apart.
        const auto notATime = [](const char* time) {
            return QStringLiteral("--at takes +SECONDS (0 or more) or whole microseconds of "
                                  "CLOCK_MONOTONIC, not '%1'")
                .arg(QLatin1String(time));
        };
        const auto beyond = [](const char* time) {
            return QStringLiteral("--at %1 lies beyond 64 bits of microseconds")
                .arg(QLatin1String(time));
        };
        QTest::newRow("half a second from now") << "+0.5" << Now << Now + 500'000 << "";
        QTest::newRow("now") << "+0" << Now << Now << "";
        // One millionth of a second is not exact in binary, so a product just under 1 would become
        // 0 if it were cut off instead of rounded.
        QTest::newRow("a microsecond, in the number reading's exponent form")
            << "+1e-6" << Now << Now + 1 << "";
        QTest::newRow("a day from now") << "+86400" << Now << qint64(Now + 86'400'000'000) << "";
        QTest::newRow("microseconds of the clock")
            << "123456789012" << Now << qint64(123456789012) << "";
        // Without a plus the number is a point on the clock, not a distance. Zero lies before Now
        // and is still accepted here.
        QTest::newRow("long past: the window's to refuse") << "0" << Now << qint64(0) << "";
        QTest::newRow("the last microsecond") << "9223372036854775807" << Now << Latest << "";
        // One second is 1,000,000 microseconds, so the sum lands exactly on the largest value and
        // must not be refused.
        QTest::newRow("from now up to the last microsecond")
            << "+1" << Latest - 1'000'000 << Latest << "";

        // "1.5" and "1e6" fail although "+0.5" and "+1e-6" pass: fractions and exponents belong to
        // the form with a plus, while a clock time is digits alone. Spaces are not trimmed, and a
        // second sign, nan and inf are refused even after the plus. newRow copies the name, so the
        // temporary behind qPrintable may go at the end of the statement.
        for (const char* time : {"nan", "+nan", "+inf", "inf", "-5", "+-1", "++1", "+", "", "1.5",
                                 "1e6", " 12", "12 ", "0x10", "+5s", "5us"})
            QTest::newRow(qPrintable(QStringLiteral("not a time: '%1'").arg(time)))
                << time << Now << qint64(-1) << notATime(time);
        // Too large even for a double, yet reported as beyond the range and not as unreadable.
        QTest::newRow("seconds beyond a double")
            << "+1e999" << Now << qint64(-1) << beyond("+1e999");
        // 1e13 seconds are 1e19 microseconds, above the limit of about 9.22e18, though the number
        // itself fits a double easily.
        QTest::newRow("seconds beyond 64 bits of microseconds")
            << "+1e13" << Now << qint64(-1) << beyond("+1e13");
        // 1.000001 seconds are 1,000,001 microseconds, one more than is left before the limit. The
        // distance fits and the sum does not, so the check has to cover the addition.
        QTest::newRow("from now beyond the last microsecond")
            << "+1.000001" << Latest - 1'000'000 << qint64(-1) << beyond("+1.000001");
        QTest::newRow("one beyond the last microsecond")
            << "9223372036854775808" << Now << qint64(-1) << beyond("9223372036854775808");
        // This is 2 to the power of 64, which would wrap round to 0, an accepted time, if the
        // digits were gathered without an overflow check.
        QTest::newRow("beyond unsigned 64 bits")
            << "18446744073709551616" << Now << qint64(-1) << beyond("18446744073709551616");
    }

    void scheduledTimes()
    {
        QFETCH(QString, time);
        QFETCH(qint64, now);
        QFETCH(qint64, at);
        QFETCH(QString, error);
        // The words are string views, so the text they point to needs an owner that lives through
        // the loop.
        const std::string text = time.toStdString();
        // Taken by value: the elements of an initializer list are const, and the time is still to
        // be added to each command.
        for (std::vector<std::string_view> words :
             {std::vector<std::string_view>{"set", "LeftFrequency", "440"},
              std::vector<std::string_view>{"start"}, std::vector<std::string_view>{"stop"}}) {
            words.insert(words.end(), {"--at", text});
            // Called directly because it takes the clock reading as an argument. The words start
            // with the command itself, without --remote.
            const RemoteCommand command = parseRemoteCommand(words, now);
            QCOMPARE(QString::fromStdString(command.error), error);
            // A missing time becomes -1, the table's mark for a refusal. No accepted row expects a
            // negative time, so the two cannot be confused.
            QCOMPARE(command.atUsec.value_or(-1), at);
        }
    }

    // A scheduled command through the whole command line: +SECONDS is taken from the
    // client's own reading of CLOCK_MONOTONIC as the words are read; without --at nothing
    // is scheduled.
    void scheduledCommands_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<RemoteCommand::Kind>("kind");
        // Says how to read the next column: true adds it to the clock at the time of parsing,
        // false takes it as it stands.
        QTest::addColumn<bool>("fromNow");
        QTest::addColumn<qint64>("at"); // from now, or of the clock; -1: at once

        using K = RemoteCommand::Kind;
        QTest::newRow("set, half a second from now")
            << QStringList{"set", "LeftFrequency", "440", "--at", "+0.5"} << K::Set << true
            << qint64(500'000);
        QTest::newRow("start at a time of the clock")
            << QStringList{"start", "--at", "86400000000"} << K::Start << false
            << qint64(86'400'000'000);
        QTest::newRow("stop, two seconds from now")
            << QStringList{"stop", "--at", "+2"} << K::Stop << true << qint64(2'000'000);
        QTest::newRow("set at once")
            << QStringList{"set", "LeftFrequency", "440"} << K::Set << false << qint64(-1);
        QTest::newRow("start at once") << QStringList{"start"} << K::Start << false << qint64(-1);
        QTest::newRow("cancel") << QStringList{"cancel"} << K::Cancel << false << qint64(-1);
    }

    void scheduledCommands()
    {
        QFETCH(QStringList, words);
        QFETCH(RemoteCommand::Kind, kind);
        QFETCH(bool, fromNow);
        QFETCH(qint64, at);
        // The parser reads the clock itself here, so its reading can be known only as lying
        // between two of the test's own. With readings of 10,000,000 and 10,000,040 around it,
        // "+0.5" may give anything from 10,500,000 to 10,500,040.
        const qint64 before = monotonicUsec();
        const CommandLine line =
            parse(QStringList{QStringLiteral("--remote")} + words, CommandLinePass::BeforeQt);
        const qint64 after = monotonicUsec();
        QCOMPARE(line.action, CommandLineAction::Remote);
        QCOMPARE(line.remote.kind, kind);
        if (kind == RemoteCommand::Kind::Set)
            QCOMPARE(line.remote.value, 440.0);
        if (at < 0) {
            QVERIFY(!line.remote.atUsec);
        } else if (fromNow) {
            // Checked before the value is used, since reading an empty optional is undefined;
            // QVERIFY leaves the test when it fails.
            QVERIFY(line.remote.atUsec);
            QVERIFY2(*line.remote.atUsec >= before + at && *line.remote.atUsec <= after + at,
                     qPrintable(QString::number(*line.remote.atUsec - before)));
        } else {
            QCOMPARE(line.remote.atUsec.value_or(-1), at);
        }
    }

    // The sound options reach the sound service's options.
    void soundOptions()
    {
        const CommandLine line =
            parse({"--sound-server=pulseaudio", "--latency=6"}, CommandLinePass::AfterQt);
        QCOMPARE(line.sound.server, SoundServerChoice::PulseAudio);
        // 0 is not a latency the command line accepts, so a missing value shows up as a mismatch.
        QCOMPARE(line.sound.latencyMs.value_or(0), 6u);
        const CommandLine plain = parse({}, CommandLinePass::AfterQt);
        QCOMPARE(plain.sound.server, SoundServerChoice::Automatic);
        // No latency given is an empty optional and not a number, so it stays distinct from a
        // choice.
        QVERIFY(!plain.sound.latencyMs);
    }

    // What a terminal shows: lines of at most 80 columns, every option of ours named.
    void helpFitsATerminal()
    {
        const QString help = QString::fromStdString(helpText());
        QVERIFY(help.endsWith('\n'));
        // Because the text ends with a newline the last piece is empty, which passes the width
        // check.
        for (const QString& line : help.split('\n'))
            QVERIFY2(line.size() <= 80, qPrintable(line));
        for (const char* option :
             {"-h, --help", "-v, --version", "--sound-server=SERVER", "--latency=MS", "--remote"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
    }

    // What `--remote get NAME` can read is named in the help: the values (as `set`'s
    // fields), the locks, Playing and the output's figures. The table's text is what
    // `table` prints.
    void helpNamesWhatGetReads()
    {
        const QString help = QString::fromStdString(helpText());
        const qsizetype from = help.indexOf(QLatin1String("--remote COMMAND"));
        // Needed before mid(): with a position of -1 it would return the whole help, and names
        // from other parts would then count.
        QVERIFY(from >= 0);
        const QString remote = help.mid(from);
        QVERIFY(remote.contains(QLatin1String("get [NAME]")));
        for (const RemoteProperty& property : RemoteProperties) {
            if (property.name == RemotePropertyTableText)
                continue;
            // The length is passed along because a string view need not end in a zero byte.
            const QString name = QString::fromLatin1(property.name.data(), property.name.size());
            // The word boundaries keep a name from being found inside a longer one. The name goes
            // into the pattern unescaped, so it has to consist of plain word characters.
            QVERIFY2(remote.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(name))),
                     qPrintable(name));
        }
    }

    // The help's remote commands that change a lock and wait for a window: every lock a
    // script may write is named under `set LOCK STATE`, and `wait` gives its default time.
    void helpNamesLocksAndWait()
    {
        const QString help = QString::fromStdString(helpText());
        const qsizetype from = help.indexOf(QLatin1String("set LOCK STATE"));
        const qsizetype to = help.indexOf(QLatin1String("start, stop"));
        // The part searched runs from one heading to the next, so the help must keep "set LOCK
        // STATE" ahead of the first "start, stop". Otherwise a lock named elsewhere could count,
        // or the part would be empty.
        QVERIFY(from >= 0 && to > from);
        const QString setLock = help.mid(from, to - from);
        for (const RemoteProperty& property : RemoteProperties) {
            // Properties that write no lock are passed over; a new one that does must be added to
            // this part of the help.
            if (property.writes == Lock::None)
                continue;
            const QString name = QString::fromLatin1(property.name.data(), property.name.size());
            QVERIFY2(setLock.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(name))),
                     qPrintable(name));
        }
        const qsizetype wait = help.indexOf(QLatin1String("wait [SECONDS]"));
        QVERIFY(wait >= 0);
        // Made from the constant the parser's default is tested against, so changing it without
        // the help text fails here.
        const QString seconds = QString::fromStdString(wholeNumberText(RemoteWaitDefaultSeconds));
        // Searching starts at the wait entry, so a default given further up does not count. If
        // nothing is found the result is -1, which is never above the position of wait.
        QVERIFY2(help.indexOf(QStringLiteral("(default %1)").arg(seconds), wait) > wait,
                 qPrintable(help.mid(wait)));
    }

    // The version, and the copyright line exactly as the licence gives it.
    void versionNamesTheLicence()
    {
        // The test's surroundings must set TONVARA_SOURCE_DIR; without it the path is "/LICENSE",
        // and opening that normally fails.
        QFile licence(qEnvironmentVariable("TONVARA_SOURCE_DIR") + "/LICENSE");
        // Text mode turns a carriage return and newline into a newline, so the whole-line
        // comparisons below hold for either kind of line ending.
        QVERIFY(licence.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList licenceLines = QString::fromUtf8(licence.readAll()).split('\n');
        QCOMPARE(licenceLines.first(), QStringLiteral("MIT License"));
        const QStringList lines = QString::fromStdString(versionText()).split('\n');
        // value() gives an empty string for a line that is not there, so a version text that is
        // too short fails the comparison instead of reading past the end.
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

        // The whole output is compared byte for byte with what helpText() gives in this process,
        // so the program may add nothing on either channel.
        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << QByteArray::fromStdString(helpText()) << QByteArray();
        // With no display, starting Qt on xcb would fail, so a clean answer shows that the version
        // is printed before that.
        QTest::newRow("--version after Qt's options")
            << QStringList{"-platform", "xcb", "--version"} << 0
            << QByteArray::fromStdString(versionText()) << QByteArray();
        QTest::newRow("a wrong sound server")
            << QStringList{"--sound-server=alsa"} << UsageExitStatus << QByteArray()
            << QByteArray("tonvara: --sound-server takes pipewire or pulseaudio, not 'alsa'\n"
                          "Try 'tonvara --help' for more information.\n");
        QTest::newRow("an unknown option")
            << QStringList{"--no-such-option"} << UsageExitStatus << QByteArray()
            << QByteArray("tonvara: unknown option '--no-such-option'\n"
                          "Try 'tonvara --help' for more information.\n");
        // "fusion" is passed over as the value of -style, and the first word that is neither Qt's
        // nor the program's is the one named.
        QTest::newRow("an unknown option among Qt's")
            << QStringList{"-reverse", "-style", "fusion", "-nosuch"} << UsageExitStatus
            << QByteArray()
            << QByteArray("tonvara: unknown option '-nosuch'\n"
                          "Try 'tonvara --help' for more information.\n");
        QTest::newRow("a scheduled call's bad time, before any call")
            << QStringList{"--remote", "set", "LeftFrequency", "440", "--at", "+nan"}
            << UsageExitStatus << QByteArray()
            << QByteArray("tonvara: --at takes +SECONDS (0 or more) or whole microseconds of "
                          "CLOCK_MONOTONIC, not '+nan'\n"
                          "Try 'tonvara --help' for more information.\n");
        QTest::newRow("an argument") << QStringList{"tone.wav"} << UsageExitStatus << QByteArray()
                                     << QByteArray("tonvara: unexpected argument 'tone.wav'\n"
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
        // Compared first, so that when a run goes wrong the report shows the message and not just
        // a differing exit status.
        QCOMPARE(run.err, err);
        QCOMPARE(run.out, out);
        QCOMPARE(run.exitCode, exitCode);
    }

    // One of Qt's options that this platform does not take (an X11 one on the offscreen
    // platform, which -platform chooses): Qt's options reach Qt, and what it leaves is
    // named once it has taken its own; the window does not open.
    void qtOptionLeftByThePlatform()
    {
        // The platform is named among the arguments because runProgram takes QT_QPA_PLATFORM away.
        // Of the words left over, the message names -display and not its value ":5".
        const Run run = runProgram({"-platform", "offscreen", "-reverse", "-display", ":5"});
        const QByteArray message("tonvara: unknown option '-display'\n"
                                 "Try 'tonvara --help' for more information.\n");
        // Just the end is compared, since Qt has started by now and may have written lines of its
        // own before it.
        QVERIFY2(run.err.endsWith(message), run.err.constData());
        QCOMPARE(run.exitCode, UsageExitStatus);
    }

    // An answer that could not be written is a failure, not a success.
    void unwritableOutputFails()
    {
        // Writing to /dev/full fails as on a full disk. It is a Linux device, so the test is
        // skipped where there is none.
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        const Run run = runProgram({QStringLiteral("--version")}, QStringLiteral("/dev/full"));
        // A short text can sit in a buffer until it is flushed, so the program has to notice a
        // failure that may come only then. A run that never finished gives -1 and does not pass.
        QCOMPARE(run.exitCode, 1);
    }
};

// Creates a QCoreApplication and no GUI one, so the tests themselves need no display. The moc file
// comes after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
