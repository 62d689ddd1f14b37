// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <algorithm>
#include <ostream>
#include <vector>

#include "core/version.h"

namespace tonvara {

namespace {

// Turns the argument list into one CommandLine that says what to do next, and writes the answers
// that need no window. parseCommandLine cuts off the words from --remote on, runs
// QCommandLineParser over the rest and checks the outcome in a fixed order: our own values, help,
// version, unknown options, other parser errors, stray arguments, and last the remote command. The
// first mistake found ends the reading through usageError. Both parseCommandLine and helpText
// build an Options, so what is accepted and what is listed come from one table. answerCommandLine
// then picks the stream and the exit status.
constexpr std::string_view ProgramName = "tonvara";

// The members are also the keys for the results: the parser is asked isSet() and value() with the
// same objects it was given.
struct Options {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("show this help and exit")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("show the version and exit")};
    QCommandLineOption soundServer{
        QStringLiteral("sound-server"),
        QStringLiteral("play through pipewire or pulseaudio. By default\n"
                       "PipeWire's own protocol only where PipeWire\n"
                       "serves the sound: its PulseAudio service answers\n"
                       "the PulseAudio socket, or its graph has an audio\n"
                       "output, or no PulseAudio server answers at all;\n"
                       "otherwise the PulseAudio client (a PulseAudio\n"
                       "daemon that owns the sound is used even while a\n"
                       "PipeWire daemon answers)"),
        QStringLiteral("server")};
    // The range in the text is filled in from the constants that parseCommandLine checks against,
    // so the help follows a change of the bounds.
    QCommandLineOption latency{
        QStringLiteral("latency"),
        QStringLiteral("ask the sound server for periods of MS\nmilliseconds (%1 to %2)")
            .arg(LatencyMinMs)
            .arg(LatencyMaxMs),
        QStringLiteral("ms")};

    // Pointers into this object, which must outlive their use. The order is that of the help text,
    // and an option left out here is neither parsed nor listed.
    std::vector<const QCommandLineOption*> all() const
    {
        return {&help, &version, &soundServer, &latency};
    }
};

// Qt's own options on this system, which QApplication takes out of the arguments:
// QGuiApplication's, QApplication's and the X11 platform's (the Wayland platform takes
// none), each with one dash or two. The first pass knows them, so that a word that is
// neither the program's nor Qt's is named before Qt starts, which without a display it
// could not.
struct QtOption {
    const char* name;
    bool takesValue;
};
// takesValue decides whether the following word belongs to the option: for "-style NAME" it is
// swallowed as the value, while with false it would be left over as an unexpected argument.
constexpr QtOption QtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"session", true},
    {"qmljsdebugger", true},   {"style", true},
    {"stylesheet", true},      {"display", true},
    {"geometry", true},        {"name", true},
    {"title", true},           {"visual", true},
    {"reverse", false},        {"widgetcount", false},
    {"testability", false},    {"nograb", false},
    {"dograb", false},         {"qdevel", false},
};

// Starts from a fresh CommandLine, so sound choices read before the mistake are dropped.
CommandLine usageError(std::string text)
{
    CommandLine commandLine;
    commandLine.action = CommandLineAction::UsageError;
    commandLine.error = std::move(text);
    return commandLine;
}

std::string quoted(const QString& word)
{
    return "'" + word.toStdString() + "'";
}

