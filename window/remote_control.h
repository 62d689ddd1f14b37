// SPDX-License-Identifier: MIT
#pragma once

// Drives the running window from scripts over D-Bus: service org.example.Tonvara, object
// /org/example/Tonvara, interface org.example.Tonvara1 (org.example.Tonvara1.xml at the
// top of the source tree; a test checks this class against it).
//
// The interface is this class's public slots and its signal, and the properties listed in
// core/remote_names.h, served through a BusObject (bus/bus_object.h), which refuses a
// call or a property write of the wrong type with the bus's invalid-arguments error
// instead of converting it.
//
// An adaptor over the window's public face and nothing else: SetValue enters its value
// into the field as typing it and leaving the field does, Start and Stop press the Start
// button, Capture and ClearTable press theirs, the locks are the check boxes, so a
// scripted change and a typed one cannot differ. What would end in a box for the hands (a
// text that is not a number, a refused frequency) is answered with a D-Bus error carrying
// the program's own text instead, and changes nothing: a box would block the script and
// the listener alike; a fault of the program itself is answered as an internal error.
//
// A script need not wait for each answer. Calls that come faster than the window handles
// them wait their turn and are handled in batches (window/bus_object.h), each answered as it
// is handled with what it applied; the tone of a batch is built and handed to the sound
// service once, by its last call. A property read is answered at once, ahead of them.
//
// PropertiesChanged is sent whenever a value, a lock, the playing state, the table or the stream's
// level in the server's mixer changes, whoever changed it; ToneHeard(t) each time a new tone (or
// Start) reaches the sink, with the CLOCK_MONOTONIC time in microseconds at which its first frame
// is played, as the sound server's timing estimates it. ToneHeard goes out on the bus from the
// sound service's thread as the window announces it (TMainForm::toneHeard), not behind the calls
// waiting for the window's thread; the Qt signal ToneHeard follows in the window's thread.

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "bus/bus_object.h"
#include "bus/bus_types.h"
#include "core/remote_names.h"
#include "window/main_form.h"

namespace tonvara {

class RemoteControl : public QObject {
    Q_OBJECT

public:
    // Adapts `form`, which must outlive this object.
    explicit RemoteControl(TMainForm& form);
    ~RemoteControl() override;
    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

    // Exports the window on `bus` and, once it is ready (its start-up defaults applied, so
    // a value set at once stays), asks for the service name, queueing behind the window
    // that holds it: when that one closes, the next window started takes it over. Returns
    // whether the name is this window's on return. Without a bus it does nothing and says
    // nothing.
    bool registerOn(const QDBusConnection& bus);

public slots:
    // Each call's message comes last (not part of its D-Bus signature): a refusal is sent
    // back as the error reply to it.

    // Applies `value` as typing it into the field named `field` (one of the six value
    // properties) and leaving the field does; returns the value applied.
    double SetValue(const QString& field, double value, const QDBusMessage& call);
    void Start(const QDBusMessage& call);
    void Stop(const QDBusMessage& call);
    // Captures the fields into the table; returns the number of the row written.
    int Capture(const QDBusMessage& call);
    void ClearTable(const QDBusMessage& call);
    // Scheduled calls (TMainForm::scheduleValue and the rest): checked and answered now,
    // made at `monotonicUsec`; a time the output can no longer meet is refused as too late.
    double SetValueAt(const QString& field, double value, qulonglong monotonicUsec,
                      const QDBusMessage& call);
    void StartAt(qulonglong monotonicUsec, const QDBusMessage& call);
    void StopAt(qulonglong monotonicUsec, const QDBusMessage& call);
    void CancelScheduled(const QDBusMessage& call);

signals:
    void ToneHeard(qulonglong monotonicUsec);
    void Heard(qulonglong monotonicUsec, bool playing, const tonvara::HeardValues& values);

private:
    // An error answer to a call: its D-Bus name and the text.
    struct CallError {
        const char* name;
        QString text;
    };

    // The window's refusal as the call's error.
    static std::optional<CallError> refusalOf(const std::optional<TMainForm::Refusal>& refusal);
    // Runs `press` with every message and error caught instead of shown; what it would
    // have shown first, as the call's error. The tone it gives is built and handed to the
    // sound service before it returns if the call ends its batch (BusObject::callEndsBatch),
    // else by the last call of the batch.
    std::optional<CallError> withoutBoxes(const std::function<void()>& press);
    static CallError unknownField(const QString& field);
    // The text typing `value` into `field` takes, and the field's pair; empty when the call
    // was refused (no such field, NaN), its error sent.
    std::optional<QString> typedEntry(const QString& field, double value, const QDBusMessage& call,
                                      int& pair);
    // The refusal of a scheduled call, if any, as its error.
    static std::optional<CallError> refusalOf(const TMainForm::Scheduled& scheduled);
    // Answers `call` with `error`; false when there was none.
    bool refuse(const QDBusMessage& call, const std::optional<CallError>& error);

    // Asks for the service name, in the queue; whether it is this window's now.
    bool takeName();

    // The interface's properties (core/remote_names.h) as the bus object serves them.
    QList<BusObject::Property> servedProperties();
    // What the window shows a script now.
    RemoteView view() const;
    // The properties whose changes PropertiesChanged tells of, as they are now.
    QVariantMap announcedProperties() const;
    void scheduleChangeCheck();
    void sendPropertiesChanged();

    // Sends ToneHeard on the bus from the thread that announces it; shared with the
    // connection that calls it, which may outlive this object.
    class HeardSender;

    TMainForm& m_form;
    std::shared_ptr<HeardSender> m_heardSender;
    BusObject m_object{*this, QString::fromLatin1(RemoteInterfaceName), servedProperties()};
    QDBusConnection m_bus;
    QVariantMap m_sent;
    bool m_checkScheduled = false;
};

} // namespace tonvara
