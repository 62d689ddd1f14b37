// SPDX-License-Identifier: MIT
// The scripting interface as a file: the window's adaptor, as the bus introspects it, has
// exactly the members of org.example.Tonvara1.xml (types, access and annotations), and the
// methods the command-line client calls are the file's. The file documents every member
// and argument, and it and the manual page's SCRIPTING section give each value's unit and
// range and each call's errors.

#include <QDBusConnection>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <algorithm>

#include "core/channel_pairs.h"
#include "core/remote_names.h"
#include "support/session_bus.h"
#include "support/test_support.h"
#include "window/remote_control.h"

using namespace tonvara;
using tonvara::test::SessionBus;

namespace {

const QLatin1String DocString("org.freedesktop.DBus.DocString");

// The members of `interface` in introspection XML, one line each: kind, name, and the
// arguments' directions and types (and the in-arguments' names) or the property's type,
// access and annotations. Sorted, so the order in the file does not count. The
// documentation (DocString annotations) is left out: it is the file's, for its readers,
// and the window serves the interface without it.
QStringList membersOf(const QString& xml, const QString& interface)
{
    QStringList members;
    QXmlStreamReader reader(xml);
    bool inside = false;
    QString current;
    // Within each direction the order counts; between in and out it does not.
    QString ins;
    QString outs;
    while (!reader.atEnd()) {
        reader.readNext();
        const QXmlStreamAttributes attributes = reader.attributes();
        const auto a = [&](const char* name) {
            return attributes.value(QLatin1String(name)).toString();
        };
        if (reader.isStartElement() && reader.name() == QLatin1String("interface"))
            inside = a("name") == interface;
        if (!inside)
            continue;
        if (reader.isStartElement() && (reader.name() == QLatin1String("method") ||
                                        reader.name() == QLatin1String("signal"))) {
            current = reader.name().toString() + QLatin1Char(' ') + a("name");
            ins.clear();
            outs.clear();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("arg")) {
            const QString direction = attributes.hasAttribute(QLatin1String("direction"))
                                          ? a("direction")
                                          : QStringLiteral("out");
            QString& args = direction == QLatin1String("in") ? ins : outs;
            args += QLatin1Char(' ') + direction + QLatin1Char(':') + a("type");
            if (direction == QLatin1String("in"))
                args += QLatin1Char('=') + a("name");
        } else if (reader.isEndElement() && (reader.name() == QLatin1String("method") ||
                                             reader.name() == QLatin1String("signal")))
            members << current + ins + outs;
        else if (reader.isStartElement() && reader.name() == QLatin1String("property"))
            current = QStringLiteral("property %1 %2 %3").arg(a("name"), a("type"), a("access"));
        else if (reader.isStartElement() && reader.name() == QLatin1String("annotation") &&
                 current.startsWith(QLatin1String("property ")) && a("name") != DocString)
            current += QStringLiteral(" %1=%2").arg(a("name"), a("value"));
        else if (reader.isEndElement() && reader.name() == QLatin1String("property"))
            members << current;
        else if (reader.isEndElement() && reader.name() == QLatin1String("interface"))
            inside = false;
    }
    members.sort();
    return members;
}

QString sourceFile(const QString& path)
{
    QFile file(qEnvironmentVariable("TONVARA_SOURCE_DIR") + QLatin1Char('/') + path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString interfaceFile()
{
    return sourceFile(QStringLiteral("org.example.Tonvara1.xml"));
}

// The documentation of one method, signal or property of the file, or of one of its
// arguments: `member` is the member's line ("method SetValue"), `what` says which.
struct Documented {
    QString member;
    QString what;
    QString doc;
};

// Every member of `interface` and every argument of them, with their DocStrings.
QList<Documented> documentationOf(const QString& xml, const QString& interface)
{
    QList<Documented> all;
    QList<Documented> open; // the member, then the argument being read
    QXmlStreamReader reader(xml);
    bool inside = false;
    int arguments = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        const QStringView element = reader.name();
        const bool documented = element == QLatin1String("method") ||
                                element == QLatin1String("signal") ||
                                element == QLatin1String("property");
        const auto a = [&](const char* name) {
            return reader.attributes().value(QLatin1String(name)).toString();
        };
        if (reader.isStartElement() && element == QLatin1String("interface"))
            inside = a("name") == interface;
        if (!inside)
            continue;
        if (reader.isStartElement() && documented) {
            const QString member = element.toString() + QLatin1Char(' ') + a("name");
            open = {{member, member, {}}};
            arguments = 0;
        } else if (reader.isStartElement() && element == QLatin1String("arg") && !open.isEmpty()) {
            const QString arg = a("name").isEmpty() ? QString::number(++arguments) : a("name");
            open.append({open.first().member,
                         QStringLiteral("argument %1 of %2").arg(arg, open.first().member),
                         {}});
        } else if (reader.isStartElement() && element == QLatin1String("annotation") &&
                   a("name") == DocString && !open.isEmpty()) {
            open.last().doc += a("value");
        } else if (reader.isEndElement() && (documented || element == QLatin1String("arg")) &&
                   !open.isEmpty()) {
            all.append(open.takeLast());
        } else if (reader.isEndElement() && element == QLatin1String("interface")) {
            inside = false;
        }
    }
    return all;
}

// The words of the manual page's section `name` as a reader sees them: the requests
// left out but for their text (.B, .BR, ...), the font changes too, the escapes for
// unbreakable spaces, minus signs and arrows read, the lines joined.
QString manSection(const QString& name)
{
    QString text;
    bool inside = false;
    for (QString line : sourceFile(QStringLiteral("app/tonvara.1")).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String(".SH "))) {
            inside = line.mid(4).remove(QLatin1Char('"')) == name;
            continue;
        }
        if (!inside || line.startsWith(QLatin1String(".\\\"")))
            continue;
        if (line.startsWith(QLatin1Char('.'))) {
            const qsizetype space = line.indexOf(QLatin1Char(' '));
            line = space < 0 ? QString() : line.mid(space + 1).remove(QLatin1Char('"'));
        }
        line.replace(QLatin1String("\\~"), QLatin1String(" "))
            .replace(QLatin1String("\\-"), QLatin1String("-"))
            .replace(QLatin1String("\\(->"), QLatin1String("->"))
            .remove(QLatin1String("\\%"))
            .remove(QLatin1String("\\&"))
            .remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
        text += line + QLatin1Char(' ');
    }
    return text.simplified();
}

