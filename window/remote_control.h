// SPDX-License-Identifier: MIT
#pragma once

// Drives the running window from scripts over D-Bus: service org.example.Tonvara, object
// /org/example/Tonvara, interface org.example.Tonvara1.
//
// Every call goes through the same handlers as the hands: SetValue types its value into
// the field and leaves it, as a Tab or a click elsewhere does (range test and replacement
// text, slider, lock chain, new tone), Start and Stop press the Start button, Capture and
// ClearTable press theirs, the locks are the check boxes. A scripted change and a typed one
// therefore cannot differ. What would end in a box for the hands (a text that is not a number, a
// refused frequency) is answered with a D-Bus error carrying the program's own text instead, and
// changes nothing: a box would block the script and the listener alike.
//
// PropertiesChanged is sent whenever a value, a lock, the playing state or the table
// changes, whoever changed it; ToneHeard(t) each time a new tone (or Start) reaches the
// sink, with the CLOCK_MONOTONIC time in microseconds at which its first frame is played,
// as the sound server's timing estimates it.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "core/remote_names.h"

namespace tonvara {

class TMainForm;

// Registers the types Qt's bus thread hands to the main thread. Without it, a connection
// made at once may meet them unregistered in the other thread ("Trying to construct an
// instance of an invalid type"). Call before the first connection to a bus.
inline void registerBusTypes()
{
    qRegisterMetaType<QDBusMessage>();
    qRegisterMetaType<QDBusError>();
    qRegisterMetaType<QDBusVariant>();
}

class RemoteControl : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.example.Tonvara1")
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

public:
    // `form` must outlive this object.
    explicit RemoteControl(TMainForm& form, QObject* parent = nullptr);
    ~RemoteControl() override;
    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

    // Exports the object on `bus` and, once the window is ready (its start-up defaults
    // applied, so a value set at once stays), asks for the service name, queueing behind
    // the window that holds it: when that one closes, the next window started takes it
    // over. Returns whether the name is this window's on return. Without a bus it does
    // nothing and says nothing.
    bool registerOn(const QDBusConnection& bus);

    // The six values as the program holds them (ToneSettings).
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
    // Exactly what "Copy table to clipboard" puts on the clipboard.
    QString readTableText() const;

public slots:
    // Applies `value` as typing it into the field named `field` (one of the six value
    // properties) and leaving the field does; returns the value applied.
    double SetValue(const QString& field, double value);
    void Start();
    void Stop();
    // Captures the fields into the table; returns the number of the row written.
    int Capture();
    void ClearTable();

signals:
    void ToneHeard(qulonglong monotonicUsec);

private:
    struct Refusal {
        const char* name;
        QString text;
    };

    // Whether the six fields, with `pair` (and its locked partner) showing `text` after
    // the field's rewrite and range test, give a tone; else the refusal the hands would
    // meet. Pair -1 checks the fields as they stand.
    std::optional<Refusal> refusalFor(int pair, const QString& text) const;
    // Runs `press` with every message and error caught instead of shown.
    std::optional<Refusal> withoutBoxes(const std::function<void()>& press);
    // Answers a call from the bus with `refusal`; false when there was none.
    bool refuse(const std::optional<Refusal>& refusal);

    // Asks for the service name, in the queue; whether it is this window's now.
    bool takeName();

    QVariantMap properties() const;
    void scheduleChangeCheck();
    void sendPropertiesChanged();

    TMainForm& m_form;
    QDBusConnection m_bus;
    QVariantMap m_sent;
    bool m_checkScheduled = false;
};

} // namespace tonvara