// The word of `arguments` an unknown option name came from, for the message.
QString wordOf(const QStringList& arguments, const QString& name)
{
    for (const QString& word : arguments) {
        // The parser reports names without dashes or value, so both are taken off for the
        // comparison: the name "foo" finds the word "--foo=3", which is returned as it was typed.
        QString bare = word;
        while (bare.startsWith(QLatin1Char('-')))
            bare.remove(0, 1);
        if (word.startsWith(QLatin1Char('-')) &&
            (bare == name || bare.startsWith(name + QLatin1Char('='))))
            return word;
    }
    return QStringLiteral("-") + name;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments, CommandLinePass pass)
{
    // Everything after --remote is the command: split it off before the parser sees it.
    const auto remoteAt = std::find(arguments.begin() + std::min<qsizetype>(1, arguments.size()),
                                    arguments.end(), QStringLiteral("--remote"));
    // Without --remote, remoteAt is the end and this is the whole list. The search starts behind
    // the program's name, and the min() keeps that start within an empty list. Only the exact word
    // splits: "--remote=x" stays here and is refused as unknown.
    const QStringList own(arguments.begin(), remoteAt);

    const Options options;
    QCommandLineParser parser;
    // A word with one dash is one option: Qt's own are written so (-reverse is not -r -e -v).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QCommandLineOption* option : options.all())
        parser.addOption(*option);
    if (pass == CommandLinePass::BeforeQt) {
        // A value name that is not empty is what makes QCommandLineOption expect a value.
        for (const QtOption& qt : QtOptions)
            parser.addOption(qt.takesValue ? QCommandLineOption(QString::fromLatin1(qt.name),
                                                                QString(), QStringLiteral("value"))
                                           : QCommandLineOption(QString::fromLatin1(qt.name)));
    }
    // The parser wants the program's name as first element, so an empty list gets an empty one. A
    // failure is only remembered here, because help and version take precedence over it.
    const bool parsed = parser.parse(own.isEmpty() ? QStringList{QString()} : own);

    // Values of ours are checked before anything else, in either pass.
    CommandLine commandLine;
    if (parser.isSet(options.soundServer)) {
        const QString server = parser.value(options.soundServer);
        if (server == QLatin1String("pipewire"))
            commandLine.sound.server = SoundServerChoice::PipeWire;
        else if (server == QLatin1String("pulseaudio"))
            commandLine.sound.server = SoundServerChoice::PulseAudio;
        else
            return usageError("--sound-server takes pipewire or pulseaudio, not " + quoted(server));
    }
    if (parser.isSet(options.latency)) {
        const QString text = parser.value(options.latency);
        bool whole = false;
        // toUInt() clears `whole` for texts such as "2.5", "-5" or "". Both bounds are accepted: 1
        // and 1000 pass, 0 and 1001 do not.
        const uint ms = text.toUInt(&whole);
        if (!whole || ms < LatencyMinMs || ms > LatencyMaxMs)
            return usageError("--latency takes a whole number of milliseconds from " +
                              std::to_string(LatencyMinMs) + " to " + std::to_string(LatencyMaxMs) +
                              ", not " + quoted(text));
        commandLine.sound.latencyMs = ms;
    }

    // Help wins over version, and both win over unknown words: "--help --bogus" shows the help.
    // "--latency 0 --help" does not, as the value was refused above.
    if (parser.isSet(options.help)) {
        commandLine.action = CommandLineAction::ShowHelp;
        return commandLine;
    }
    if (parser.isSet(options.version)) {
        commandLine.action = CommandLineAction::ShowVersion;
        return commandLine;
    }
    // parse() fails for unknown options too. Asking for them first gives a message that quotes the
    // word as typed.
    if (!parser.unknownOptionNames().isEmpty())
        return usageError("unknown option " +
                          quoted(wordOf(own, parser.unknownOptionNames().first())));
    // What remains is, for example, an option at the end of the line without its value.
    if (!parsed)
        return usageError(parser.errorText().toStdString());
    if (!parser.positionalArguments().isEmpty())
        return usageError("unexpected argument " + quoted(parser.positionalArguments().first()));
    if (remoteAt != arguments.end()) {
        // The views in `words` point into these strings, so the vector must be complete before
        // they are taken: growing it later would move the strings and leave the views dangling.
        std::vector<std::string> storage;
        for (auto word = remoteAt + 1; word != arguments.end(); ++word)
            storage.push_back(word->toStdString());
        const std::vector<std::string_view> words(storage.begin(), storage.end());
        commandLine.remote = parseRemoteCommand(words);
        // Only a malformed command is a usage error. A `refusal` stays in the command and is
        // reported by runRemoteCommand, with another exit status.
        if (!commandLine.remote.error.empty())
            return usageError(commandLine.remote.error);
        commandLine.action = CommandLineAction::Remote;
    }
    return commandLine;
}

std::string helpText()
{
    std::string text = "Usage: " + std::string(ProgramName) + " [OPTION]...\n";
    text += "Play a continuous stereo tone whose left and right channels each have their own\n"
            "frequency, phase and volume, set in a window of its own.\n"
            "\n"
            "Options:\n";
    const Options options;
    for (const QCommandLineOption* option : options.all()) {
        QStringList names;
        for (const QString& name : option->names())
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        QString shown = names.join(QStringLiteral(", "));
        if (!option->valueName().isEmpty())
            shown += QLatin1Char('=') + option->valueName().toUpper();
        std::string line = "  " + shown.toStdString();
        // Descriptions start in column 25, at least two blanks after the names. "
        // --sound-server=SERVER" has 23 characters and just fits; a longer one would shift its
        // first line only, since the following lines are indented by a fixed 25.
        line.resize(std::max<std::size_t>(line.size() + 2, 25), ' ');
        const QStringList description = option->description().split(QLatin1Char('\n'));
        text += line + description.first().toStdString() + "\n";
        for (qsizetype i = 1; i < description.size(); ++i)
            text += std::string(25, ' ') + description.at(i).toStdString() + "\n";
    }
    text += remoteHelpText();
    text += "\n"
            "Qt's standard options are taken as well, among them -platform NAME, -style NAME,\n"
            "-reverse, -display DISPLAY and -geometry GEOMETRY.\n"
            "\n"
            "No sound, or a wrong level? Run\n"
            "  QT_LOGGING_RULES=\"tonvara.sound.debug=true\" tonvara\n"
            "for the sound log on standard error; TROUBLESHOOTING in the manual page tells\n"
            "what to look at and what to send.\n"
            "\n"
            "The manual page tonvara(1) tells more.\n";
    return text;
}

std::string versionText()
{
    return "Tonvara " + std::string(ProductVersion) +
           "\n"
           "Copyright (c) 2024-2026 The Tonvara developers\n"
           "Free software under the MIT licence; there is NO WARRANTY.\n";
}

int answerCommandLine(const CommandLine& commandLine, std::ostream& out, std::ostream& err)
{
    switch (commandLine.action) {
    case CommandLineAction::ShowHelp:
        // Flushed before the stream is tested, so that a write which fails only when the buffer is
        // emptied still gives status 1.
        out << helpText() << std::flush;
        return out ? 0 : 1;
    case CommandLineAction::ShowVersion:
        out << versionText() << std::flush;
        return out ? 0 : 1;
    case CommandLineAction::UsageError:
        err << ProgramName << ": " << commandLine.error << "\nTry '" << ProgramName
            << " --help' for more information.\n"
            << std::flush;
        return UsageExitStatus;
    // Neither has a text to print. Naming them in place of a default lets the compiler warn about
    // a new action without a case.
    case CommandLineAction::RunWindow:
    case CommandLineAction::Remote:
        break;
    }
    return 0;
}

} // namespace tonvara
