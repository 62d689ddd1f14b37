// SPDX-License-Identifier: MIT
#include "window/remote_control.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <mutex>
#include <type_traits>
#include <variant>

#include "core/channel_pairs.h"
#include "core/number_text.h"
#include "widgets/error_reporter.h"

namespace tonvara {

namespace {

// The value property of `pair`.
const RemoteProperty& valueProperty(int pair)
{
    return *std::find_if(RemoteProperties.begin(), RemoteProperties.end(),
                         [&](const RemoteProperty& p) { return p.pair == pair; });
}

QString nameOf(const RemoteProperty& property)
{
    return QString::fromLatin1(property.name.data(), property.name.size());
}

int pairNamed(const QString& name)
{
    for (const RemoteProperty& property : RemoteProperties)
        if (property.pair >= 0 && name == nameOf(property))
            return property.pair;
    return -1;
}

// A property's value as the bus carries it, and the type it has there.
template <class T> struct BusTypeOf {
    using type = T;
};
template <> struct BusTypeOf<std::string> {
    using type = QString;
};
template <> struct BusTypeOf<std::int64_t> {
    using type = qlonglong; // 'x' on the bus; std::int64_t may be a long, which is not
};

QVariant busValueOf(const RemoteProperty& property, const RemoteView& view)
{
    return std::visit(
        [&](auto read) {
            const auto value = read(view);
            using Value = std::remove_const_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::string>)
                return QVariant(QString::fromStdString(value));
            else
                return QVariant::fromValue(typename BusTypeOf<Value>::type(value));
        },
        property.read);
}

QMetaType busTypeOf(const RemoteProperty& property)
{
    return std::visit(
        [](auto read) {
            using Value = std::invoke_result_t<decltype(read), const RemoteView&>;
            return QMetaType::fromType<typename BusTypeOf<Value>::type>();
        },
        property.read);
}

// The value as a person would type it (core/number_text.h); NaN cannot be typed.
std::optional<QString> typedTextOf(double value)
{
    const auto text = typedNumberText(value);
    if (!text)
        return std::nullopt;
    return QString::fromStdString(*text);
}

// Values by pair, as the window says them, by their property names.
HeardValues namedValues(const QList<double>& values)
{
    HeardValues named;
    for (int pair = 0; pair < PairCount && pair < values.size(); ++pair)
        named.insert(nameOf(valueProperty(pair)), values[pair]);
    return named;
}

// Catches what a press would show in a box: the first message, and the first error with
// the D-Bus name that tells its kind.
class Collector final : public ErrorReporter {
public:
    void showMessage(const QString& text) override
    {
        if (message.isNull())
            message = text;
    }
    void showError(const QString& text, ErrorKind kind) override
    {
        if (!errorName)
            errorName =
                kind == ErrorKind::InvalidNumber ? RemoteErrorInvalidNumber : RemoteErrorInternal;
        if (error.isNull())
            error = text;
    }
    QString message;
    const char* errorName = nullptr;
    QString error;
};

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
        send(signal);
    }
    void sendHeard(quint64 monotonicUsec, bool playing, const QList<double>& values)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(RemoteObjectPath),
                                                         QString::fromLatin1(RemoteInterfaceName),
                                                         QStringLiteral("Heard"));
        signal.setArguments({QVariant::fromValue(qulonglong(monotonicUsec)), playing,
                             QVariant::fromValue(namedValues(values))});
        send(signal);
    }

private:
    void send(const QDBusMessage& signal)
    {
        const std::lock_guard lock(m_mutex);
        if (m_bus)
            m_bus->send(signal);
    }

    std::mutex m_mutex;
    std::optional<QDBusConnection> m_bus;
};

