// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "core/version.h"

namespace tonvara {

namespace {

constexpr std::string_view ProgramName = "tonvara";

// The options of our own; --help lists them in this order.
struct Option {
    std::string_view shortName;
    std::string_view longName;
    std::string_view help;
    CommandLineAction action;
};

constexpr std::array<Option, 3> Options{{
    {"-h", "--help", "show this help and exit", CommandLineAction::ShowHelp},
    {"-v", "--version", "show the version and exit", CommandLineAction::ShowVersion},
    {"", "--remote", "COMMAND ...: drive the running window (below)", CommandLineAction::Remote},
}};

// Qt's standard options for widget programs on Linux (QApplication and QGuiApplication),
// as Qt reads them: with one dash or two, a value as the next word, and for some also
// after '='.
enum class QtValue { None, NextWord, NextWordOrEquals };

struct QtOption {
    std::string_view name;
    QtValue value;
};

constexpr std::array<QtOption, 14> QtOptions{{
    {"platform", QtValue::NextWord},
    {"platformpluginpath", QtValue::NextWord},
    {"platformtheme", QtValue::NextWord},
    {"plugin", QtValue::NextWord},
    {"qwindowgeometry", QtValue::NextWord},
    {"qwindowicon", QtValue::NextWord},
    {"qwindowtitle", QtValue::NextWord},
    {"session", QtValue::NextWord},
    {"display", QtValue::NextWord},
    {"geometry", QtValue::NextWord},
    {"style", QtValue::NextWordOrEquals},
    {"stylesheet", QtValue::NextWordOrEquals},
    {"reverse", QtValue::None},
    {"widgetcount", QtValue::None},
}};

CommandLine usageError(std::string text)
{
    return {CommandLineAction::UsageError, std::move(text), {}};
}

std::string quoted(std::string_view word)
{
    return "'" + std::string(word) + "'";
}

} // namespace

CommandLine parseCommandLine(std::span<const std::string_view> arguments)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view word = arguments[i];
        if (word.size() < 2 || word.front() != '-')
            return usageError("unexpected argument " + quoted(word));

        const auto own = std::find_if(Options.begin(), Options.end(), [&](const Option& o) {
            return word == o.shortName || word == o.longName;
        });
        if (own != Options.end() && own->action == CommandLineAction::Remote) {
            // Everything after it is the command, whatever it looks like.
            CommandLine remote{CommandLineAction::Remote, {}, {}};
            remote.remote = parseRemoteCommand(arguments.subspan(i + 1));
            if (!remote.remote.error.empty())
                return usageError(remote.remote.error);
            return remote;
        }
        if (own != Options.end())
            return {own->action, {}, {}};

        // Qt reads "--style" as "-style"; what follows '=' is a value.
        std::string_view name = word.substr(word.starts_with("--") ? 2 : 1);
        const std::size_t equals = name.find('=');
        const bool hasInlineValue = equals != std::string_view::npos;
        name = name.substr(0, equals);
        const auto qt = std::find_if(QtOptions.begin(), QtOptions.end(),
                                     [&](const QtOption& o) { return name == o.name; });
        if (qt == QtOptions.end())
            return usageError("unknown option " + quoted(word));
        if (hasInlineValue && qt->value == QtValue::None)
            return usageError("option " + quoted("-" + std::string(name)) + " takes no value");
        if (hasInlineValue && qt->value == QtValue::NextWord)
            return usageError("option " + quoted("-" + std::string(name)) +
                              " takes its value as the next argument, not after '='");
        if (!hasInlineValue && qt->value != QtValue::None) {
            if (i + 1 == arguments.size())
                return usageError("option " + quoted(word) + " needs a value");
            ++i; // the value is Qt's to read, whatever it looks like
        }
    }
    return {};
}

std::string helpText()
{
    std::string text = "Usage: " + std::string(ProgramName) + " [OPTION]...\n";
    text += "Play a continuous stereo tone whose left and right channels each have their own\n"
            "frequency, phase and volume, set in a window of its own.\n"
            "\n"
            "Options:\n";
    for (const Option& option : Options) {
        if (option.action == CommandLineAction::Remote)
            continue; // its own lines below
        std::string names = std::string(option.shortName) + ", " + std::string(option.longName);
        names.resize(std::max<std::size_t>(names.size() + 2, 16), ' ');
        text += "  " + names + std::string(option.help) + "\n";
    }
    text += remoteHelpText();
    text += "\n"
            "Qt's standard options are taken as well, among them -platform NAME, -style NAME,\n"
            "-reverse, -display DISPLAY and -geometry GEOMETRY.\n"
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
    case CommandLineAction::RunWindow:
    case CommandLineAction::Remote:
        break;
    }
    return 0;
}

} // namespace tonvara
