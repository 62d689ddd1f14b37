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
#include <limits>
#include <ostream>
#include <thread>

#include "bus/bus_types.h"
#include "core/number_text.h"
#include "core/play_time.h"
#include "core/remote_names.h"

namespace tonvara {

namespace {

// Reads the words after --remote into a RemoteCommand and carries it out as D-Bus calls to the
// running window. parseRemoteCommand does not touch the bus: it yields a command, an `error` for a
// wrong form, or a `refusal` for a value that is not a number. runRemoteCommand reports a refusal
// first, then opens a connection of its own, sends its requests through call() and prints the
// results to `out`. call() and waitForWindow() write their failures to `err` themselves and hand
// back the exit status. A time given with --at is turned into an absolute one during parsing, not
// when the call is sent.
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
        // to_chars without a precision writes the shortest text that reads back as the same
        // double, with a point in every locale: 440.0 gives "440", 0.1 gives "0.1". That takes far
        // fewer than 64 characters.
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.toDouble());
        return std::string(buffer, result.ptr);
    }
    // An invalid QVariant, which value(0) gives for a reply without arguments, becomes an empty
    // text.
    return value.toString().toStdString();
}

// One call to the window; an error reply is written to `err` and gives its status.
struct Reply {
    // 0 for success, otherwise the program's exit status, in which case call() leaves `arguments`
    // empty.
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
    // Blocks for at most 10,000 ms, without an event loop. Running out of time comes back as an
    // error message like other failures and is sorted below by its name.
    const QDBusMessage reply = bus.call(message, QDBus::Block, 10'000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {0, reply.arguments()};
    const QString name = reply.errorName();
    // Both names mean that nobody owns the service name. These errors come from the bus, so they
    // must be told apart from a refusal by the window, which has a status of its own.
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        err << "tonvara: no Tonvara window is running\n";
        return {RemoteNoWindowStatus, {}};
    }
    // Here the call may have reached the window before the answer was lost, so the caller cannot
    // tell whether it took effect.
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

// Properties.Get returns its value inside a D-Bus variant, which Qt delivers as a QDBusVariant.
// Other values pass through unchanged.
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
    // Rounded to whole milliseconds: 0.25 s gives 250. The limit that parseRemoteCommand sets on
    // the seconds keeps the product in range.
    const QDeadlineTimer deadline(std::chrono::milliseconds(std::llround(seconds * 1000)));
    for (;;) {
        // interface() is null on a connection that is not open, so the caller must have tested
        // isConnected() first.
        const QDBusReply<bool> held = bus.interface()->isServiceRegistered(service);
        // An invalid reply means that the bus itself failed, unlike a plain "no", so waiting on
        // would not help.
        if (!held.isValid()) {
            err << "tonvara: the session bus did not answer: "
                << held.error().message().toStdString() << '\n';
            return RemoteNoWindowStatus;
        }
        if (held.value())
            return 0;
        // Tested after the question, so "wait 0" still asks once, and the last sleep is followed
        // by one more question. With 0.12 s the bus is asked at about 0, 50, 100 and 120 ms.
        if (deadline.hasExpired())
            break;
        std::this_thread::sleep_for(
            std::min<std::chrono::nanoseconds>(50ms, deadline.remainingTimeAsDuration()));
    }
    err << "tonvara: no Tonvara window took the bus name within " << wholeNumberText(seconds)
        << " s\n";
    return RemoteNoWindowStatus;
}