RemoteControl::RemoteControl(TMainForm& form)
    : m_form(form), m_heardSender(std::make_shared<HeardSender>()), m_bus(QString())
{
    registerBusTypes();
    connect(&m_form, &TMainForm::stateChanged, this, &RemoteControl::scheduleChangeCheck);
    connect(&m_form, &TMainForm::streamLevelChanged, this, &RemoteControl::scheduleChangeCheck);
    // The bus hears of a tone on the thread that announces it. The connection belongs to
    // the window, not to this object: it is never cut while the sound thread may be in it
    // (the window stops the news before it goes), and the sender it holds outlives this
    // object, which only clears the sender's bus when it goes.
    connect(
        &m_form, &TMainForm::toneHeard, &m_form,
        [sender = m_heardSender](quint64 monotonicUsec) { sender->send(monotonicUsec); },
        Qt::DirectConnection);
    // Heard goes the same way; the window emits it just before toneHeard, so a script
    // that listens to both hears Heard first.
    connect(
        &m_form, &TMainForm::heard, &m_form,
        [sender = m_heardSender](quint64 monotonicUsec, bool playing, const QList<double>& values) {
            sender->sendHeard(monotonicUsec, playing, values);
        },
        Qt::DirectConnection);
    // Receivers of the Qt signal get it in the window's thread.
    connect(&m_form, &TMainForm::toneHeard, this, &RemoteControl::ToneHeard);
    connect(&m_form, &TMainForm::heard, this,
            [this](quint64 monotonicUsec, bool playing, const QList<double>& values) {
                emit Heard(monotonicUsec, playing, namedValues(values));
            });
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
    m_sent = announcedProperties();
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

QList<BusObject::Property> RemoteControl::servedProperties()
{
    QList<BusObject::Property> served;
    for (const RemoteProperty& property : RemoteProperties) {
        BusObject::Property p{nameOf(property),
                              busTypeOf(property),
                              property.announced,
                              [this, &property] { return busValueOf(property, view()); },
                              {}};
        if (property.writes != Lock::None)
            p.write = [this, lock = property.writes](const QVariant& value) {
                if (lock == Lock::Volume)
                    m_form.setVolumeLock(value.toBool());
                else
                    m_form.setFrequencyLock(value.toBool());
            };
        served << p;
    }
    return served;
}

RemoteView RemoteControl::view() const
{
    RemoteView view;
    for (int pair = 0; pair < PairCount; ++pair)
        view.values[static_cast<std::size_t>(pair)] = m_form.value(pair);
    view.playing = m_form.isPlaying();
    view.volumeLock = m_form.volumeLock();
    view.frequencyLock = m_form.frequencyLock();
    view.tableText = m_form.tableText().toStdString();
    view.output = m_form.soundOutput();
    view.streamLevel = m_form.streamLevel();
    view.outputLeadUsec = m_form.outputLead();
    return view;
}

QVariantMap RemoteControl::announcedProperties() const
{
    const RemoteView now = view();
    QVariantMap announced;
    for (const RemoteProperty& property : RemoteProperties)
        if (property.announced)
            announced.insert(nameOf(property), busValueOf(property, now));
    return announced;
}

std::optional<RemoteControl::CallError>
RemoteControl::refusalOf(const std::optional<TMainForm::Refusal>& refusal)
{
    if (!refusal)
        return std::nullopt;
    return CallError{refusal->kind == TMainForm::Refusal::Kind::InvalidNumber
                         ? RemoteErrorInvalidNumber
                         : RemoteErrorRefused,
                     refusal->text};
}

std::optional<RemoteControl::CallError>
RemoteControl::withoutBoxes(const std::function<void()>& press)
{
    Collector collector;
    {
        const ErrorReporterSwap swap(collector);
        {
            const TMainForm::ScriptedChange change(m_form);
            press();
        }
        // The calls of a burst handled in one turn give one tone, handed over in the last
        // of them, so that a fault there is that call's answer.
        if (m_object.callEndsBatch())
            guarded([this] { m_form.handOverTone(); });
    }
    if (collector.errorName)
        return CallError{collector.errorName, collector.error};
    if (!collector.message.isNull())
        return CallError{RemoteErrorRefused, collector.message};
    return std::nullopt;
}

RemoteControl::CallError RemoteControl::unknownField(const QString& field)
{
    QStringList names;
    for (int p = 0; p < PairCount; ++p)
        names << nameOf(valueProperty(p));
    // Shortened as a box would show it: the name may be any length.
    return CallError{RemoteErrorUnknownField,
                     QStringLiteral("\"%1\" is not a field; the fields are %2")
                         .arg(shortenedText(field, 60), names.join(QStringLiteral(", ")))};
}

std::optional<QString> RemoteControl::typedEntry(const QString& field, double value,
                                                 const QDBusMessage& call, int& pair)
{
    pair = pairNamed(field);
    if (pair < 0) {
        refuse(call, unknownField(field));
        return std::nullopt;
    }
    const auto text = typedTextOf(value);
    if (!text)
        refuse(call, CallError{RemoteErrorInvalidNumber,
                               QString::fromStdString(invalidFloatMessage("nan"))});
    return text;
}

bool RemoteControl::refuse(const QDBusMessage& call, const std::optional<CallError>& error)
{
    if (!error)
        return false;
    // The error is the reply; Qt sends none of its own then.
    call.setDelayedReply(true);
    m_bus.send(call.createErrorReply(QString::fromLatin1(error->name), error->text));
    return true;
}

double RemoteControl::SetValue(const QString& field, double value, const QDBusMessage& call)
{
    int pair = -1;
    const auto text = typedEntry(field, value, call, pair);
    if (!text)
        return 0;
    if (refuse(call, refusalOf(m_form.refusalOfEntry(pair, *text))))
        return 0;
    if (refuse(call, withoutBoxes([&] { m_form.enterValue(pair, *text); })))
        return 0;
    return m_form.value(pair);
}

void RemoteControl::Start(const QDBusMessage& call)
{
    if (m_form.isPlaying() || refuse(call, refusalOf(m_form.refusalOfEntry(-1, QString()))))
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

std::optional<RemoteControl::CallError>
RemoteControl::refusalOf(const TMainForm::Scheduled& scheduled)
{
    if (scheduled.tooLate)
        return CallError{
            RemoteErrorTooLate,
            QStringLiteral("Too late by %1 ms: the earliest time the sound output can meet now "
                           "is %2")
                .arg(double(scheduled.tooLate->lateUsec) / 1000.0, 0, 'f', 3)
                .arg(scheduled.tooLate->earliestUsec)};
    return refusalOf(scheduled.refusal);
}

namespace {

// A time on the bus (unsigned) as the window keeps it; beyond any real time, the latest.
std::int64_t scheduleTime(qulonglong monotonicUsec)
{
    return monotonicUsec > qulonglong(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : std::int64_t(monotonicUsec);
}

} // namespace

double RemoteControl::SetValueAt(const QString& field, double value, qulonglong monotonicUsec,
                                 const QDBusMessage& call)
{
    int pair = -1;
    const auto text = typedEntry(field, value, call, pair);
    if (!text)
        return 0;
    std::optional<TMainForm::Scheduled> scheduled;
    if (refuse(call, withoutBoxes([&] {
                   scheduled = m_form.scheduleValue(pair, *text, scheduleTime(monotonicUsec));
               })))
        return 0;
    if (refuse(call, refusalOf(*scheduled)))
        return 0;
    return scheduled->applied;
}

void RemoteControl::StartAt(qulonglong monotonicUsec, const QDBusMessage& call)
{
    std::optional<TMainForm::Scheduled> scheduled;
    if (!refuse(call, withoutBoxes(
                          [&] { scheduled = m_form.scheduleStart(scheduleTime(monotonicUsec)); })))
        refuse(call, refusalOf(*scheduled));
}

void RemoteControl::StopAt(qulonglong monotonicUsec, const QDBusMessage& call)
{
    std::optional<TMainForm::Scheduled> scheduled;
    if (!refuse(call, withoutBoxes(
                          [&] { scheduled = m_form.scheduleStop(scheduleTime(monotonicUsec)); })))
        refuse(call, refusalOf(*scheduled));
}

void RemoteControl::CancelScheduled(const QDBusMessage& call)
{
    refuse(call, withoutBoxes([this] { m_form.cancelScheduled(); }));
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
    const QVariantMap now = announcedProperties();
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
