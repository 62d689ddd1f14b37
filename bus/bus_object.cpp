// SPDX-License-Identifier: MIT
#include "bus/bus_object.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QVariantList>
#include <QVariantMap>
#include <vector>

#include "core/message_text.h"

namespace tonvara {

namespace {

const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// A name from the caller, which may be any length, as an error names it.
QString named(const QString& name)
{
    return QString::fromStdU16String(shortenedText(name.toStdU16String(), 60));
}

// The D-Bus signature of `type`; empty when the bus cannot carry it.
QString signatureOf(QMetaType type)
{
    const char* signature = QDBusMetaType::typeToSignature(type);
    return signature ? QString::fromLatin1(signature) : QString();
}

// The D-Bus signature of a value as it arrived: a basic type comes as itself, anything
// composite as the still-marshalled argument.
QString signatureOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return value.value<QDBusArgument>().currentSignature();
    return signatureOf(value.metaType());
}

bool isServedSlot(const QMetaMethod& method)
{
    return method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public;
}

// A served method's parameters as the bus carries them.
struct BusParameters {
    QStringList signatures;    // one a parameter, the trailing message left out
    bool takesMessage = false; // the last parameter is `const QDBusMessage&`
    bool carried = true;       // the bus can carry every one
};

BusParameters busParametersOf(const QMetaMethod& method)
{
    BusParameters parameters;
    for (int p = 0; p < method.parameterCount(); ++p) {
        const QMetaType type = method.parameterMetaType(p);
        if (p == method.parameterCount() - 1 && type == QMetaType::fromType<QDBusMessage>()) {
            parameters.takesMessage = true;
            break;
        }
        const QString signature = signatureOf(type);
        parameters.carried = parameters.carried && !signature.isEmpty();
        parameters.signatures << signature;
    }
    return parameters;
}

} // namespace

BusObject::BusObject(QObject& target, QString interface, QList<Property> properties)
    : m_target(target), m_interface(std::move(interface)), m_properties(std::move(properties)),
      m_bus(QString())
{
}

bool BusObject::registerOn(const QDBusConnection& bus, const QString& path)
{
    if (!bus.isConnected())
        return false;
    m_bus = bus;
    m_path = path;
    return m_bus.registerVirtualObject(m_path, this);
}

void BusObject::unregister()
{
    if (m_bus.isConnected() && !m_path.isEmpty())
        m_bus.unregisterObject(m_path);
    m_path.clear();
}

QList<BusObject::Slot> BusObject::slotsNamed(const QString& member) const
{
    QList<Slot> found;
    const QMetaObject* meta = m_target.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (!isServedSlot(method) || QLatin1String(method.name()) != member)
            continue;
        const BusParameters parameters = busParametersOf(method);
        if (parameters.carried)
            found << Slot{method, parameters.signatures.join(QString()), parameters.takesMessage};
    }
    return found;
}

bool BusObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString interface = message.interface();
    const QString member = message.member();
    const bool propertiesCall = member == QLatin1String("Get") ||
                                member == QLatin1String("GetAll") || member == QLatin1String("Set");
    if (interface == PropertiesInterface) {
        connection.send(answerProperties(message));
        return true;
    }
    if (interface != m_interface && !interface.isEmpty())
        return false; // Introspectable, or an interface not here: Qt answers
    const QList<Slot> candidates = slotsNamed(member);
    for (const Slot& slot : candidates) {
        if (slot.signature == message.signature()) {
            invoke(slot, message, connection);
            return true;
        }
    }
    if (!candidates.isEmpty()) {
        QStringList expected;
        for (const Slot& slot : candidates)
            expected << QLatin1Char('(') + slot.signature + QLatin1Char(')');
        connection.send(message.createErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("%1 takes %2, not (%3)")
                .arg(member, expected.join(QStringLiteral(" or ")), message.signature())));
        return true;
    }
    if (interface.isEmpty()) {
        if (!propertiesCall)
            return false; // Introspect, or Qt's error for a method none has
        connection.send(answerProperties(message));
        return true;
    }
    connection.send(message.createErrorReply(
        QDBusError::UnknownMethod,
        QStringLiteral("No method %1 in interface %2").arg(named(member), m_interface)));
    return true;
}

