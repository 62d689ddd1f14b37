// SPDX-License-Identifier: MIT
// The scripting interface as a file: the window's adaptor, as the bus introspects it, has
// exactly the members of org.example.Tonvara1.xml (types, access and annotations), and the
// methods the command-line client calls are the file's.

#include <QDBusConnection>
#include <QFile>
#include <QXmlStreamReader>
#include <algorithm>

#include "core/remote_names.h"
#include "support/session_bus.h"
#include "support/test_support.h"
#include "window/remote_control.h"

using namespace tonvara;
using tonvara::test::SessionBus;

namespace {

// The members of `interface` in introspection XML, one line each: kind, name, and the
// arguments' directions and types (and the in-arguments' names) or the property's type,
// access and annotations. Sorted, so the order in the file does not count.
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
                 current.startsWith(QLatin1String("property ")))
            current += QStringLiteral(" %1=%2").arg(a("name"), a("value"));
        else if (reader.isEndElement() && reader.name() == QLatin1String("property"))
            members << current;
        else if (reader.isEndElement() && reader.name() == QLatin1String("interface"))
            inside = false;
    }
    members.sort();
    return members;
}

QString interfaceFile()
{
    QFile file(qEnvironmentVariable("TONVARA_SOURCE_DIR") +
               QStringLiteral("/org.example.Tonvara1.xml"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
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
};

QTEST_MAIN(TestRemoteInterface)
#include "tst_remote_interface.moc"
