// SPDX-License-Identifier: MIT
#include "bus/bus_object.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QTimer>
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
    // QtDBus gives null for a type that was not registered with it. The empty string made of it is
    // the test used all over here for leaving out a slot, a signal or a property.
    const char* signature = QDBusMetaType::typeToSignature(type);
    return signature ? QString::fromLatin1(signature) : QString();
}

// The D-Bus signature of a value as it arrived: a basic type comes as itself, anything
// composite as the still-marshalled argument.
QString signatureOf(const QVariant& value)
{
    // Nothing is unpacked to learn the signature: the argument tells that of the element it stands
    // at, which is the whole value while nothing has been read from it.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return value.value<QDBusArgument>().currentSignature();
    return signatureOf(value.metaType());
}

// Slots that are protected or private stay off the bus, both for calls and in the introspection,
// since slotsNamed() and introspect() ask here.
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

// Reads the parameters from the meta-object. A slot taking (double, QString, const QDBusMessage&)
// gives the signatures "d" and "s" with takesMessage set, so a caller has to send "ds". One
// parameter the bus cannot carry clears `carried` for the whole method.
BusParameters busParametersOf(const QMetaMethod& method)
{
    BusParameters parameters;
    for (int p = 0; p < method.parameterCount(); ++p) {
        const QMetaType type = method.parameterMetaType(p);
        // The message counts as the extra parameter in the last place alone; anywhere else it goes
        // through signatureOf() like other types.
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

// The target is held by reference and must outlive this object. QDBusConnection has no default
// constructor, so m_bus starts with a placeholder that registerOn() replaces.
BusObject::BusObject(QObject& target, QString interface, QList<Property> properties)
    : m_target(target), m_interface(std::move(interface)), m_properties(std::move(properties)),
      m_bus(QString())
{
}

// On a bus that is not connected this returns false and leaves the earlier bus and path as they
// were. The path is kept for unregister() and for the errors that name it.
bool BusObject::registerOn(const QDBusConnection& bus, const QString& path)
{
    if (!bus.isConnected())
        return false;
    m_bus = bus;
    m_path = path;
    return m_bus.registerVirtualObject(m_path, this);
}

// Clearing the path makes a second call do nothing, as does a call before registerOn() has stored
// a path.
void BusObject::unregister()
{
    if (m_bus.isConnected() && !m_path.isEmpty())
        m_bus.unregisterObject(m_path);
    m_path.clear();
}

// Finds the overloads that answer to a name, each with its parameters' signatures joined, so that
// a call is matched by comparing one string. A slot with a default argument appears in the
// meta-object once with it and once without, so (int, int = 0) can be called with "ii" or with
// "i". The meta-object is fixed, so a list once found stays right.
const QList<BusObject::Slot>& BusObject::slotsNamed(const QString& member) const
{
    if (const auto known = m_slotsByName.constFind(member); known != m_slotsByName.cend())
        return *known;
    QList<Slot> found;
    const QMetaObject* meta = m_target.metaObject();
    // Starting at methodOffset() leaves out what the target's class inherits; otherwise QObject's
    // own public slot deleteLater could be called from the bus.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (!isServedSlot(method) || QLatin1String(method.name()) != member)
            continue;
        const BusParameters parameters = busParametersOf(method);
        if (parameters.carried)
            found << Slot{method, parameters.signatures.join(QString()), parameters.takesMessage};
    }
    // Only names that are slots are kept: a caller could send any number of others.
    if (found.isEmpty()) {
        // The function returns a reference, so the empty answer needs an object that outlives the
        // call.
        static const QList<Slot> none;
        return none;
    }
    return *m_slotsByName.insert(member, found);
}

// Sorts a message without answering it. The order of the tests has to agree with handle(), which
// goes through the same choices again: a slot of the target comes before the property calls when
// no interface is given, so a slot named Get would hide the property call of that name. Other
// covers Set and the calls that will get an error; they wait in the queue like slot calls.
BusObject::Kind BusObject::kindOf(const QDBusMessage& message) const
{
    const QString interface = message.interface();
    const QString member = message.member();
    const bool read = member == QLatin1String("Get") || member == QLatin1String("GetAll");
    const bool propertiesCall = read || member == QLatin1String("Set");
    if (interface == PropertiesInterface)
        return read ? Kind::Read : Kind::Other;
    if (interface != m_interface && !interface.isEmpty())
        return Kind::NotServed;
    const QList<Slot>& candidates = slotsNamed(member);
    for (const Slot& slot : candidates)
        if (slot.signature == message.signature())
            return Kind::SlotCall;
    if (!candidates.isEmpty())
        return Kind::Other; // the wrong arguments
    if (interface.isEmpty()) {
        if (!propertiesCall)
            return Kind::NotServed; // Introspect, or Qt's error for a method none has
        return read ? Kind::Read : Kind::Other;
    }
    return Kind::Other; // no such method
}

// Returning false leaves the message to QtDBus, which answers introspection with the help of
// introspect(). Returning true takes over the duty to reply. Reads are answered at once, even
// while earlier messages wait, so a Get can be answered before a Set or a slot call that came
// ahead of it; the queued messages keep their order among themselves.
bool BusObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const Kind kind = kindOf(message);
    if (kind == Kind::NotServed)
        return false;
    if (kind == Kind::Read) {
        handle(message, connection);
        return true;
    }
    // The connection is queued along with the message because the reply is sent later, from
    // handleBatch().
    m_waiting.push_back({message, connection, kind});
    if (kind == Kind::SlotCall)
        ++m_waitingSlotCalls;
    // Behind the messages that have come meanwhile, so that they join the batch.
    scheduleBatch(0);
    return true;
}

