// SPDX-License-Identifier: MIT
#include "window/main_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include "core/tone_builder.h"
#include "core/window_placement.h"
#include "ui_main_form.h"
#include "widgets/accessible_widgets.h"
#include "widgets/docking.h"
#include "widgets/error_reporter.h"
#include "widgets/float_spin_edit.h"
#include "widgets/track_bar.h"
#include "window/channel_controls.h"
#include "window/measurement_table.h"
#include "window/mixer_button.h"
#include "window/waveform_preview.h"

namespace tonvara {

namespace {

// A click handler run from Qt: guarded, so no error crosses the Qt frame.
template <class Button, class Handler>
void bindClick(Button* button, TMainForm* form, Handler handler)
{
    QObject::connect(button, &Button::clicked, form, [handler] { guarded(handler); });
}

template <class Control> Control* childOf(QWidget* form, std::string_view name)
{
    return form->findChild<Control*>(QString::fromUtf8(name.data(), name.size()));
}

} // namespace

TMainForm::TMainForm(SoundService& sound, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TMainForm>()), m_sound(sound),
      m_toneBuilder(std::make_unique<ToneBuilder>())
{
    installAccessibleInterfaces();
    ui->setupUi(this);
    ChannelControls::Widgets widgets;
    for (int i = 0; i < PairCount; ++i) {
        const ChannelPair& pair = ChannelPairs[static_cast<std::size_t>(i)];
        widgets.fields[static_cast<std::size_t>(i)] = childOf<FloatSpinEditEx>(this, pair.field);
        widgets.sliders[static_cast<std::size_t>(i)] = childOf<TrackBar>(this, pair.slider);
    }
    widgets.frequencyLock = ui->FrequencyCheckBox;
    widgets.volumeLock = ui->VolumeCheckBox;
    m_controls = std::make_unique<ChannelControls>(widgets, m_state, [this] { RefreshTone(); });
    m_preview = std::make_unique<WaveformPreview>(ui->FImage, ui->BgImage);
    m_table = std::make_unique<MeasurementTable>(
        ui->AudiogramStringGrid, m_state.NextTableRow,
        [this](int pair) { return m_controls->field(pair)->text(); });
    m_table->setFeedbackButtons(ui->CaptureDataPointToTableButton, ui->ClearTableButton,
                                ui->CopyTableToClipboardButton);
    m_mixer = std::make_unique<MixerButton>(ui->VolumeMixerButton);
    applyDocking(this);

    // The one-shot start-up timer: 300 ms, disabled until the end of FormCreate.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(300);

    bindEvents();
    FormCreate();
}

TMainForm::~TMainForm()
{
    m_sound.setHeardHandler(nullptr);
    m_sound.setStreamLevelHandler(nullptr);
}

void TMainForm::bindEvents()
{
    bindClick(ui->StartButton, this, [this] { StartButtonClick(); });
    bindClick(ui->VolumeMixerButton, this, [this] { VolumeMixerButtonClick(); });
    bindClick(ui->CaptureDataPointToTableButton, this,
              [this] { CaptureDataPointToTableButtonClick(); });
    bindClick(ui->ClearTableButton, this, [this] { ClearTableButtonClick(); });
    bindClick(ui->CopyTableToClipboardButton, this, [this] { CopyTableToClipboardButtonClick(); });
    connect(Timer1, &QTimer::timeout, this, [this] { guarded([this] { Timer1Timer(); }); });
    m_controls->bind();
    // The locks have no handler of their own; a change of one is a change all the same.
    for (QCheckBox* lock : {ui->VolumeCheckBox, ui->FrequencyCheckBox})
        connect(lock, &QCheckBox::toggled, this, [this] { stateMayHaveChanged(); });
    // The signal goes out from the sound service's own thread, at once: a script that
    // keeps this thread busy with calls still hears of the tone when it starts. Receivers
    // in this thread get it queued; the service calls the handler under its lock, which
    // the destructor's setHeardHandler(nullptr) waits for, so no emission outlives us.
    m_sound.setHeardHandler([this](const SoundService::Heard& heard) { soundHeard(heard); });
    // The level's news comes on the service's thread too and is only queued there; the
    // destructor's setStreamLevelHandler(nullptr) ends it, and a call still queued goes
    // with this object.
    m_sound.setStreamLevelHandler([this] {
        if (!m_levelNewsQueued.exchange(true))
            QMetaObject::invokeMethod(
                this, [this] { guarded([this] { showStreamLevel(); }); }, Qt::QueuedConnection);
    });
}

void TMainForm::FormCreate()
{
    m_state.IsPlaying = false;
    m_preview->PaintPreviewBackground();
    ui->RAmplitudeLabel->setText(QString());
    ui->LAmplitudeEditLabel->setText(QString());
    m_state.TypingFlag.fill(0);
    ui->FreqGenPageControl->setCurrentWidget(ui->FreqGenTabSheet);
    FillAboutPage();
    m_mixer->SetUpMixerButton();
    m_mixer->showStreamLevel(m_sound.streamLevel());
    m_state.PreviewColumns = m_preview->MeasurePreviewColumns();
    m_table->InitMeasurementTable();
    Timer1->start();
}

void TMainForm::FormShow()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize size = screen->size();
        move(centredOffset(size.width(), width()), centredOffset(size.height(), height()));
    }
    m_state.ControlsReady = true;
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        guarded([this] { FormShow(); });
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    guarded([this] { FormClose(); });
    event->accept();
}

void TMainForm::stateMayHaveChanged()
{
    emit stateChanged();
}

void TMainForm::showStreamLevel()
{
    // Cleared before reading, so a change that comes meanwhile queues another update.
    m_levelNewsQueued = false;
    m_mixer->showStreamLevel(m_sound.streamLevel());
    emit streamLevelChanged();
}

void TMainForm::VolumeMixerButtonClick()
{
    m_mixer->launch();
}

void TMainForm::CaptureDataPointToTableButtonClick()
{
    m_table->capture();
    stateMayHaveChanged();
}

void TMainForm::ClearTableButtonClick()
{
    m_table->clear();
    stateMayHaveChanged();
}

void TMainForm::CopyTableToClipboardButtonClick()
{
    m_table->copyToClipboard();
}

} // namespace tonvara