// The TIME of --at, in microseconds of CLOCK_MONOTONIC: +SECONDS from `nowUsec`, or a whole
// number of microseconds. Empty for a text that is neither, with `beyond` set where it is
// a time, but one that a signed 64-bit count of microseconds cannot hold (the clock's own
// type here, and what the interface's unsigned argument can carry for it).
std::optional<std::int64_t> scheduledTime(std::string_view text, std::int64_t nowUsec, bool& beyond)
{
    constexpr std::int64_t Latest = std::numeric_limits<std::int64_t>::max();
    beyond = false;
    if (text.starts_with('+')) {
        const std::string_view seconds = text.substr(1);
        // One sign: "+-1" is no time from now, "++1" a slip.
        if (seconds.starts_with('+') || seconds.starts_with('-'))
            return std::nullopt;
        const auto number = tryTextToNumber(seconds);
        // Written as a negated comparison so that a NaN, for which >= is false, is turned away
        // together with negative numbers.
        if (!number || !(*number >= 0))
            return std::nullopt;
        // An infinity, and a count beyond 64 bits, round to nothing.
        const auto usec = roundHalfEven(*number * 1e6);
        // Compared by subtraction, because adding first could overflow the signed type; this
        // counts on a nowUsec that is not negative. With the clock at 2,000,000, "+1.5" gives
        // 1,500,000 and the result 3,500,000.
        beyond = !usec || *usec > Latest - nowUsec;
        if (beyond)
            return std::nullopt;
        return nowUsec + *usec;
    }
    // Digits only: no sign, no blank, no fraction or exponent.
    std::uint64_t usec = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, usec);
    // from_chars reads to the end of the digits even when the number is too large. A long run of
    // digits therefore passes this test and is reported as beyond, while "12x" stops at the x and
    // is no time at all.
    if (stop != end)
        return std::nullopt;
    // Two cases: the number does not fit 64 bits, where usec is left at 0 and only the error code
    // tells, or it fits unsigned but not signed, from 9223372036854775808 on.
    beyond = error == std::errc::result_out_of_range || usec > std::uint64_t(Latest);
    if (beyond)
        return std::nullopt;
    return std::int64_t(usec);
}

} // namespace

// Reads the clock once, so +SECONDS counts from the moment of parsing. The overload below gets the
// time as an argument, and its result depends on nothing but what it is given.
RemoteCommand parseRemoteCommand(std::span<const std::string_view> words)
{
    return parseRemoteCommand(words, monotonicUsec());
}

