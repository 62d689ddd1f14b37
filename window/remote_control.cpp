// SPDX-License-Identifier: MIT
#include "window/remote_control.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QTimer>
#include <array>
#include <charconv>
#include <cmath>
#include <mutex>

#include "core/channel_pairs.h"
#include "core/number_text.h"
#include "widgets/error_reporter.h"

namespace tonvara {

namespace {

// The value properties, in the pairs' order.
constexpr std::array<const char*, PairCount> ValueProperties{
    "LeftPhase", "RightPhase", "LeftFrequency", "RightFrequency", "LeftVolume", "RightVolume"};

int pairNamed(const QString& name)
{
    for (int pair = 0; pair < PairCount; ++pair)
        if (name == QLatin1String(ValueProperties[static_cast<std::size_t>(pair)]))
            return pair;
    return -1;
}

// What a user types for `value`: its shortest decimal form, which the program's number
// reading gives back exactly. An infinity is typed as a number too large for any double,
// which reads as that infinity. NaN cannot be typed.
std::optional<QString> typedTextOf(double value)
{
    if (std::isnan(value))
        return std::nullopt;
    if (std::isinf(value))
        return QString::fromLatin1(value > 0 ? "1e999" : "-1e999");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// Catches what a press would show in a box.
class Collector final : public ErrorReporter {
public:
    void showMessage(const QString& text) override { messages << text; }
    void showError(const QString& text) override { errors << text; }
    QStringList messages;
    QStringList errors;
};

const char* errorNameOf(TMainForm::Refusal::Kind kind)
{
    return kind == TMainForm::Refusal::Kind::InvalidNumber ? RemoteErrorInvalidNumber
                                                           : RemoteErrorRefused;
}

} // namespace

// The window's thread sets the bus once the object is on it and clears it when the adaptor
// goes; the sound thread sends with it (QDBusConnection::send may be called from any thread
// and only queues the message for the bus's own thread). Under the lock a send sees the bus
// whole or not at all, and clear() waits for a send in progress.
class RemoteControl::HeardSender {
public:
    void setBus(const QDBusConnection& bus)
    {
        const std::lock_guard lock(m_mutex);
        m_bus = bus;
    }
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_bus.reset();
    }
    void send(quint64 monotonicUsec)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(RemoteObjectPath),
                                                         QString::fromLatin1(RemoteInterfaceName),
                                                         QStringLiteral("ToneHeard"));
        signal.setArguments({QVariant::fromValue(qulonglong(monotonicUsec))});
        const std::lock_guard lock(m_mutex);
        if (m_bus)
            m_bus->send(signal);
    }

private:
    std::mutex m_mutex;
    std::optional<QDBusConnection> m_bus;
};

RemoteControl::RemoteControl(TMainForm& form)
    : m_form(form), m_heardSender(std::make_shared<HeardSender>()), m_bus(QString())
{
    registerBusTypes();
    connect(&m_form, &TMainForm::stateChanged, this, &RemoteControl::scheduleChangeCheck);
    // The bus hears of a tone on the thread that announces it. The connection belongs to
    // the window, not to this object: it is never cut while the sound thread may be in it
    // (the window stops the news before it goes), and the sender it holds outlives this
    // object, which only clears the sender's bus when it goes.
    connect(
        &m_form, &TMainForm::toneHeard, &m_form,
        [sender = m_heardSender](quint64 monotonicUsec) { sender->send(monotonicUsec); },
        Qt::DirectConnection);
    // Receivers of the Qt signal get it in the window's thread.
    connect(&m_form, &TMainForm::toneHeard, this, &RemoteControl::ToneHeard);
}

RemoteControl::~RemoteControl()
{
    m_heardSender->clear();
    if (!m_bus.isConnected())
        return;
    m_object.unregister();
    // The next window in the queue takes the name over at once.
    m_bus.interface()->unregisterService(QString::fromLatin1(RemoteServiceName));
}

bool RemoteControl::registerOn(const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return false;
    m_bus = bus;
    m_sent = properties();
    if (m_object.registerOn(m_bus, QString::fromLatin1(RemoteObjectPath)))
        m_heardSender->setBus(m_bus);
    if (m_form.isReady())
        return takeName();
    connect(&m_form, &TMainForm::ready, this, &RemoteControl::takeName, Qt::SingleShotConnection);
    return false;
}

