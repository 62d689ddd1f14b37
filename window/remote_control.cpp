// SPDX-License-Identifier: MIT
#include "window/remote_control.h"

#include <QCheckBox>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPushButton>
#include <QTimer>
#include <array>
#include <charconv>
#include <cmath>

#include "core/channel_pairs.h"
#include "core/field_text.h"
#include "core/number_text.h"
#include "core/sound_service.h"
#include "core/tone_image.h"
#include "ui_main_form.h"
#include "widgets/error_reporter.h"
#include "widgets/float_spin_edit.h"
#include "window/channel_controls.h"
#include "window/main_form.h"
#include "window/measurement_table.h"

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

} // namespace

RemoteControl::RemoteControl(TMainForm& form, QObject* parent)
    : QObject(parent), m_form(form), m_bus(QString())
{
    registerBusTypes();
    m_form.m_onStateChange = [this] { scheduleChangeCheck(); };
    for (QCheckBox* lock : {m_form.ui->VolumeCheckBox, m_form.ui->FrequencyCheckBox})
        connect(lock, &QCheckBox::toggled, this, [this] { scheduleChangeCheck(); });
    // The sound thread only passes the time on; the signal goes out from this thread.
    m_form.m_sound.setToneHeardHandler([this](std::uint64_t usec) {
        QMetaObject::invokeMethod(
            this, [this, usec] { emit ToneHeard(usec); }, Qt::QueuedConnection);
    });
}

RemoteControl::~RemoteControl()
{
    m_form.m_sound.setToneHeardHandler(nullptr);
    m_form.m_onStateChange = nullptr;
    // The next window in the queue takes the name over at once.
    if (m_bus.isConnected())
        m_bus.interface()->unregisterService(QString::fromLatin1(RemoteServiceName));
}

bool RemoteControl::registerOn(const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return false;
    m_bus = bus;
    m_sent = properties();
    m_bus.registerObject(QString::fromLatin1(RemoteObjectPath), this,
                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                             QDBusConnection::ExportAllProperties);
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
    return m_form.m_state.ToneSettings.LFreq;
}
double RemoteControl::readRightFrequency() const
{
    return m_form.m_state.ToneSettings.RFreq;
}
double RemoteControl::readLeftPhase() const
{
    return m_form.m_state.ToneSettings.LPhase;
}
double RemoteControl::readRightPhase() const
{
    return m_form.m_state.ToneSettings.RPhase;
}
double RemoteControl::readLeftVolume() const
{
    return m_form.m_state.ToneSettings.LAmplitude;
}
double RemoteControl::readRightVolume() const
{
    return m_form.m_state.ToneSettings.RAmplitude;
}
bool RemoteControl::readPlaying() const
{
    return m_form.m_state.IsPlaying;
}
bool RemoteControl::readVolumeLock() const
{
    return m_form.ui->VolumeCheckBox->isChecked();
}
bool RemoteControl::readFrequencyLock() const
{
    return m_form.ui->FrequencyCheckBox->isChecked();
}
void RemoteControl::writeVolumeLock(bool on)
{
    m_form.ui->VolumeCheckBox->setChecked(on);
}
void RemoteControl::writeFrequencyLock(bool on)
{
    m_form.ui->FrequencyCheckBox->setChecked(on);
}

QString RemoteControl::readTableText() const
{
    const std::string text = m_form.m_table->tableText();
    // The clipboard receives the rows up to the text's first NUL.
    return QString::fromStdString(text.substr(0, text.find('\0')));
}

std::optional<RemoteControl::Refusal> RemoteControl::refusalFor(int pair, const QString& text) const
{
    // What RefreshTone will read: the field's rewrite of the typed text passed through the
    // range test, in the field and its locked partner; the other fields as they show.
    std::array<double, PairCount> values{};
    std::array<bool, PairCount> replaced{};
    if (pair >= 0) {
        const ChannelPair& p = ChannelPairs[static_cast<std::size_t>(pair)];
        double value = textToNumber(endOfEditingText(text.toStdString()));
        value = value < p.lower ? p.lower : value > p.upper ? p.upper : value;
        const bool locked = (p.lock == Lock::Frequency && readFrequencyLock()) ||
                            (p.lock == Lock::Volume && readVolumeLock());
        for (const int target : {pair, locked ? p.partner : -1}) {
            if (target >= 0) {
                values[static_cast<std::size_t>(target)] = value;
                replaced[static_cast<std::size_t>(target)] = true;
            }
        }
    }
    for (const int other : ToneReadOrder) {
        if (replaced[static_cast<std::size_t>(other)])
            continue;
        const std::string shown = m_form.m_controls->field(other)->text().toStdString();
        const auto value = tryTextToNumber(shown);
        if (!value)
            return Refusal{RemoteErrorInvalidNumber,
                           QString::fromStdString(invalidFloatMessage(shown))};
        values[static_cast<std::size_t>(other)] = *value;
    }
    const ToneDecision decision =
        decideTone(values[LeftFreq], values[RightFreq], values[LeftPhase], values[RightPhase],
                   values[LeftVolume], values[RightVolume]);
    if (decision.kind == ToneDecision::Kind::Refusal)
        return Refusal{RemoteErrorRefused, QString::fromStdString(decision.message)};
    return std::nullopt;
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
        return Refusal{RemoteErrorInvalidNumber, collector.errors.first()};
    if (!collector.messages.isEmpty())
        return Refusal{RemoteErrorRefused, collector.messages.first()};
    return std::nullopt;
}

bool RemoteControl::refuse(const std::optional<Refusal>& refusal)
{
    if (!refusal)
        return false;
    if (calledFromDBus())
        sendErrorReply(QString::fromLatin1(refusal->name), refusal->text);
    return true;
}

double RemoteControl::SetValue(const QString& field, double value)
{
    const int pair = pairNamed(field);
    if (pair < 0) {
        QStringList names;
        for (const char* name : ValueProperties)
            names << QString::fromLatin1(name);
        // Shortened as a box would show it: the name may be any length.
        refuse(Refusal{RemoteErrorUnknownField,
                       QStringLiteral("\"%1\" is not a field; the fields are %2")
                           .arg(shortenedText(field, 60), names.join(QStringLiteral(", ")))});
        return 0;
    }
    const auto text = typedTextOf(value);
    if (!text) {
        refuse(
            Refusal{RemoteErrorInvalidNumber, QString::fromStdString(invalidFloatMessage("nan"))});
        return 0;
    }
    if (refuse(refusalFor(pair, *text)))
        return 0;
    FloatSpinEditEx* edit = m_form.m_controls->field(pair);
    if (refuse(withoutBoxes([&] { edit->enterText(*text); })))
        return 0;
    // What was applied, as the tone now plays it.
    return m_form.m_state.ToneSettings.*(ChannelPairs[static_cast<std::size_t>(pair)].value);
}

void RemoteControl::Start()
{
    if (readPlaying() || refuse(refusalFor(-1, QString())))
        return;
    refuse(withoutBoxes([this] { m_form.ui->StartButton->click(); }));
}

void RemoteControl::Stop()
{
    if (readPlaying())
        refuse(withoutBoxes([this] { m_form.ui->StartButton->click(); }));
}

int RemoteControl::Capture()
{
    const int row = m_form.m_state.NextTableRow;
    refuse(withoutBoxes([this] { m_form.ui->CaptureDataPointToTableButton->click(); }));
    return row;
}

void RemoteControl::ClearTable()
{
    refuse(withoutBoxes([this] { m_form.ui->ClearTableButton->click(); }));
}

QVariantMap RemoteControl::properties() const
{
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
