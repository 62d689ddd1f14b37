// SPDX-License-Identifier: MIT
#include "window/spoken_feedback.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QWidget>

namespace tonvara {

namespace {

// The connection Qt's AT-SPI bridge opens to the accessibility bus, and the object paths
// it gives accessible objects.
const QString BridgeConnection = QStringLiteral("a11y");
const QString ObjectPathPrefix = QStringLiteral("/org/a11y/atspi/accessible/");

// object:property-change:<property> with the new text as its data, from `widget`.
void sendPropertyChange(QWidget* widget, const QString& property, const QString& text)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    QDBusConnection bus(BridgeConnection);
    if (!iface || !bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        ObjectPathPrefix + QString::number(QAccessible::uniqueId(iface)),
        QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("PropertyChange"));
    // The sending application's root object, as the bridge adds to every event.
    QDBusArgument application;
    application.beginStructure();
    application << bus.baseService() << QDBusObjectPath(ObjectPathPrefix + QStringLiteral("root"));
    application.endStructure();
    signal << property << 0 << 0 << QVariant::fromValue(QDBusVariant(text))
           << QVariant::fromValue(application);
    bus.send(signal);
}

} // namespace

void announceNameChange(QWidget* widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    if (iface)
        sendPropertyChange(widget, QStringLiteral("accessible-name"),
                           iface->text(QAccessible::Name));
}

void announceDescription(QWidget* widget, const QString& description)
{
    // A change through Qt first, so the same news told twice is a change as well.
    if (widget->accessibleDescription() == description)
        widget->setAccessibleDescription(QString());
    widget->setAccessibleDescription(description);
    sendPropertyChange(widget, QStringLiteral("accessible-description"), description);
}

} // namespace tonvara
