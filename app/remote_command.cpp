// SPDX-License-Identifier: MIT
#include "app/remote_command.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QVariant>
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ostream>
#include <thread>

#include "bus/bus_types.h"
#include "core/number_text.h"
#include "core/remote_names.h"

namespace tonvara {

namespace {

RemoteCommand wrong(std::string text)
{
    RemoteCommand command;
    command.error = std::move(text);
    return command;
}

std::string textOf(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? "true" : "false";
    if (value.typeId() == QMetaType::Double) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.toDouble());
        return std::string(buffer, result.ptr);
    }
    return value.toString().toStdString();
}

// One call to the window; an error reply is written to `err` and gives its status.
struct Reply {
    int status = 0;
    QList<QVariant> arguments;
};

Reply call(const QDBusConnection& bus, const QString& interface, const QString& method,
           const QList<QVariant>& arguments, std::ostream& err)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QString::fromLatin1(RemoteServiceName),
                                       QString::fromLatin1(RemoteObjectPath), interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, 10'000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {0, reply.arguments()};
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        err << "tonvara: no Tonvara window is running\n";
        return {RemoteNoWindowStatus, {}};
    }
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Disconnected")) {
        err << "tonvara: the window did not answer: " << reply.errorMessage().toStdString() << '\n';
        return {RemoteNoWindowStatus, {}};
    }
    // The window's own refusals carry its texts; the bus's (an unknown property, say)
    // say what was wrong.
    err << reply.errorMessage().toStdString() << '\n';
    return {RemoteRefusedStatus, {}};
}

QVariant unwrapped(const QVariant& value)
{
    return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
}

// A property a script may write: a lock.
bool isLock(std::string_view name)
{
    return std::any_of(
        RemoteProperties.begin(), RemoteProperties.end(),
        [&](const RemoteProperty& p) { return p.writes != Lock::None && p.name == name; });
}

// Asks the bus until a window holds the service name or the time is out. Asked, not
// watched: a watch's match rule and the first question could pass each other on the way
// to the bus, and a twentieth of a second is soon enough for a script.
int waitForWindow(const QDBusConnection& bus, double seconds, std::ostream& err)
{
    using namespace std::chrono_literals;
    const QString service = QString::fromLatin1(RemoteServiceName);
    const QDeadlineTimer deadline(std::chrono::milliseconds(std::llround(seconds * 1000)));
    for (;;) {
        const QDBusReply<bool> held = bus.interface()->isServiceRegistered(service);
        if (!held.isValid()) {
            err << "tonvara: the session bus did not answer: "
                << held.error().message().toStdString() << '\n';
            return RemoteNoWindowStatus;
        }
        if (held.value())
            return 0;
        if (deadline.hasExpired())
            break;
        std::this_thread::sleep_for(
            std::min<std::chrono::nanoseconds>(50ms, deadline.remainingTimeAsDuration()));
    }
    err << "tonvara: no Tonvara window took the bus name within " << wholeNumberText(seconds)
        << " s\n";
    return RemoteNoWindowStatus;
}

} // namespace

RemoteCommand parseRemoteCommand(std::span<const std::string_view> words)
{
    if (words.empty())
        return wrong(
            "--remote needs a command: set, start, stop, capture, clear, get, table or wait");
    const std::string_view verb = words[0];
    const auto arity = [&](std::size_t least, std::size_t most) {
        return words.size() - 1 >= least && words.size() - 1 <= most;
    };
    RemoteCommand command;
    if (verb == "set" && arity(2, 2) && isLock(words[1])) {
        command.kind = RemoteCommand::Kind::SetLock;
        command.name = std::string(words[1]);
        if (words[2] != "true" && words[2] != "false")
            return wrong("set " + command.name + " takes true or false, not '" +
                         std::string(words[2]) + "'");
        command.state = words[2] == "true";
    } else if (verb == "set" && arity(2, 2)) {
        const auto value = tryTextToNumber(words[2]);
        command.kind = RemoteCommand::Kind::Set;
        command.name = std::string(words[1]);
        if (value)
            command.value = *value;
        else
            command.refusal = invalidFloatMessage(words[2]);
    } else if (verb == "start" && arity(0, 0)) {
        command.kind = RemoteCommand::Kind::Start;
    } else if (verb == "stop" && arity(0, 0)) {
        command.kind = RemoteCommand::Kind::Stop;
    } else if (verb == "capture" && arity(0, 0)) {
        command.kind = RemoteCommand::Kind::Capture;
    } else if (verb == "clear" && arity(0, 0)) {
        command.kind = RemoteCommand::Kind::Clear;
    } else if (verb == "get" && arity(0, 1)) {
        command.kind = RemoteCommand::Kind::Get;
        command.name = words.size() > 1 ? std::string(words[1]) : std::string();
    } else if (verb == "table" && arity(0, 0)) {
        command.kind = RemoteCommand::Kind::Table;
    } else if (verb == "wait" && arity(0, 1)) {
        command.kind = RemoteCommand::Kind::Wait;
        command.seconds = RemoteWaitDefaultSeconds;
        if (words.size() > 1) {
            const auto seconds = tryTextToNumber(words[1]);
            if (!seconds || !(*seconds >= 0 && *seconds <= RemoteWaitMaxSeconds))
                return wrong("wait takes a number of seconds from 0 to " +
                             wholeNumberText(RemoteWaitMaxSeconds) + ", not '" +
                             std::string(words[1]) + "'");
            command.seconds = *seconds;
        }
    } else {
        return wrong("'" + std::string(verb) + "' with " + std::to_string(words.size() - 1) +
                     " argument(s) is not a remote command");
    }
    return command;
}

