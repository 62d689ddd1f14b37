// SPDX-License-Identifier: MIT
#pragma once

// One object on the bus that serves a QObject's own public slots and signals (those its
// class declares, not its bases') and a list of properties as one interface, and checks
// every type strictly: a method runs only when the call's signature is exactly that of
// its slot, and Properties.Set writes only a value whose type is the property's. Anything
// else is refused with org.freedesktop.DBus.Error.InvalidArgs and changes nothing.
//
// Qt's own export of an adaptor converts what it is given instead (a string "no" written
// to a bool property reads as true) and offers the property's setter no way to refuse, so
// the window is served through this object rather than exported as an adaptor. The
// properties are given as a list, not as Q_PROPERTYs, so that the one list of the
// interface's properties (core/remote_names.h) is what the bus serves.
//
// Introspect, and the standard interfaces' part of it, are left to Qt, which asks
// introspect() for this interface's part; that part is made from the class, as Qt makes an
// adaptor's. A slot whose last parameter is `const QDBusMessage&` gets the call there and
// may answer it itself (QDBusMessage::setDelayedReply), as with an adaptor. Signals are not
// relayed by themselves: the served object sends them on the bus itself.
//
// A script may send calls faster than they are handled. Each call and each property
// written waits in the order it came and is handled in batches of a few milliseconds, each
// answered as it is handled; a backlog leaves the thread free for as long again after each
// batch, for the window and for the bus's own thread, which sends every answer and signal
// of the program and would otherwise fall behind. A read (Get, GetAll) is answered at once,
// with the state as it stands, ahead of any call still waiting (the reader's own too: what
// a call applied comes back in its answer), so no reader waits behind a burst.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QList>
#include <QMetaMethod>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <deque>
#include <functional>

namespace tonvara {

class BusObject final : public QDBusVirtualObject {
public:
    // A property as the bus serves it; its D-Bus type is that of `type`.
    struct Property {
        QString name;
        QMetaType type;
        // False: its changes are not announced, and the introspection says so.
        bool announced = true;
        std::function<QVariant()> read;
        // Empty for a read-only property; called only with a value of `type`.
        std::function<void(const QVariant&)> write;
    };

    // Serves the slots and signals of `target`, which must outlive this object, and
    // `properties`, as `interface`.
    BusObject(QObject& target, QString interface, QList<Property> properties);

    // Puts the object at `path` on `bus`; false when the path is taken.
    bool registerOn(const QDBusConnection& bus, const QString& path);
    void unregister();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    // While a slot runs: true when no other call to a slot follows it in its batch, so
    // that work its batch may leave for later is better done now.
    bool callEndsBatch() const { return m_callEndsBatch; }

private:
    // What a message is to this object.
    enum class Kind {
        NotServed, // Introspect, or an interface not here: Qt answers
        Read,      // Properties.Get or GetAll
        SlotCall,  // one of the target's slots, with its exact signature
        Other,     // anything else served here: a property written, or an error to answer
    };
    struct Waiting {
        QDBusMessage message;
        QDBusConnection connection;
        Kind kind;
    };
    Kind kindOf(const QDBusMessage& message) const;
    void handle(const QDBusMessage& message, const QDBusConnection& connection);
    // Handles waiting messages for a few milliseconds, and sets the next batch when some
    // are left.
    void handleBatch();
    void scheduleBatch(int afterMs);

    struct Slot {
        QMetaMethod method;
        // The D-Bus signature of its arguments, the trailing message left out.
        QString signature;
        bool takesMessage = false;
    };

    // The public slots named `member`; empty when there are none. Looked up once a name:
    // each message of a burst asks.
    const QList<Slot>& slotsNamed(const QString& member) const;
    void invoke(const Slot& slot, const QDBusMessage& message,
                const QDBusConnection& connection) const;
    QDBusMessage answerProperties(const QDBusMessage& message) const;
    // The served property `name`, or nullptr.
    const Property* propertyNamed(const QString& name) const;

    QObject& m_target;
    QString m_interface;
    QList<Property> m_properties;
    QDBusConnection m_bus;
    QString m_path;
    mutable QHash<QString, QList<Slot>> m_slotsByName;
    std::deque<Waiting> m_waiting;
    // How many of the waiting messages call slots.
    int m_waitingSlotCalls = 0;
    bool m_batchScheduled = false;
    bool m_callEndsBatch = true;
};

} // namespace tonvara