RemoteCommand parseRemoteCommand(std::span<const std::string_view> words, std::int64_t nowUsec)
{
    if (words.empty())
        return wrong("--remote needs a command: set, start, stop, capture, clear, get, table, "
                     "wait or cancel");
    const std::string_view verb = words[0];
    // --at TIME, if given, ends the command; what comes before it is the command as without.
    std::optional<std::int64_t> atUsec;
    // The search begins after the verb, so at least the verb is left when the two words are cut
    // off.
    if (const auto at = std::find(words.begin() + 1, words.end(), "--at"); at != words.end()) {
        if (at + 1 == words.end())
            return wrong("--at needs a TIME: +SECONDS or microseconds of CLOCK_MONOTONIC");
        // The first --at must be the last word but one, which also rules out a second pair: "start
        // --at +1 --at +2" is refused here.
        if (at + 2 != words.end())
            return wrong("--at TIME comes once, at the end of the command");
        const std::string_view time = at[1];
        bool beyond = false;
        atUsec = scheduledTime(time, nowUsec, beyond);
        // scheduledTime returns nothing for both kinds of failure, so this one must be asked about
        // first to get its own message.
        if (beyond)
            return wrong("--at " + std::string(time) + " lies beyond 64 bits of microseconds");
        if (!atUsec)
            return wrong("--at takes +SECONDS (0 or more) or whole microseconds of "
                         "CLOCK_MONOTONIC, not '" +
                         std::string(time) + "'");
        // The branches below then count words as if there had been no --at: "set LeftFrequency 440
        // --at +2" shrinks from five words to three and meets arity(2, 2).
        words = words.first(words.size() - 2);
    }
    // Counts the words after the verb. `words` still holds the verb, so the subtraction cannot
    // wrap.
    const auto arity = [&](std::size_t least, std::size_t most) {
        return words.size() - 1 >= least && words.size() - 1 <= most;
    };
    RemoteCommand command;
    // Must come before the general "set", which has the same number of words but reads the last
    // one as a number. A name that is not a writable property falls through to that branch.
    if (verb == "set" && arity(2, 2) && isLock(words[1])) {
        command.kind = RemoteCommand::Kind::SetLock;
        command.name = std::string(words[1]);
        if (words[2] != "true" && words[2] != "false")
            return wrong("set " + command.name + " takes true or false, not '" +
                         std::string(words[2]) + "'");
        command.state = words[2] == "true";
    } else if (verb == "set" && arity(2, 2)) {
        // The field's name is passed on as typed. A text that is no number makes the command
        // refused, not malformed, so it ends with the status of a refusal by the window instead of
        // the usage one.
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
        // An empty name stands for all properties; runRemoteCommand tests for it.
        command.name = words.size() > 1 ? std::string(words[1]) : std::string();
    } else if (verb == "table" && arity(0, 0)) {
        command.kind = RemoteCommand::Kind::Table;
    } else if (verb == "cancel" && arity(0, 0)) {
        command.kind = RemoteCommand::Kind::Cancel;
    } else if (verb == "wait" && arity(0, 1)) {
        command.kind = RemoteCommand::Kind::Wait;
        command.seconds = RemoteWaitDefaultSeconds;
        if (words.size() > 1) {
            const auto seconds = tryTextToNumber(words[1]);
            // Both ends are allowed, and the negation turns away a NaN as well.
            if (!seconds || !(*seconds >= 0 && *seconds <= RemoteWaitMaxSeconds))
                return wrong("wait takes a number of seconds from 0 to " +
                             wholeNumberText(RemoteWaitMaxSeconds) + ", not '" +
                             std::string(words[1]) + "'");
            command.seconds = *seconds;
        }
    } else {
        // Also reached by a known verb with the wrong number of words: "stop now" is reported as
        // 'stop' with 1 argument(s). A trailing --at TIME is no longer in the count.
        return wrong("'" + std::string(verb) + "' with " + std::to_string(words.size() - 1) +
                     " argument(s) is not a remote command");
    }
    // Checked by kind once the command is built, since "set" alone does not tell a field from a
    // lock. Only Set, Start and Stop have a counterpart on the bus that takes a time.
    if (atUsec) {
        using Kind = RemoteCommand::Kind;
        if (command.kind == Kind::SetLock)
            return wrong("set " + command.name + " takes no --at: a lock changes at once");
        if (command.kind != Kind::Set && command.kind != Kind::Start && command.kind != Kind::Stop)
            return wrong("'" + std::string(verb) + "' takes no --at");
        command.atUsec = atUsec;
    }
    return command;
}

// The verbs, the default of wait and the exit statuses are written out by hand here, so a change
// to them must be repeated in this text. helpText() goes on with a bare newline, which makes a
// blank line only if this text ends in one.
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
           "      set FIELD VALUE --at TIME, start --at TIME, stop --at TIME\n"
           "                       the same, heard at TIME: +SECONDS from now, or\n"
           "                       microseconds of CLOCK_MONOTONIC (the clock of Heard\n"
           "                       and ToneHeard); prints VALUE, start or stop, then\n"
           "                       \"at\" and the time asked for in microseconds\n"
           "                       (\"440 at 8052312077\"); the call must come OutputLead\n"
           "                       ahead of its time, or the window refuses it as too late\n"
           "      cancel           drop every scheduled call not heard yet\n"
           "      capture          capture the fields into the table; prints the row\n"
           "      clear            clear the table\n"
           "      get [NAME]       print a value, a lock (VolumeLock, FrequencyLock),\n"
           "                       Playing, OutputRate, OutputPeriod, OutputLead\n"
           "                       (microseconds, -1 while no stream), StreamVolume\n"
           "                       (-1 while no stream) or StreamMuted; or all of them\n"
           "                       as NAME=value\n"
           "      table            print the table as it would be copied\n"
           "      wait [SECONDS]   wait until a window runs (holds the bus name), at\n"
           "                       most SECONDS (default 10): for a script that has\n"
           "                       just started one\n"
           "    Exit status 1 when the window refuses (its message on standard error),\n"
           "    2 when no window runs (with wait: none within SECONDS).\n";
}