// A value's range as the documents give it: "1 to 20000 Hz".
QString rangeOf(int pair)
{
    const ChannelPair& row = ChannelPairs[static_cast<std::size_t>(pair)];
    const char* unit = pair == LeftFreq || pair == RightFreq     ? "Hz"
                       : pair == LeftPhase || pair == RightPhase ? "degrees"
                                                                 : "steps";
    return QStringLiteral("%1 to %2 %3").arg(row.lower).arg(row.upper).arg(QLatin1String(unit));
}

} // namespace

class TestRemoteInterface : public QObject {
    Q_OBJECT

private slots:
    // What the running window answers to Introspect is what the file says, member for
    // member: a method, signal or property on one side only fails.
    void adaptorMatchesTheFile()
    {
        const QStringList inFile =
            membersOf(interfaceFile(), QString::fromLatin1(RemoteInterfaceName));
        QVERIFY2(inFile.size() > 10, "the interface file is missing or empty");

        test::Window window;
        QVERIFY(window.showWithDefaults());
        SessionBus bus;
        RemoteControl remote(*window.form);
        QVERIFY(remote.registerOn(QDBusConnection::connectToBus(bus.address(), "introspected")));
        const test::ClientRun run = bus.run(
            QStringLiteral("gdbus"),
            {QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--xml"),
             QStringLiteral("--dest"), QString::fromLatin1(RemoteServiceName),
             QStringLiteral("--object-path"), QString::fromLatin1(RemoteObjectPath)});
        QCOMPARE(run.exitCode, 0);
        const QStringList introspected =
            membersOf(run.out, QString::fromLatin1(RemoteInterfaceName));
        QDBusConnection::disconnectFromBus(QStringLiteral("introspected"));

        for (const QString& member : inFile)
            QVERIFY2(introspected.contains(member), qPrintable("only in the file: " + member));
        for (const QString& member : introspected)
            QVERIFY2(inFile.contains(member), qPrintable("only in the adaptor: " + member));
    }

    // The client calls the file's methods. (Its properties are the adaptor's list, which
    // the test above compares with the file.)
    void clientMethodsAreTheFiles()
    {
        const QStringList inFile =
            membersOf(interfaceFile(), QString::fromLatin1(RemoteInterfaceName));
        for (const char* method : {RemoteMethodSetValue, RemoteMethodStart, RemoteMethodStop,
                                   RemoteMethodCapture, RemoteMethodClearTable}) {
            const QString member = QStringLiteral("method %1").arg(QLatin1String(method));
            QVERIFY2(std::any_of(inFile.begin(), inFile.end(),
                                 [&](const QString& m) {
                                     return m == member || m.startsWith(member + QLatin1Char(' '));
                                 }),
                     method);
        }
    }

