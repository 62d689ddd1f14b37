// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QMap>
#include <QString>

namespace tonvara {

// Values by their property names, as the bus carries them: a{sd}.
using HeardValues = QMap<QString, double>;

// Registers the types Qt's bus thread hands to the main thread. Without it, a connection
// made at once may meet them unregistered in the other thread ("Trying to construct an
// instance of an invalid type"). Call before the first connection to a bus; the window's
// adaptor and the --remote client both do.
inline void registerBusTypes()
{
    qRegisterMetaType<QDBusMessage>();
    qRegisterMetaType<QDBusError>();
    qRegisterMetaType<QDBusVariant>();
    qDBusRegisterMetaType<HeardValues>();
}

} // namespace tonvara