void BusObject::invoke(const Slot& slot, const QDBusMessage& message,
                       const QDBusConnection& connection) const
{
    // The arguments as the slot's parameters; the signature matched, so a basic type
    // arrives as the parameter's own and only a composite one is still to unpack.
    QVariantList arguments = message.arguments();
    for (int p = 0; p < arguments.size(); ++p) {
        const QMetaType type = slot.method.parameterMetaType(p);
        QVariant& argument = arguments[p];
        if (argument.metaType() == type)
            continue;
        QVariant unpacked(type);
        if (argument.metaType() != QMetaType::fromType<QDBusArgument>() ||
            !QDBusMetaType::demarshall(argument.value<QDBusArgument>(), type, unpacked.data())) {
            connection.send(message.createErrorReply(
                QDBusError::InvalidArgs, QStringLiteral("Argument %1 of %2 cannot be read")
                                             .arg(p + 1)
                                             .arg(message.member())));
            return;
        }
        argument = unpacked;
    }
    const QMetaType returnType = slot.method.returnMetaType();
    const bool returns = returnType.isValid() && returnType != QMetaType::fromType<void>();
    QVariant result = returns ? QVariant(returnType) : QVariant();
    // The message the slot sees shares its reply state with `message`.
    QDBusMessage call = message;
    std::vector<void*> slotArguments{returns ? result.data() : nullptr};
    for (QVariant& argument : arguments)
        slotArguments.push_back(argument.data());
    if (slot.takesMessage)
        slotArguments.push_back(&call);
    QMetaObject::metacall(&m_target, QMetaObject::InvokeMetaMethod, slot.method.methodIndex(),
                          slotArguments.data());
    if (call.isDelayedReply() || !message.isReplyRequired())
        return;
    connection.send(returns ? message.createReply(result) : message.createReply());
}

const BusObject::Property* BusObject::propertyNamed(const QString& name) const
{
    for (const Property& property : m_properties)
        if (property.name == name && !signatureOf(property.type).isEmpty())
            return &property;
    return nullptr;
}

QDBusMessage BusObject::answerProperties(const QDBusMessage& message) const
{
    const QString member = message.member();
    const QString signature = message.signature();
    const QVariantList arguments = message.arguments();
    const auto wrongArguments = [&](const char* expected) {
        return message.createErrorReply(QDBusError::InvalidArgs,
                                        QStringLiteral("%1 takes (%2), not (%3)")
                                            .arg(member, QLatin1String(expected), signature));
    };
    const auto interfaceServed = [&] {
        const QString asked = arguments.value(0).toString();
        return asked.isEmpty() || asked == m_interface;
    };
    const auto noInterface = [&] {
        return message.createErrorReply(QDBusError::UnknownInterface,
                                        QStringLiteral("No interface %1 at %2")
                                            .arg(named(arguments.value(0).toString()), m_path));
    };

    if (member == QLatin1String("GetAll")) {
        if (signature != QLatin1String("s"))
            return wrongArguments("s");
        if (!interfaceServed())
            return noInterface();
        QVariantMap all;
        for (const Property& property : m_properties)
            if (property.read && !signatureOf(property.type).isEmpty())
                all.insert(property.name, property.read());
        return message.createReply(QVariant::fromValue(all));
    }
    if (member != QLatin1String("Get") && member != QLatin1String("Set"))
        return message.createErrorReply(
            QDBusError::UnknownMethod,
            QStringLiteral("No method %1 in interface %2").arg(named(member), PropertiesInterface));
    const bool get = member == QLatin1String("Get");
    if (signature != QLatin1String(get ? "ss" : "ssv"))
        return wrongArguments(get ? "ss" : "ssv");
    if (!interfaceServed())
        return noInterface();
    const QString name = arguments.value(1).toString();
    const Property* property = propertyNamed(name);
    if (!property)
        return message.createErrorReply(
            QDBusError::UnknownProperty,
            QStringLiteral("No property %1 in interface %2").arg(named(name), m_interface));
    if (get) {
        if (!property->read)
            return message.createErrorReply(QDBusError::AccessDenied,
                                            QStringLiteral("Property %1 is write-only").arg(name));
        return message.createReply(QVariant::fromValue(QDBusVariant(property->read())));
    }
    if (!property->write)
        return message.createErrorReply(QDBusError::PropertyReadOnly,
                                        QStringLiteral("Property %1 is read-only").arg(name));
    const QVariant value = arguments.value(2).value<QDBusVariant>().variant();
    const QMetaType type = property->type;
    const QString expected = signatureOf(type);
    const QString given = signatureOf(value);
    QVariant written = value;
    if (type == QMetaType::fromType<QDBusVariant>()) {
        written = QVariant::fromValue(QDBusVariant(value)); // any type is the property's
    } else if (given != expected) {
        return message.createErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("Property %1 is of type '%2', not '%3'").arg(name, expected, given));
    } else if (value.metaType() != type) {
        // A composite value of the right signature, still marshalled.
        written = QVariant(type);
        if (!QDBusMetaType::demarshall(value.value<QDBusArgument>(), type, written.data()))
            return message.createErrorReply(
                QDBusError::InvalidArgs,
                QStringLiteral("Property %1: the value cannot be read").arg(name));
    }
    property->write(written);
    return message.createReply();
}