    // Every method, signal and property of the file, and every argument of them, says
    // what it is in a DocString of its own.
    void everyMemberIsDocumented()
    {
        const QList<Documented> documented =
            documentationOf(interfaceFile(), QString::fromLatin1(RemoteInterfaceName));
        const QStringList members =
            membersOf(interfaceFile(), QString::fromLatin1(RemoteInterfaceName));
        QVERIFY2(members.size() > 10, "the interface file is missing or empty");
        // Each member and each argument once.
        qsizetype arguments = 0;
        for (const QString& member : members)
            arguments += member.count(QRegularExpression(QStringLiteral(" (in|out):")));
        QCOMPARE(documented.size(), members.size() + arguments);
        for (const Documented& d : documented)
            QVERIFY2(d.doc.trimmed().size() > 10, qPrintable(d.what + " has no DocString"));
    }

    // The units and ranges of the values, the times and the output's figures, and the
    // errors each call can answer, in the member's documentation in the file (its own
    // DocString or its arguments') and in the manual page's SCRIPTING section alike. The
    // ranges are the fields' own limits, the error names the ones the window answers with.
    void unitsRangesAndErrors_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QStringList>("phrases");

        for (const RemoteProperty& property : RemoteProperties) {
            if (property.pair < 0)
                continue;
            const QString name = QString::fromLatin1(property.name.data(), property.name.size());
            QTest::addRow("%s", qPrintable(name))
                << QStringLiteral("property ") + name << QStringList{rangeOf(property.pair)};
        }
        const QString unknownField = QLatin1String(RemoteErrorUnknownField);
        const QString invalidNumber = QLatin1String(RemoteErrorInvalidNumber);
        const QString refused = QLatin1String(RemoteErrorRefused);
        const QString internal = QLatin1String(RemoteErrorInternal);
        QTest::newRow("SetValue") << "method SetValue"
                                  << QStringList{
                                         rangeOf(LeftFreq), rangeOf(LeftPhase), rangeOf(LeftVolume),
                                         unknownField,      invalidNumber,      refused,
                                         internal};
        QTest::newRow("Start") << "method Start" << QStringList{invalidNumber, refused, internal};
        QTest::newRow("Stop") << "method Stop" << QStringList{internal};
        QTest::newRow("Capture") << "method Capture" << QStringList{internal};
        QTest::newRow("ClearTable") << "method ClearTable" << QStringList{internal};
        QTest::newRow("ToneHeard")
            << "signal ToneHeard" << QStringList{"microseconds of CLOCK_MONOTONIC"};
        QTest::newRow("OutputRate") << "property OutputRate" << QStringList{"rate in Hz"};
        QTest::newRow("OutputPeriod") << "property OutputPeriod" << QStringList{"period in frames"};
        QTest::newRow("StreamVolume")
            << "property StreamVolume"
            << QStringList{"linear, 1.0 = full", "-1 while there is no stream"};
        for (const char* lock : {"VolumeLock", "FrequencyLock"})
            QTest::newRow(lock) << QStringLiteral("property %1").arg(QLatin1String(lock))
                                << QStringList{"org.freedesktop.DBus.Error.InvalidArgs"};
    }

    void unitsRangesAndErrors()
    {
        QFETCH(QString, member);
        QFETCH(QStringList, phrases);
        QString doc;
        for (const Documented& d :
             documentationOf(interfaceFile(), QString::fromLatin1(RemoteInterfaceName)))
            if (d.member == member)
                doc += d.doc + QLatin1Char(' ');
        QVERIFY2(!doc.trimmed().isEmpty(), qPrintable(member + " is not documented in the file"));
        const QString page = manSection(QStringLiteral("SCRIPTING"));
        QVERIFY2(page.size() > 1000, "no SCRIPTING section in the manual page");
        for (const QString& phrase : phrases) {
            QVERIFY2(doc.contains(phrase),
                     qPrintable(QStringLiteral("the file's %1 does not say \"%2\": %3")
                                    .arg(member, phrase, doc)));
            QVERIFY2(page.contains(phrase),
                     qPrintable(QStringLiteral("SCRIPTING does not say \"%1\"").arg(phrase)));
        }
    }
};

QTEST_MAIN(TestRemoteInterface)
#include "tst_remote_interface.moc"