void BusObject::scheduleBatch(int afterMs)
{
    // One timer at a time: a message that comes during the pause between two batches joins the
    // queue and does not cut the pause short.
    if (m_batchScheduled)
        return;
    m_batchScheduled = true;
    // With `this` as its context the timer is dropped if the object is destroyed first. A precise
    // timer keeps the pause near the time asked for.
    QTimer::singleShot(afterMs, Qt::PreciseTimer, this, [this] { handleBatch(); });
}

// Works through the queue in slices so that the event loop gets its turn. The time is looked at
// before each message, and the first slot call that starts after the limit is the last of its
// batch. With calls of 1.5 ms, they start at 0, 1.5, 3 and 4.5 ms; the fourth finds the 4 ms
// spent, runs, and ends the batch at 6 ms. The rest follows after a pause of the same 6 ms, which
// leaves about half the time to other work.
void BusObject::handleBatch()
{
    // Long enough for many calls, short enough that the screen and the sound do not wait.
    constexpr qint64 BatchNanoseconds = 4'000'000;
    // Cleared before any call runs, so that a message arriving while a slot runs an event loop of
    // its own can schedule a batch.
    m_batchScheduled = false;
    QElapsedTimer batch;
    batch.start();
    while (!m_waiting.empty()) {
        const bool spent = batch.nsecsElapsed() >= BatchNanoseconds;
        // Copied and removed before it is handled, because the handler may lead to new messages
        // being added to the queue.
        const Waiting next = m_waiting.front();
        m_waiting.pop_front();
        const bool slotCall = next.kind == Kind::SlotCall;
        // Taken off before the test below, so the count tells the slot calls still behind this
        // one. Of three waiting calls within the time limit, the first two see 2 and 1, and the
        // third sees 0 and is told that it ends the batch.
        if (slotCall)
            --m_waitingSlotCalls;
        // A property written or an error costs next to nothing: a batch ends with a slot
        // call, and that call knows it.
        m_callEndsBatch = spent || m_waitingSlotCalls == 0;
        handle(next.message, next.connection);
        // Set back after each message, so the flag is false just while a message with slot calls
        // still to follow in the batch is handled.
        m_callEndsBatch = true;
        if (spent && slotCall)
            break;
    }
    // The pause is as long as the batch was, in whole milliseconds; a batch that emptied the queue
    // needs none.
    if (!m_waiting.empty())
        scheduleBatch(static_cast<int>(batch.elapsed()));
}

// Answers one message, either straight from handleMessage() for a read or from the queue. It
// decides from the message itself, not from its Kind.
void BusObject::handle(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString interface = message.interface();
    const QString member = message.member();
    if (interface == PropertiesInterface) {
        connection.send(answerProperties(message));
        return;
    }
    const QList<Slot>& candidates = slotsNamed(member);
    for (const Slot& slot : candidates) {
        if (slot.signature == message.signature()) {
            invoke(slot, message, connection);
            return;
        }
    }
    if (!candidates.isEmpty()) {
        // The name is known but no overload fits, so the error lists what would: for overloads
        // taking an int and a string, called with a double, it says "(i) or (s), not (d)". The
        // member equals a slot's name here, so its length needs no shortening.
        QStringList expected;
        for (const Slot& slot : candidates)
            expected << QLatin1Char('(') + slot.signature + QLatin1Char(')');
        connection.send(message.createErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("%1 takes %2, not (%3)")
                .arg(member, expected.join(QStringLiteral(" or ")), message.signature())));
        return;
    }
    if (interface.isEmpty()) {
        connection.send(answerProperties(message)); // Get, GetAll or Set without an interface
        return;
    }
    connection.send(message.createErrorReply(
        QDBusError::UnknownMethod,
        QStringLiteral("No method %1 in interface %2").arg(named(member), m_interface)));
}

