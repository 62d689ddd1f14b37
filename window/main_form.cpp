#include "window/main_form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include "core/window_placement.h"
#include "widgets/float_spin_edit.h"
#include "widgets/track_bar.h"
#include "core/preview_geometry.h"
#include "core/tone_builder.h"
#include "widgets/docking.h"
#include "widgets/error_reporter.h"
#include "ui_main_form.h"

using namespace tonvara;

namespace {

// Which named handler each control event runs: the one binding table of the window.
struct PairBinding {
    void (TMainForm::*editChange)();
    void (TMainForm::*editExit)();
    void (TMainForm::*editKeyDown)(std::uint16_t&, Qt::KeyboardModifiers);
    void (TMainForm::*trackBarChange)();
};

constexpr std::array<PairBinding, PairCount> PairBindings{{
    {&TMainForm::LPhaseEditChange, &TMainForm::LPhaseEditExit, &TMainForm::LPhaseEditKeyDown,
     &TMainForm::LPhaseTrackBarChange},
    {&TMainForm::RPhaseEditChange, &TMainForm::RPhaseEditExit, &TMainForm::RPhaseEditKeyDown,
     &TMainForm::RPhaseTrackBarChange},
    {&TMainForm::LFreqEditChange, &TMainForm::LFreqEditExit, &TMainForm::LFreqEditKeyDown,
     &TMainForm::LFreqTrackBarChange},
    {&TMainForm::RFreqEditChange, &TMainForm::RFreqEditExit, &TMainForm::RFreqEditKeyDown,
     &TMainForm::RFreqTrackBarChange},
    {&TMainForm::LAmplitudeEditChange, &TMainForm::LAmplitudeEditExit,
     &TMainForm::LAmplitudeEditKeyDown, &TMainForm::LAmplitudeTrackBarChange},
    {&TMainForm::RAmplitudeEditChange, &TMainForm::RAmplitudeEditExit,
     &TMainForm::RAmplitudeEditKeyDown, &TMainForm::RAmplitudeTrackBarChange},
}};

const PairBinding& bindingOf(int pair) { return PairBindings[static_cast<std::size_t>(pair)]; }

// A click handler run from Qt: guarded, so no error crosses the Qt frame.
template <class Button> void bindClick(Button* button, TMainForm* form, void (TMainForm::*handler)())
{
    QObject::connect(button, &Button::clicked, form,
                     [form, handler] { guarded([&] { (form->*handler)(); }); });
}

QImage backgroundPicture()
{
    QImage picture(BackgroundWidth, BackgroundHeight, QImage::Format_RGB32);
    for (int y = 0; y < BackgroundHeight; ++y)
        for (int x = 0; x < BackgroundWidth; ++x)
            picture.setPixel(x, y, backgroundIsBlack(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return picture;
}

} // namespace

TMainForm::TMainForm(SoundService& sound, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TMainForm>()), m_sound(sound),
      m_toneBuilder(std::make_unique<ToneBuilder>())
{
    ui->setupUi(this);
    for (int i = 0; i < PairCount; ++i) {
        const ChannelPair& pair = ChannelPairs[static_cast<std::size_t>(i)];
        m_fields[static_cast<std::size_t>(i)] =
            findChild<FloatSpinEditEx*>(QString::fromUtf8(pair.field.data(), pair.field.size()));
        m_sliders[static_cast<std::size_t>(i)] =
            findChild<TrackBar*>(QString::fromUtf8(pair.slider.data(), pair.slider.size()));
    }
    ui->BgImage->setPicture(backgroundPicture());
    applyDocking(this);

    // The one-shot start-up timer: 300 ms, disabled until the end of FormCreate.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(300);

    bindEvents();
    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::bindEvents()
{
    bindClick(ui->StartButton, this, &TMainForm::StartButtonClick);
    bindClick(ui->VolumeMixerButton, this, &TMainForm::VolumeMixerButtonClick);
    bindClick(ui->CaptureDataPointToTableButton, this,
              &TMainForm::CaptureDataPointToTableButtonClick);
    bindClick(ui->ClearTableButton, this, &TMainForm::ClearTableButtonClick);
    bindClick(ui->CopyTableToClipboardButton, this, &TMainForm::CopyTableToClipboardButtonClick);
    connect(Timer1, &QTimer::timeout, this, [this] { guarded([this] { Timer1Timer(); }); });

    for (int i = 0; i < PairCount; ++i) {
        const PairBinding& b = bindingOf(i);
        attachFieldChange(i);
        attachSliderChange(i);
        field(i)->setOnExit([this, h = b.editExit] { (this->*h)(); });
        field(i)->setOnKeyDown([this, h = b.editKeyDown](std::uint16_t& key,
                                                         Qt::KeyboardModifiers shift) {
            (this->*h)(key, shift);
        });
    }
}

void TMainForm::attachFieldChange(int pair)
{
    field(pair)->setOnChange([this, h = bindingOf(pair).editChange] { (this->*h)(); });
}

void TMainForm::detachFieldChange(int pair) { field(pair)->setOnChange(nullptr); }

void TMainForm::attachSliderChange(int pair)
{
    slider(pair)->setOnChange([this, h = bindingOf(pair).trackBarChange] { (this->*h)(); });
}

void TMainForm::detachSliderChange(int pair) { slider(pair)->setOnChange(nullptr); }

void TMainForm::FormCreate()
{
    m_state.IsPlaying = false;
    PaintPreviewBackground();
    ui->RAmplitudeLabel->setText(QString());
    ui->LAmplitudeEditLabel->setText(QString());
    m_state.TypingFlag.fill(0);
    ui->FreqGenPageControl->setCurrentWidget(ui->FreqGenTabSheet);
    FillAboutPage();
    SetUpMixerButton();
    MeasurePreviewColumns();
    InitMeasurementTable();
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