QString BusObject::introspect(const QString& /*path*/) const
{
    const QMetaObject* meta = m_target.metaObject();
    QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(m_interface);
    const auto argument = [](const QByteArray& name, const QString& type, const char* direction) {
        QString line = QStringLiteral("      <arg");
        if (!name.isEmpty())
            line += QStringLiteral(" name=\"%1\"").arg(QLatin1String(name));
        return line + QStringLiteral(" type=\"%1\" direction=\"%2\"/>\n")
                          .arg(type, QLatin1String(direction));
    };
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const bool isSignal = method.methodType() == QMetaMethod::Signal;
        if (!isSignal && !isServedSlot(method))
            continue;
        QString body;
        const BusParameters parameters = busParametersOf(method);
        bool carried = parameters.carried;
        const QList<QByteArray> names = method.parameterNames();
        for (int p = 0; p < parameters.signatures.size(); ++p)
            body += argument(names.value(p), parameters.signatures[p], isSignal ? "out" : "in");
        const QMetaType returnType = method.returnMetaType();
        if (!isSignal && returnType.isValid() && returnType != QMetaType::fromType<void>()) {
            const QString signature = signatureOf(returnType);
            carried = carried && !signature.isEmpty();
            body += argument(QByteArray(), signature, "out");
        }
        if (!carried)
            continue;
        const QString kind = isSignal ? QStringLiteral("signal") : QStringLiteral("method");
        const QString name = QLatin1String(method.name());
        xml += body.isEmpty()
                   ? QStringLiteral("    <%1 name=\"%2\"/>\n").arg(kind, name)
                   : QStringLiteral("    <%1 name=\"%2\">\n%3    </%1>\n").arg(kind, name, body);
    }
    for (const Property& property : m_properties) {
        const QString type = signatureOf(property.type);
        if (type.isEmpty())
            continue;
        const QString access = property.read && property.write ? QStringLiteral("readwrite")
                               : property.write                ? QStringLiteral("write")
                                                               : QStringLiteral("read");
        const QString start = QStringLiteral("    <property name=\"%1\" type=\"%2\" access=\"%3\"")
                                  .arg(property.name, type, access);
        xml += property.announced
                   ? start + QStringLiteral("/>\n")
                   : start + QStringLiteral(">\n      <annotation "
                                            "name=\"org.freedesktop.DBus.Property."
                                            "EmitsChangedSignal\" value=\"false\"/>\n"
                                            "    </property>\n");
    }
    return xml + QStringLiteral("  </interface>\n");
}

} // namespace tonvara
