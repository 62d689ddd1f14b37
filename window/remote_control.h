// SPDX-License-Identifier: MIT
#pragma once

// Drives the running window from scripts over D-Bus: service org.example.Tonvara, object
// /org/example/Tonvara, interface org.example.Tonvara1 (org.example.Tonvara1.xml at the
// top of the source tree; a test checks this class against it).
//
// The interface is this class's public slots, its signal and its properties, served
// through a BusObject (window/bus_object.h), which refuses a call or a property write of
// the wrong type with the bus's invalid-arguments error instead of converting it.
//
// An adaptor over the window's public face and nothing else: SetValue enters its value
// into the field as typing it and leaving the field does, Start and Stop press the Start
// button, Capture and ClearTable press theirs, the locks are the check boxes, so a
// scripted change and a typed one cannot differ. What would end in a box for the hands (a
// text that is not a number, a refused frequency) is answered with a D-Bus error carrying
// the program's own text instead, and changes nothing: a box would block the script and
// the listener alike.
//
// PropertiesChanged is sent whenever a value, a lock, the playing state or the table
// changes, whoever changed it; ToneHeard(t) each time a new tone (or Start) reaches the
// sink, with the CLOCK_MONOTONIC time in microseconds at which its first frame is played,
// as the sound server's timing estimates it. ToneHeard goes out on the bus from the sound
// service's thread as the window announces it (TMainForm::toneHeard), not behind the calls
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
    // Read-only properties that change with the sound server, not by any call: no
    // PropertiesChanged tells of them, and the interface says so.
    Q_CLASSINFO("Properties without PropertiesChanged", "OutputRate OutputPeriod")
    Q_PROPERTY(double LeftFrequency READ readLeftFrequency)
    Q_PROPERTY(double RightFrequency READ readRightFrequency)
    Q_PROPERTY(double LeftPhase READ readLeftPhase)
    Q_PROPERTY(double RightPhase READ readRightPhase)
    Q_PROPERTY(double LeftVolume READ readLeftVolume)
    Q_PROPERTY(double RightVolume READ readRightVolume)
    Q_PROPERTY(bool Playing READ readPlaying)
    Q_PROPERTY(bool VolumeLock READ readVolumeLock WRITE writeVolumeLock)
    Q_PROPERTY(bool FrequencyLock READ readFrequencyLock WRITE writeFrequencyLock)
    Q_PROPERTY(QString TableText READ readTableText)
    Q_PROPERTY(uint OutputRate READ readOutputRate)
    Q_PROPERTY(uint OutputPeriod READ readOutputPeriod)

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

    // The six values as the tone is built from them (ToneSettings).
    double readLeftFrequency() const;
    double readRightFrequency() const;
    double readLeftPhase() const;
    double readRightPhase() const;
    double readLeftVolume() const;
    double readRightVolume() const;
    bool readPlaying() const;
    bool readVolumeLock() const;
    bool readFrequencyLock() const;
    void writeVolumeLock(bool on);
    void writeFrequencyLock(bool on);
    QString readTableText() const;
    // The output's rate in hertz and period in frames; 0 while unknown.
    uint readOutputRate() const;
    uint readOutputPeriod() const;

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

signals:
    void ToneHeard(qulonglong monotonicUsec);

private:
    using Refusal = TMainForm::Refusal;

    // Runs `press` with every message and error caught instead of shown.
    std::optional<Refusal> withoutBoxes(const std::function<void()>& press);
    // Answers `call` with `refusal`; false when there was none.
    bool refuse(const QDBusMessage& call, const std::optional<Refusal>& refusal);
    void refuse(const QDBusMessage& call, const char* errorName, const QString& text);

    // Asks for the service name, in the queue; whether it is this window's now.
    bool takeName();

    QVariantMap properties() const;
    void scheduleChangeCheck();
    void sendPropertiesChanged();

    // Sends ToneHeard on the bus from the thread that announces it; shared with the
    // connection that calls it, which may outlive this object.
    class HeardSender;

    TMainForm& m_form;
    std::shared_ptr<HeardSender> m_heardSender;
    BusObject m_object{*this, QString::fromLatin1(RemoteInterfaceName)};
    QDBusConnection m_bus;
    QVariantMap m_sent;
    bool m_checkScheduled = false;
};

} // namespace tonvara