std::string remoteHelpText()
{
    return "  --remote COMMAND  drive the running window (the one holding the name):\n"
           "      set FIELD VALUE  type VALUE into FIELD and leave it; prints the value\n"
           "                       applied (FIELD: LeftFrequency, RightFrequency,\n"
           "                       LeftPhase, RightPhase, LeftVolume, RightVolume)\n"
           "      set LOCK STATE   tick (true) or clear (false) a lock's check box;\n"
           "                       prints the state applied (LOCK: VolumeLock,\n"
           "                       FrequencyLock)\n"
           "      start, stop      switch the tone on or off\n"
           "      capture          capture the fields into the table; prints the row\n"
           "      clear            clear the table\n"
           "      get [NAME]       print a value, a lock (VolumeLock, FrequencyLock),\n"
           "                       Playing, OutputRate, OutputPeriod, StreamVolume\n"
           "                       (-1 while no stream) or StreamMuted; or all of them\n"
           "                       as NAME=value\n"
           "      table            print the table as it would be copied\n"
           "      wait [SECONDS]   wait until a window runs (holds the bus name), at\n"
           "                       most SECONDS (default 10): for a script that has\n"
           "                       just started one\n"
           "    Exit status 1 when the window refuses (its message on standard error),\n"
           "    2 when no window runs (with wait: none within SECONDS).\n";
}

int runRemoteCommand(const RemoteCommand& command, std::ostream& out, std::ostream& err)
{
    if (!command.refusal.empty()) {
        err << command.refusal << '\n';
        return RemoteRefusedStatus;
    }
    registerBusTypes();
    // A connection of its own, closed before the program ends, so that nothing of the
    // bus is left to arrive while the program winds down.
    const QString connectionName = QStringLiteral("tonvara-remote");
    const QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    struct Closer {
        QString name;
        ~Closer() { QDBusConnection::disconnectFromBus(name); }
    } closer{connectionName};
    if (!bus.isConnected()) {
        err << "tonvara: no session bus, so no running window can be reached\n";
        return RemoteNoWindowStatus;
    }
    const QString own = QString::fromLatin1(RemoteInterfaceName);
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const auto property = [&](std::string_view name, Reply& reply) {
        reply = call(bus, properties, QStringLiteral("Get"),
                     {own, QString::fromUtf8(name.data(), qsizetype(name.size()))}, err);
        return reply.status == 0 ? unwrapped(reply.arguments.value(0)) : QVariant();
    };

    Reply reply;
    switch (command.kind) {
    case RemoteCommand::Kind::Set:
        reply = call(bus, own, QString::fromLatin1(RemoteMethodSetValue),
                     {QString::fromStdString(command.name), command.value}, err);
        if (reply.status == 0)
            out << textOf(reply.arguments.value(0)) << '\n';
        break;
    case RemoteCommand::Kind::SetLock: {
        // The check box clicked by the write says what holds now.
        reply = call(bus, properties, QStringLiteral("Set"),
                     {own, QString::fromStdString(command.name),
                      QVariant::fromValue(QDBusVariant(command.state))},
                     err);
        if (reply.status != 0)
            break;
        const QVariant applied = property(command.name, reply);
        if (reply.status == 0)
            out << textOf(applied) << '\n';
        break;
    }
    case RemoteCommand::Kind::Wait:
        reply.status = waitForWindow(bus, command.seconds, err);
        break;
    case RemoteCommand::Kind::Start:
        reply = call(bus, own, QString::fromLatin1(RemoteMethodStart), {}, err);
        break;
    case RemoteCommand::Kind::Stop:
        reply = call(bus, own, QString::fromLatin1(RemoteMethodStop), {}, err);
        break;
    case RemoteCommand::Kind::Capture:
        reply = call(bus, own, QString::fromLatin1(RemoteMethodCapture), {}, err);
        if (reply.status == 0)
            out << reply.arguments.value(0).toInt() << '\n';
        break;
    case RemoteCommand::Kind::Clear:
        reply = call(bus, own, QString::fromLatin1(RemoteMethodClearTable), {}, err);
        break;
    case RemoteCommand::Kind::Table: {
        const QVariant text = property(RemotePropertyTableText, reply);
        if (reply.status == 0)
            out << text.toString().toStdString();
        break;
    }
    case RemoteCommand::Kind::Get:
        if (!command.name.empty()) {
            const QVariant value = property(command.name, reply);
            if (reply.status == 0)
                out << textOf(value) << '\n';
            break;
        }
        for (const RemoteProperty& listed : RemoteProperties) {
            if (listed.name == RemotePropertyTableText)
                continue; // `table` prints it
            const QVariant value = property(listed.name, reply);
            if (reply.status != 0)
                break;
            out << listed.name << '=' << textOf(value) << '\n';
        }
        break;
    }
    out << std::flush;
    if (reply.status == 0 && !out)
        return 1;
    return reply.status;
}

} // namespace tonvara