// Calls the slot through the meta-object with untyped pointers. Nothing checks the types at that
// point, so the caller must have matched the signature, and each argument must have the
// parameter's exact type before the call.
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
        // An argument that is neither the parameter's type nor still marshalled is refused too;
        // its pointer would be read as the wrong type.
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
    // A variant made from the type holds a default value, which gives the slot a place to write
    // its result.
    QVariant result = returns ? QVariant(returnType) : QVariant();
    // The message the slot sees shares its reply state with `message`.
    QDBusMessage call = message;
    // The layout that metacall expects: first the place for the return value, null if there is
    // none, then a pointer to each argument in order. The pointers lead into `result`, `arguments`
    // and `call`, which must stay unchanged until the slot returns.
    std::vector<void*> slotArguments{returns ? result.data() : nullptr};
    for (QVariant& argument : arguments)
        slotArguments.push_back(argument.data());
    if (slot.takesMessage)
        slotArguments.push_back(&call);
    QMetaObject::metacall(&m_target, QMetaObject::InvokeMetaMethod, slot.method.methodIndex(),
                          slotArguments.data());
    // A slot that called setDelayedReply() on its message sends the reply itself, and a second one
    // from here would be wrong. A caller that asked for no reply gets none.
    if (call.isDelayedReply() || !message.isReplyRequired())
        return;
    connection.send(returns ? message.createReply(result) : message.createReply());
}

// A property whose type the bus cannot carry counts as unknown, in line with GetAll and
// introspect(), which leave it out.
const BusObject::Property* BusObject::propertyNamed(const QString& name) const
{
    for (const Property& property : m_properties)
        if (property.name == name && !signatureOf(property.type).isEmpty())
            return &property;
    return nullptr;
}

// Builds the reply to Get, GetAll or Set and leaves the sending to handle(). The checks go from
// the signature through the interface and the name to the access and the type, so a Set reaches
// the property's write function after all of them have passed.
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
    // An empty interface name is taken as this object's own. The signature has been checked before
    // this is called, so the first argument is there and is a string.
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
        // Write-only properties are left out here, while a Get that names one is an error.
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
        // Get has to return a variant ("v") whatever the property's type; without the wrapper the
        // reply would carry the bare type's signature.
        return message.createReply(QVariant::fromValue(QDBusVariant(property->read())));
    }
    if (!property->write)
        return message.createErrorReply(QDBusError::PropertyReadOnly,
                                        QStringLiteral("Property %1 is read-only").arg(name));
    // The signature "ssv" was checked above, so the third argument is a variant; this takes the
    // value out of it.
    const QVariant value = arguments.value(2).value<QDBusVariant>().variant();
    const QMetaType type = property->type;
    const QString expected = signatureOf(type);
    const QString given = signatureOf(value);
    QVariant written = value;
    // Must come before the comparison: the property's signature is "v", while the value inside the
    // variant has its own, such as "i", and the two would not match.
    if (type == QMetaType::fromType<QDBusVariant>()) {
        written = QVariant::fromValue(QDBusVariant(value)); // any type is the property's
    } else if (given != expected) {
        // Numbers are not converted: an int written to a property of type double is refused with
        // "is of type 'd', not 'i'".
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
    // By now the value has the property's own type, so the write function need not convert it.
    property->write(written);
    return message.createReply();
}

// Describes this one interface; QtDBus puts the fragment into the node's document. The methods
// come from the same tests as in slotsNamed(), and the signals of the target's class are listed
// beside them.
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
        // A signal's arguments go out to the listener, a method's come in. A slot `double
        // level(int channel)` gives an "in" argument named channel of type "i", then an unnamed
        // "out" argument of type "d" for the result.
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
        // All the parts go to one arg() call, which replaces the places in a single pass; with
        // chained calls, a percent sign in the inserted text could be taken for a place.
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
        // Without the annotation, D-Bus takes it that a change is announced with
        // PropertiesChanged, so a property that is not announced has to say so, or clients may
        // keep an old value.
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