bool RemoteControl::takeName()
{
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_bus.interface()->registerService(QString::fromLatin1(RemoteServiceName),
                                           QDBusConnectionInterface::QueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

double RemoteControl::readLeftFrequency() const
{
    return m_form.value(LeftFreq);
}
double RemoteControl::readRightFrequency() const
{
    return m_form.value(RightFreq);
}
double RemoteControl::readLeftPhase() const
{
    return m_form.value(LeftPhase);
}
double RemoteControl::readRightPhase() const
{
    return m_form.value(RightPhase);
}
double RemoteControl::readLeftVolume() const
{
    return m_form.value(LeftVolume);
}
double RemoteControl::readRightVolume() const
{
    return m_form.value(RightVolume);
}
bool RemoteControl::readPlaying() const
{
    return m_form.isPlaying();
}
bool RemoteControl::readVolumeLock() const
{
    return m_form.volumeLock();
}
bool RemoteControl::readFrequencyLock() const
{
    return m_form.frequencyLock();
}
void RemoteControl::writeVolumeLock(bool on)
{
    m_form.setVolumeLock(on);
}
void RemoteControl::writeFrequencyLock(bool on)
{
    m_form.setFrequencyLock(on);
}
QString RemoteControl::readTableText() const
{
    return m_form.tableText();
}
uint RemoteControl::readOutputRate() const
{
    const auto output = m_form.soundOutput();
    return output ? output->rate : 0;
}
uint RemoteControl::readOutputPeriod() const
{
    const auto output = m_form.soundOutput();
    return output ? output->periodFrames : 0;
}

std::optional<RemoteControl::Refusal>
RemoteControl::withoutBoxes(const std::function<void()>& press)
{
    Collector collector;
    ErrorReporter* previous = &errorReporter();
    setErrorReporter(&collector);
    press();
    setErrorReporter(previous);
    if (!collector.errors.isEmpty())
        return Refusal{Refusal::Kind::InvalidNumber, collector.errors.first()};
    if (!collector.messages.isEmpty())
        return Refusal{Refusal::Kind::Refused, collector.messages.first()};
    return std::nullopt;
}

bool RemoteControl::refuse(const QDBusMessage& call, const std::optional<Refusal>& refusal)
{
    if (!refusal)
        return false;
    refuse(call, errorNameOf(refusal->kind), refusal->text);
    return true;
}

void RemoteControl::refuse(const QDBusMessage& call, const char* errorName, const QString& text)
{
    // The error is the reply; Qt sends none of its own then.
    call.setDelayedReply(true);
    m_bus.send(call.createErrorReply(QString::fromLatin1(errorName), text));
}

double RemoteControl::SetValue(const QString& field, double value, const QDBusMessage& call)
{
    const int pair = pairNamed(field);
    if (pair < 0) {
        QStringList names;
        for (const char* name : ValueProperties)
            names << QString::fromLatin1(name);
        // Shortened as a box would show it: the name may be any length.
        refuse(call, RemoteErrorUnknownField,
               QStringLiteral("\"%1\" is not a field; the fields are %2")
                   .arg(shortenedText(field, 60), names.join(QStringLiteral(", "))));
        return 0;
    }
    const auto text = typedTextOf(value);
    if (!text) {
        refuse(call, RemoteErrorInvalidNumber, QString::fromStdString(invalidFloatMessage("nan")));
        return 0;
    }
    if (refuse(call, m_form.refusalOfEntry(pair, *text)))
        return 0;
    if (refuse(call, withoutBoxes([&] { m_form.enterValue(pair, *text); })))
        return 0;
    return m_form.value(pair);
}

void RemoteControl::Start(const QDBusMessage& call)
{
    if (m_form.isPlaying() || refuse(call, m_form.refusalOfEntry(-1, QString())))
        return;
    refuse(call, withoutBoxes([this] { m_form.pressStart(); }));
}

void RemoteControl::Stop(const QDBusMessage& call)
{
    if (m_form.isPlaying())
        refuse(call, withoutBoxes([this] { m_form.pressStart(); }));
}

int RemoteControl::Capture(const QDBusMessage& call)
{
    int row = 0;
    refuse(call, withoutBoxes([&] { row = m_form.capture(); }));
    return row;
}

void RemoteControl::ClearTable(const QDBusMessage& call)
{
    refuse(call, withoutBoxes([this] { m_form.clearTable(); }));
}

QVariantMap RemoteControl::properties() const
{
    // The output's figures change with the server, not with the window: read when asked.
    return {
        {QStringLiteral("LeftFrequency"), readLeftFrequency()},
        {QStringLiteral("RightFrequency"), readRightFrequency()},
        {QStringLiteral("LeftPhase"), readLeftPhase()},
        {QStringLiteral("RightPhase"), readRightPhase()},
        {QStringLiteral("LeftVolume"), readLeftVolume()},
        {QStringLiteral("RightVolume"), readRightVolume()},
        {QStringLiteral("Playing"), readPlaying()},
        {QStringLiteral("VolumeLock"), readVolumeLock()},
        {QStringLiteral("FrequencyLock"), readFrequencyLock()},
        {QStringLiteral("TableText"), readTableText()},
    };
}

void RemoteControl::scheduleChangeCheck()
{
    // Once per turn of the event loop: a lock chain refreshes up to three times, and a
    // script wants the state it ended in.
    if (m_checkScheduled || !m_bus.isConnected())
        return;
    m_checkScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_checkScheduled = false;
        sendPropertiesChanged();
    });
}

void RemoteControl::sendPropertiesChanged()
{
    const QVariantMap now = properties();
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it)
        if (m_sent.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    if (changed.isEmpty())
        return;
    m_sent = now;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(RemoteObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(RemoteInterfaceName) << changed << QStringList();
    m_bus.send(signal);
}

} // namespace tonvara
