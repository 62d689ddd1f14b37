// SPDX-License-Identifier: MIT
#pragma once

// Doubles and helpers shared by the tests.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QWheelEvent>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/channel_pairs.h"
#include "core/sound_service.h"
#include "support/form_access.h"
#include "widgets/error_reporter.h"
#include "widgets/float_spin_edit.h"
#include "widgets/track_bar.h"
#include "window/main_form.h"

namespace tonvara::test {

// Records every request instead of playing.
class RecordingSoundService final : public SoundService {
public:
    void playLooping(std::shared_ptr<const ToneImage> image) override
    {
        if (playFailure)
            throw std::runtime_error(*playFailure);
        played.push_back(std::move(image));
    }
    void stop() override { ++stops; }
    void playLooping(std::shared_ptr<const ToneImage> image, std::uint64_t tag) override
    {
        playLooping(std::move(image));
        tags.push_back(tag);
    }
    void stop(std::uint64_t tag) override
    {
        stop();
        tags.push_back(tag);
    }
    void setCues(std::vector<Cue> given) override
    {
        cues = std::move(given);
        ++cueLists;
    }
    std::optional<std::int64_t> cueLeadUsec() const override { return lead; }
    void setHeardHandler(HeardHandler handler) override { heardHandler = std::move(handler); }
    // The service hears `tag` at `usec`, and says so from a thread of its own.
    void hear(std::uint64_t tag, std::uint64_t usec, bool playing)
    {
        std::thread([&] {
            if (heardHandler)
                heardHandler({usec, tag, playing});
        }).join();
    }
    std::optional<Output> output() const override { return reportedOutput; }
    std::optional<StreamLevel> streamLevel() const override { return reportedLevel; }
    void setStreamLevelHandler(StreamLevelHandler handler) override
    {
        levelHandler = std::move(handler);
    }

    // The stream's level changes to `level`, and the service tells the window so from a
    // thread of its own, as a back end does; the window's thread hears of it only through
    // its event loop.
    void changeStreamLevel(std::optional<StreamLevel> level)
    {
        reportedLevel = level;
        std::thread([this] {
            if (levelHandler)
                levelHandler();
        }).join();
    }

    std::vector<std::shared_ptr<const ToneImage>> played;
    int stops = 0;
    // The tag of each hand-over at once (play or stop), in order.
    std::vector<std::uint64_t> tags;
    // The cues the window gave last, and how many lists it gave.
    std::vector<Cue> cues;
    int cueLists = 0;
    // How far ahead a cue must come; empty: no stream.
    std::optional<std::int64_t> lead = std::int64_t{40'000};
    HeardHandler heardHandler;
    // What the service says the output runs at.
    std::optional<Output> reportedOutput;
    // Set: playLooping fails with this text, as a service out of memory would.
    std::optional<std::string> playFailure;
    // The stream's level in the server's mixer; empty: no stream.
    std::optional<StreamLevel> reportedLevel;
    StreamLevelHandler levelHandler;
};

// Ends the turn of the event loop: the work the window leaves for then (handing the newest
// tone to the sound service) runs, as it does after every event that carries an action.
inline void endTurn()
{
    QCoreApplication::sendPostedEvents();
}

// Records the texts of both kinds of message instead of showing boxes; installed for
// its lifetime.
class RecordingReporter final : public ErrorReporter {
public:
    RecordingReporter() { setErrorReporter(this); }
    ~RecordingReporter() override { setErrorReporter(nullptr); }
    RecordingReporter(const RecordingReporter&) = delete;
    RecordingReporter& operator=(const RecordingReporter&) = delete;

    void showMessage(const QString& text) override { messages << text; }
    void showError(const QString& text, ErrorKind /*kind*/) override { errors << text; }

    QStringList messages;
    QStringList errors;
};

// A pair's field and slider, found by their object names as a GUI test finds any
// control: what the hands type into and drag.
inline FloatSpinEditEx* fieldOf(const TMainForm& form, int pair)
{
    const std::string_view name = ChannelPairs[static_cast<std::size_t>(pair)].field;
    return form.findChild<FloatSpinEditEx*>(QString::fromLatin1(name.data(), name.size()));
}

inline TrackBar* sliderOf(const TMainForm& form, int pair)
{
    const std::string_view name = ChannelPairs[static_cast<std::size_t>(pair)].slider;
    return form.findChild<TrackBar*>(QString::fromLatin1(name.data(), name.size()));
}

// Writes a field's text without running its change handler, so any text can stand
// there, as if shown by the user before a handler ran.
inline void showInField(TMainForm& form, int pair, const QString& text)
{
    test::access(form).detachFieldChange(pair);
    test::fieldOf(form, pair)->setText(text);
    test::access(form).attachFieldChange(pair);
}

inline QPushButton* startButton(TMainForm& form)
{
    return form.findChild<QPushButton*>(QStringLiteral("StartButton"));
}

// Clicks Start (or Stop) as the user would.
inline void pressStart(TMainForm& form)
{
    QTest::mouseClick(startButton(form), Qt::LeftButton);
}

// Puts the focus in `field` and replaces its whole text by typing `text`, without Enter:
// the field is then in the typing state.
inline void typeInto(FloatSpinEditEx* field, const QString& text)
{
    field->setFocus(Qt::MouseFocusReason);
    field->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(field, text);
}

// Turns the mouse wheel over the middle of `target` by `angleDelta` (eighths of a degree;
// 120 is one notch, up when positive) with `modifiers` held, as a mouse would.
inline void turnWheelBy(QWidget* target, QPoint angleDelta,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF pos(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), angleDelta, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// Turns the mouse wheel over the middle of `target` by `steps` notches (up when positive).
inline void turnWheel(QWidget* target, int steps)
{
    turnWheelBy(target, QPoint(0, 120 * steps));
}

// A window with a recording sound service and reporter, shown and active.
struct Window {
    RecordingReporter reporter;
    RecordingSoundService sound;
    std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>(sound);

    // Shows the window and makes it active (FormShow runs).
    bool show()
    {
        form->show();
        form->activateWindow();
        return QTest::qWaitForWindowActive(form.get());
    }

    // Shows the window and runs the start-up tick at once instead of waiting 300 ms,
    // unless it came by itself while the window was being shown (a loaded machine).
    bool showWithDefaults()
    {
        if (!show())
            return false;
        if (!form->isReady())
            test::access(*form).Timer1Timer();
        return true;
    }
};

} // namespace tonvara::test