// Expects a command whose `error` is empty, as parseCommandLine ensures; the field is not looked
// at here.
int runRemoteCommand(const RemoteCommand& command, std::ostream& out, std::ostream& err)
{
    // Comes before the connection, so a bad value is reported the same way whether or not a window
    // runs.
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
    // The destructor runs on each return below, the early ones included. Qt closes the connection
    // once the last QDBusConnection on it is gone; here that is `bus`, declared earlier and so
    // destroyed right after this.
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
    // The time of --at as the interface takes it: unsigned 64 bits ('t').
    const QVariant at = QVariant::fromValue(qulonglong(command.atUsec.value_or(0)));
    // On failure the result is an invalid QVariant and the reason is in reply.status, which
    // callers must test before they print.
    const auto property = [&](std::string_view name, Reply& reply) {
        reply = call(bus, properties, QStringLiteral("Get"),
                     {own, QString::fromUtf8(name.data(), qsizetype(name.size()))}, err);
        return reply.status == 0 ? unwrapped(reply.arguments.value(0)) : QVariant();
    };

    Reply reply;
    switch (command.kind) {
    case RemoteCommand::Kind::Set:
        if (command.atUsec) {
            reply = call(bus, own, QString::fromLatin1(RemoteMethodSetValueAt),
                         {QString::fromStdString(command.name), command.value, at}, err);
            // Prints the absolute time even if +SECONDS was given: "+2" read at clock 5,000,000
            // prints 7000000, from which a script can reckon its next call.
            if (reply.status == 0)
                out << textOf(reply.arguments.value(0)) << " at " << *command.atUsec << '\n';
            break;
        }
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
        // Properties.Set returns no value, so a second call reads the state back. If that one
        // fails, its status becomes the exit status although the write went through.
        const QVariant applied = property(command.name, reply);
        if (reply.status == 0)
            out << textOf(applied) << '\n';
        break;
    }
    case RemoteCommand::Kind::Wait:
        // Goes past call(): the question is for the bus, not the window, and only the status is
        // filled in.
        reply.status = waitForWindow(bus, command.seconds, err);
        break;
    case RemoteCommand::Kind::Start:
    case RemoteCommand::Kind::Stop: {
        const bool start = command.kind == RemoteCommand::Kind::Start;
        // Without a time, success prints nothing and shows in the exit status alone.
        if (!command.atUsec) {
            reply =
                call(bus, own, QString::fromLatin1(start ? RemoteMethodStart : RemoteMethodStop),
                     {}, err);
            break;
        }
        reply =
            call(bus, own, QString::fromLatin1(start ? RemoteMethodStartAt : RemoteMethodStopAt),
                 {at}, err);
        if (reply.status == 0)
            out << (start ? "start" : "stop") << " at " << *command.atUsec << '\n';
        break;
    }
    case RemoteCommand::Kind::Cancel:
        reply = call(bus, own, QString::fromLatin1(RemoteMethodCancelScheduled), {}, err);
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
        // Written as received, with no newline added.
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
            // One call for each property, so the lines are no snapshot of a single moment.
            const QVariant value = property(listed.name, reply);
            // Leaves only the loop. Lines already printed stay, and the status of the failed call
            // is returned.
            if (reply.status != 0)
                break;
            out << listed.name << '=' << textOf(value) << '\n';
        }
        break;
    }
    // Flushed first, so that output stuck in the buffer counts in the test below. A failed write
    // gives 1 only if the call itself succeeded; otherwise the status of the call is kept.
    out << std::flush;
    if (reply.status == 0 && !out)
        return 1;
    return reply.status;
}

} // namespace tonvara
