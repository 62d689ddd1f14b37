// SPDX-License-Identifier: MIT
// From the value fields to the sound service: RefreshTone, GenerateTone, the Start
// button and the window's lifecycle, against a sound service that records requests.

#include <QCheckBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include "core/window_placement.h"
#include "support/form_access.h"
#include "support/test_support.h"
#include "widgets/float_spin_edit.h"
#include "widgets/track_bar.h"

using namespace tonvara;
using tonvara::test::showInField;
using tonvara::test::startButton;
using tonvara::test::Window;

// Lets a ToneParameters travel in a QVariant, which is how the "final" column of
// oneActionOneHandOver reaches its test through addColumn and QFETCH. The macro specialises a Qt
// template, so it stands at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(tonvara::ToneParameters)

namespace {

// Gives the expected content of ProgramState::SampleBuffer: builds a fresh image from p and copies
// its data() range into a vector that QCOMPARE can compare by value. The result of the builder is
// dereferenced unchecked, so p must be values that do build a tone.
std::vector<std::uint8_t> samplesOf(const ToneParameters& p)
{
    const auto image = buildToneImage(p);
    return {image->data().begin(), image->data().end()};
}

// The tone of the fields after showWithDefaults(). The order here is frequencies, phases,
// amplitudes, each left then right; the pair order used to index fields starts with the phases
// instead, so the two lists cannot be swapped.
const ToneParameters Defaults{1000, 1000, 0, 180, 63, 63};

} // namespace

// Qt Test runs each private slot as a test, and a slot named with _data first fills the rows for
// the test of that name. A test that needs a window makes its own, so nothing carries over between
// rows. The usual path is: act by click, key or RefreshTone, call endTurn() so that the deferred
// hand-over takes place, then read what the sound service and the reporter recorded. Counts are
// compared with a baseline taken after the set-up, because Start itself makes a request.
class TestPlayback : public QObject {
    Q_OBJECT

private slots:
    // Pins the state between construction and the first show: nothing built, nothing sent to the
    // sound service, and settings at 0 rather than at the 1000 Hz defaults, which only come with
    // the timer's tick.
    void windowAfterCreation()
    {
        Window w;
        const ProgramState& s = test::access(*w.form).state();
        QVERIFY(!s.IsPlaying);
        QVERIFY(!s.ControlsReady);
        QCOMPARE(s.TypingFlag, (std::array<std::int32_t, PairCount>{}));
        QCOMPARE(s.PreviewColumns, 405);
        QCOMPARE(s.NextTableRow, 1);
        QVERIFY(s.SampleBuffer.empty());
        QVERIFY(!s.ToneImage);
        QCOMPARE(s.ToneSettings.LFreq, 0.0);
        // The timer already runs before the window is shown. Tests that need to decide when the
        // tick comes must therefore stop it first, as startBeforeTheTickBuildsFromTheFieldsAsShown
        // does.
        QVERIFY(test::access(*w.form).Timer1()->isActive());
        QCOMPARE(test::access(*w.form).Timer1()->interval(), 300);
        QVERIFY(w.sound.played.empty());
        QCOMPARE(w.sound.stops, 0);
    }

    void showingCentresTheWindowAndReadiesTheControls()
    {
        Window w;
        QVERIFY(w.show());
        QVERIFY(test::access(*w.form).state().ControlsReady);
        const QSize screen = QGuiApplication::primaryScreen()->size();
        // The position is taken from the whole screen, not from its available area. The expected
        // value uses centredOffset itself, so this line checks only that the window applies it;
        // the arithmetic is checked by centring().
        QCOMPARE(w.form->pos(), QPoint(centredOffset(screen.width(), w.form->width()),
                                       centredOffset(screen.height(), w.form->height())));
    }

    void centring_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("offset");
        // The offset is half the difference: (1920 - 798) / 2 = 561.
        QTest::newRow("full HD width") << 1920 << 798 << 561;
        QTest::newRow("full HD height") << 1080 << 522 << 279;
        // For a window larger than the screen the half is cut towards zero: -1 / 2 gives 0 and, in
        // the next row, -5 / 2 gives -2. Rounding down would give -1 and -3.
        QTest::newRow("one pixel too wide") << 797 << 798 << 0;
        QTest::newRow("five pixels too wide") << 793 << 798 << -2;
        QTest::newRow("exact fit") << 798 << 798 << 0;
    }

    void centring()
    {
        QFETCH(int, screen);
        QFETCH(int, window);
        QFETCH(int, offset);
        QCOMPARE(centredOffset(screen, window), offset);
    }

    // One full cycle of the button. The request goes out when the turn ends, so each click is
    // followed by endTurn() before the counts are read.
    void startThenStop()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        QPushButton* start = startButton(*w.form);
        QCOMPARE(start->text(), QString("Start"));

        QTest::mouseClick(start, Qt::LeftButton);
        test::endTurn();
        QCOMPARE(start->text(), QString("Stop"));
        QVERIFY(w.form->isPlaying());
        QCOMPARE(w.sound.played.size(), std::size_t(1));
        QCOMPARE(w.sound.played.front()->bytes, buildToneImage(Defaults)->bytes);
        // Compares the pointers, not the bytes: the service is handed the very image that the
        // state holds, not a second build of it.
        QCOMPARE(w.sound.played.front(), test::access(*w.form).state().ToneImage);
        // Starting from silence sends no stop ahead of the play request.
        QCOMPARE(w.sound.stops, 0);

        QTest::mouseClick(start, Qt::LeftButton);
        test::endTurn();
        QCOMPARE(start->text(), QString("Start"));
        QVERIFY(!w.form->isPlaying());
        QCOMPARE(w.sound.played.size(), std::size_t(1));
        QCOMPARE(w.sound.stops, 1);
        QVERIFY(w.reporter.errors.isEmpty());
        QVERIFY(w.reporter.messages.isEmpty());
    }

    // While stopped a change builds a new image and preview but plays nothing; while
    // playing it is one play request of the final image, however many builds it took.
    void playRequestsFollowAcceptedBuilds_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("lock");
        QTest::addColumn<int>("requests");
        QTest::newRow("stopped") << false << false << 0;
        QTest::newRow("stopped, locked") << false << true << 0;
        QTest::newRow("playing") << true << false << 1;
        QTest::newRow("playing, locked: two builds") << true << true << 1;
    }

    void playRequestsFollowAcceptedBuilds()
    {
        QFETCH(bool, playing);
        QFETCH(bool, lock);
        QFETCH(int, requests);
        Window w;
        QVERIFY(w.showWithDefaults());
        if (playing)
            QTest::mouseClick(startButton(*w.form), Qt::LeftButton);
        // The lock is set before the endTurn() and the baselines below, so that anything it sets
        // off is not counted as an effect of the slider.
        w.form->findChild<QCheckBox*>("FrequencyCheckBox")->setChecked(lock);
        test::endTurn();
        const std::size_t before = w.sound.played.size();
        const auto bufferBefore = test::access(*w.form).state().SampleBuffer;

        TrackBar* slider = test::sliderOf(*w.form, LeftFreq);
        slider->setFocus();
        // One key press is one step of the slider, from 1000 to 1001. With the lock on, the right
        // frequency has to follow to 1001 as well.
        QTest::keyClick(slider, Qt::Key_Right);
        test::endTurn();

        QCOMPARE(slider->position(), 1001);
        QCOMPARE(int(w.sound.played.size() - before), requests);
        // Checked in the stopped rows too: it shows that the tone was rebuilt there, so that 0
        // requests means "not played" and not "nothing happened".
        QVERIFY(test::access(*w.form).state().SampleBuffer != bufferBefore);
        const ToneParameters expected{1001, lock ? 1001.0 : 1000.0, 0, 180, 63, 63};
        QCOMPARE(test::access(*w.form).state().SampleBuffer, samplesOf(expected));
        if (requests > 0)
            QCOMPARE(w.sound.played.back()->bytes, buildToneImage(expected)->bytes);
    }

    // A frequency above the limit that a field shows but that was not applied reaches
    // the builder through any other change: it is refused, and the last tone stays.
    void refusedFrequencyKeepsTheTone()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        QTest::mouseClick(startButton(*w.form), Qt::LeftButton);
        test::endTurn();
        const std::size_t requests = w.sound.played.size();
        const auto buffer = test::access(*w.form).state().SampleBuffer;
        showInField(*w.form, RightFreq, "30000");

        // The phase serves only as the other change: moving it from 0 to 1 makes the window read
        // all its fields again, and so meet the 30000 left in the right frequency.
        TrackBar* phase = test::sliderOf(*w.form, LeftPhase);
        phase->setFocus();
        QTest::keyClick(phase, Qt::Key_Right);
        test::endTurn();

        QCOMPARE(w.reporter.messages,
                 QStringList{"Right channel sample rate of 44100 is too Low to play a tone of "
                             "30000Hz"});
        // A refusal undoes nothing in the fields: the refused frequency stays as shown and the new
        // phase stays applied. Only the buffer, the image and the sound keep to the last accepted
        // tone.
        QCOMPARE(w.form->value(RightFreq), 30000.0);
        QCOMPARE(w.form->value(LeftPhase), 1.0);
        QCOMPARE(w.sound.played.size(), requests);
        QCOMPARE(test::access(*w.form).state().SampleBuffer, buffer);
        // Still the same object as the last one handed over, so the refused build has not replaced
        // or cleared the image.
        QCOMPARE(test::access(*w.form).state().ToneImage, w.sound.played.back());
    }

    // Ties go to the even neighbour: 63.5 becomes 64 and 62.5 becomes 62. The two values are
    // needed together, since rounding halves up would give 63 for the second and cutting the
    // fraction would give 63 for the first.
    void amplitudesAreRoundedHalfToEven()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        showInField(*w.form, LeftVolume, "63.5");
        showInField(*w.form, RightVolume, "62.5");
        test::access(*w.form).RefreshTone();
        // The rounding belongs to the build alone; the fields keep their fractions.
        QCOMPARE(w.form->value(LeftVolume), 63.5);
        QCOMPARE(w.form->value(RightVolume), 62.5);
        QCOMPARE(test::access(*w.form).state().SampleBuffer,
                 samplesOf({1000, 1000, 0, 180, 64, 62}));
    }

    // The window follows the core's one decision for the six values it reads, as the
    // tone-image tool does: a refusal is shown even beside a volume that has no step, and
    // angles that overflow within the second build nothing, silently.
    void sixValuesGiveToneRefusalOrNothing_data()
    {
        QTest::addColumn<QStringList>("texts"); // in pair order: phases, frequencies, volumes
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("built");
        // A left volume of 1e300 on its own would build nothing and say nothing. Beside a
        // frequency of 30000 the message must still come, so the refusal takes precedence.
        QTest::newRow("refusal beside a volume without a step")
            << QStringList{"0", "0", "30000", "1000", "1e300", "63"}
            << "Left channel sample rate of 44100 is too Low to play a tone of 30000Hz" << false;
        // This row and the next lie on either side of the largest double, about 1.797e308: 2 pi *
        // 1e303 * 44100 is about 2.77e308 and overflows, while 6e302 gives about 1.66e308 and
        // fits. Neither is refused with a message, though both are far from any audible frequency.
        QTest::newRow("k * omega overflows late in the second")
            << QStringList{"0", "180", "-1e303", "1000", "63", "63"} << QString() << false;
        QTest::newRow("large negative frequency that fits")
            << QStringList{"0", "180", "-6e302", "1000", "63", "63"} << QString() << true;
    }

    void sixValuesGiveToneRefusalOrNothing()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, message);
        QFETCH(bool, built);
        Window w;
        QVERIFY(w.showWithDefaults());
        // The tone must be playing, or a successful build would make no request and the count
        // below could not tell the rows apart.
        QTest::mouseClick(startButton(*w.form), Qt::LeftButton);
        test::endTurn();
        const auto before = test::access(*w.form).state().SampleBuffer;
        const std::size_t requests = w.sound.played.size();
        for (int pair = 0; pair < PairCount; ++pair)
            showInField(*w.form, pair, texts[pair]);
        test::access(*w.form).RefreshTone();
        test::endTurn();

        QCOMPARE(w.reporter.messages, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(w.sound.played.size(), requests + (built ? 1 : 0));
        const ToneSettings& s = test::access(*w.form).state().ToneSettings;
        // The expected tone takes the frequencies and phases from the stored settings, that is,
        // from the numbers as the window read them out of the texts. The volumes are 63 in each
        // row that builds.
        if (built)
            QCOMPARE(test::access(*w.form).state().SampleBuffer,
                     samplesOf({s.LFreq, s.RFreq, s.LPhase, s.RPhase, 63, 63}));
        else
            QCOMPARE(test::access(*w.form).state().SampleBuffer, before);
    }

    // Typed volumes beyond the range reach the builder unapplied: they are limited to
    // 127, never wrapped; a volume no integer holds builds nothing.
    void volumesBeyondTheRange_data()
    {
        QTest::addColumn<QString>("text");
        // The amplitude expected in the image, or -1 where no image may be built.
        QTest::addColumn<int>("built");
        QTest::newRow("200 limited to 127") << "200" << 127;
        QTest::newRow("128 limited to 127") << "128" << 127;
        // Cut to 32 bits this value would be 5, a valid amplitude, so the row tells limiting from
        // wrapping.
        QTest::newRow("2^32 + 5 limited to 127") << "4294967301" << 127;
        QTest::newRow("-40 limited to 0") << "-40" << 0;
        QTest::newRow("1e30 builds nothing") << "1e30" << -1;
        QTest::newRow("overflow builds nothing") << "1e400" << -1;
    }

    void volumesBeyondTheRange()
    {
        QFETCH(QString, text);
        QFETCH(int, built);
        Window w;
        QVERIFY(w.showWithDefaults());
        QTest::mouseClick(startButton(*w.form), Qt::LeftButton);
        test::endTurn();
        const auto before = test::access(*w.form).state().SampleBuffer;
        const std::size_t requests = w.sound.played.size();
        showInField(*w.form, LeftVolume, text);
        test::access(*w.form).RefreshTone();
        test::endTurn();
        // Holds for 1e400 as well: a number too large for a double is not reported as an invalid
        // float, it just builds nothing.
        QVERIFY(w.reporter.errors.isEmpty());
        if (built < 0) {
            QCOMPARE(test::access(*w.form).state().SampleBuffer, before);
            QCOMPARE(w.sound.played.size(), requests);
        } else {
            QCOMPARE(test::access(*w.form).state().SampleBuffer,
                     samplesOf({1000, 1000, 0, 180, built, 63}));
            QCOMPARE(w.sound.played.size(), requests + 1);
        }
    }

    // A refused text stops the reading at its field: the fields before it are stored,
    // it and the ones after keep their values, and nothing is built.
    void refusedTextStopsTheReading()
    {
        // The reading goes frequencies, phases, volumes, left before right. With the bad text in
        // the right phase, 500, 600 and 10 are stored, while the right phase stays 180 and both
        // volumes stay 63 although their fields show 20 and 30.
        Window w;
        QVERIFY(w.showWithDefaults());
        const auto before = test::access(*w.form).state().SampleBuffer;
        showInField(*w.form, LeftFreq, "500");
        showInField(*w.form, RightFreq, "600");
        showInField(*w.form, LeftPhase, "10");
        showInField(*w.form, RightPhase, "abc");
        showInField(*w.form, LeftVolume, "20");
        showInField(*w.form, RightVolume, "30");
        // The refused text ends RefreshTone early with an error; guarded() takes the call so that
        // the error reaches the reporter, where the next check reads it.
        guarded([&] { test::access(*w.form).RefreshTone(); });

        QCOMPARE(w.reporter.errors, QStringList{"\"abc\" is an invalid float"});
        const ToneSettings& s = test::access(*w.form).state().ToneSettings;
        QCOMPARE(s.LFreq, 500.0);
        QCOMPARE(s.RFreq, 600.0);
        QCOMPARE(s.LPhase, 10.0);
        QCOMPARE(s.RPhase, 180.0);
        QCOMPARE(s.LAmplitude, 63.0);
        QCOMPARE(s.RAmplitude, 63.0);
        QCOMPARE(test::access(*w.form).state().SampleBuffer, before);
    }

    // The flag and the caption change even though the right phase cannot be read and no tone is
    // built. The window then counts as playing with nothing played, so the next press takes the
    // stop path and sends a stop all the same.
    void failedStartShowsStopAndTheNextPressStops()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        showInField(*w.form, RightPhase, "");
        QPushButton* start = startButton(*w.form);
        QTest::mouseClick(start, Qt::LeftButton);
        test::endTurn();
        QCOMPARE(w.reporter.errors, QStringList{"\"\" is an invalid float"});
        QCOMPARE(start->text(), QString("Stop"));
        QVERIFY(w.form->isPlaying());
        QVERIFY(w.sound.played.empty());

        QTest::mouseClick(start, Qt::LeftButton);
        test::endTurn();
        QCOMPARE(start->text(), QString("Start"));
        QVERIFY(!w.form->isPlaying());
        QCOMPARE(w.sound.stops, 1);
    }

    void startBeforeTheTickBuildsFromTheFieldsAsShown()
    {
        Window w;
        // Without this the 300 ms tick could come while the window is being shown and fill in the
        // defaults before the click. The test makes the tick itself further down.
        test::access(*w.form).Timer1()->stop();
        QVERIFY(w.show());
        QTest::mouseClick(startButton(*w.form), Qt::LeftButton);
        test::endTurn();
        // The fields still show their initial 0.00: a silent tone of 0 Hz.
        QCOMPARE(w.sound.played.size(), std::size_t(1));
        QCOMPARE(w.sound.played.front()->bytes, buildToneImage({0, 0, 0, 0, 0, 0})->bytes);
        test::access(*w.form).Timer1Timer();
        test::endTurn();
        // The tick sets the defaults while the window is playing, so it leads to a second request,
        // now for the 1000 Hz tone.
        QCOMPARE(w.sound.played.size(), std::size_t(2));
        QCOMPARE(w.sound.played.back()->bytes, buildToneImage(Defaults)->bytes);
    }

    // Closing stops the sound at once, not at the end of the turn, and what the turn would
    // still have handed over (a tone started or changed just before) is dropped.
    void closingStops_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("changed");
        QTest::newRow("while playing") << true << false;
        QTest::newRow("while stopped") << false << false;
        QTest::newRow("in the turn of a change") << true << true;
    }

    void closingStops()
    {
        QFETCH(bool, playing);
        QFETCH(bool, changed);
        Window w;
        QVERIFY(w.showWithDefaults());
        if (playing)
            QTest::mouseClick(startButton(*w.form), Qt::LeftButton);
        // Hands over the request made by Start before the count is taken, so that only the change
        // below can still be waiting when the window closes.
        test::endTurn();
        const std::size_t played = w.sound.played.size();
        // No endTurn() follows the key press: the rebuilt tone must still be waiting for the end
        // of the turn when close() is called.
        if (changed) {
            TrackBar* slider = test::sliderOf(*w.form, LeftFreq);
            slider->setFocus();
            QTest::keyClick(slider, Qt::Key_Right);
        }
        QVERIFY(w.form->close());
        // Read before the turn ends, which proves that the stop is sent from within close(). It is
        // sent even if nothing was playing. The same check after endTurn() shows that the turn
        // adds no second stop.
        QCOMPARE(w.sound.stops, 1);
        test::endTurn();
        QCOMPARE(w.sound.stops, 1);
        QCOMPARE(w.sound.played.size(), played);
        // Closing changes neither the flag nor the caption.
        QCOMPARE(w.form->isPlaying(), playing);
        QCOMPARE(startButton(*w.form)->text(), QString(playing ? "Stop" : "Start"));
    }

    // However often an action's handlers rebuild the tone (a value replaced by its limit
    // runs the field's handler again; a lock copies into the partner, whose handler runs
    // too), the sound service gets one request: the final image, at the end of the turn.
    void oneActionOneHandOver_data()
    {
        QTest::addColumn<int>("pair");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("locked");
        // The counts fit one run for the typed value, one more if it is replaced by its limit and
        // one more for a locked partner: 300 typed into a locked volume gives 1 + 1 + 1 = 3.
        QTest::addColumn<int>("rebuilds");
        QTest::addColumn<ToneParameters>("final");
        QTest::newRow("volume 300 limited to 127") << int(LeftVolume) << "300" << false << 2
                                                   << ToneParameters{1000, 1000, 0, 180, 127, 63};
        QTest::newRow("frequency 25000 limited to 20000")
            << int(RightFreq) << "25000" << false << 2
            << ToneParameters{1000, 20000, 0, 180, 63, 63};
        QTest::newRow("locked frequencies")
            << int(LeftFreq) << "440" << true << 2 << ToneParameters{440, 440, 0, 180, 63, 63};
        QTest::newRow("locked volumes, 300 limited to 127")
            << int(RightVolume) << "300" << true << 3
            << ToneParameters{1000, 1000, 0, 180, 127, 127};
    }

    void oneActionOneHandOver()
    {
        QFETCH(int, pair);
        QFETCH(QString, typed);
        QFETCH(bool, locked);
        QFETCH(int, rebuilds);
        QFETCH(ToneParameters, final);
        Window w;
        QVERIFY(w.showWithDefaults());
        // Set before Start and before both baselines, so that a rebuild caused by the locks
        // themselves is not counted.
        w.form->setFrequencyLock(locked);
        w.form->setVolumeLock(locked);
        QTest::mouseClick(startButton(*w.form), Qt::LeftButton);
        test::endTurn();
        const std::size_t requests = w.sound.played.size();
        const int before = test::access(*w.form).refreshCount();

        FloatSpinEditEx* field = test::fieldOf(*w.form, pair);
        test::typeInto(field, typed);
        // Leaving the field applies the typed text; the handlers that follow all run before
        // endTurn().
        QTest::keyClick(field, Qt::Key_Tab);
        test::endTurn();

        // Shows that the tone really was rebuilt several times, so the single request below comes
        // from joining them and not from a lack of builds.
        QCOMPARE(test::access(*w.form).refreshCount() - before, rebuilds);
        QCOMPARE(w.sound.played.size(), requests + 1);
        QCOMPARE(w.sound.played.back()->bytes, buildToneImage(final)->bytes);
        QCOMPARE(w.sound.played.back(), test::access(*w.form).state().ToneImage);
        QCOMPARE(w.sound.stops, 0);
        QVERIFY(w.reporter.messages.isEmpty() && w.reporter.errors.isEmpty());
    }

    // Presses of Start and Stop within one turn: the sound service is told only what the
    // last one asks. Stop then Start plays the tone from its first frame, with no stop
    // before it; Start then Stop, or Stop, Start, Stop, stops.
    void pressesWithinOneTurn_data()
    {
        // The state before the presses, which decides what the first press means: with true it is
        // a Stop, with false a Start.
        QTest::addColumn<bool>("playing");
        QTest::addColumn<int>("presses");
        QTest::addColumn<int>("plays");
        QTest::addColumn<int>("stops");
        QTest::newRow("Stop then Start") << true << 2 << 1 << 0;
        QTest::newRow("Start then Stop") << false << 2 << 0 << 1;
        QTest::newRow("Stop, Start, Stop") << true << 3 << 0 << 1;
        QTest::newRow("Start, Stop, Start") << false << 3 << 1 << 0;
    }

    void pressesWithinOneTurn()
    {
        QFETCH(bool, playing);
        QFETCH(int, presses);
        QFETCH(int, plays);
        QFETCH(int, stops);
        Window w;
        QVERIFY(w.showWithDefaults());
        if (playing)
            QTest::mouseClick(startButton(*w.form), Qt::LeftButton);
        test::endTurn();
        const std::size_t requests = w.sound.played.size();

        // All presses happen without an endTurn() between them, so nothing is sent to the service
        // until the last one has set the outcome.
        for (int i = 0; i < presses; ++i)
            QTest::mouseClick(startButton(*w.form), Qt::LeftButton);
        test::endTurn();

        QCOMPARE(int(w.sound.played.size() - requests), plays);
        QCOMPARE(w.sound.stops, stops);
        // In each row either one play or one stop is expected, so plays > 0 also says whether the
        // window must end up playing.
        QCOMPARE(w.form->isPlaying(), plays > 0);
        if (plays > 0)
            QCOMPARE(w.sound.played.back()->bytes, buildToneImage(Defaults)->bytes);
    }

    // A refused change in the turn of an accepted one leaves the accepted tone to play.
    void refusalAfterAChangeInOneTurn()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        QTest::mouseClick(startButton(*w.form), Qt::LeftButton);
        test::endTurn();
        const std::size_t requests = w.sound.played.size();
        TrackBar* slider = test::sliderOf(*w.form, LeftFreq);
        slider->setFocus();
        // This step to 1001 is accepted and its image waits for the end of the turn. The second
        // step, to 1002, reads the 30000 shown in the other field and is refused.
        QTest::keyClick(slider, Qt::Key_Right);
        showInField(*w.form, RightFreq, "30000");
        QTest::keyClick(slider, Qt::Key_Right);
        test::endTurn();

        QCOMPARE(w.reporter.messages,
                 QStringList{"Right channel sample rate of 44100 is too Low to play a tone of "
                             "30000Hz"});
        QCOMPARE(w.sound.played.size(), requests + 1);
        // The left frequency is 1001, not 1002: the image still waiting is the one from the first
        // step, and the refusal neither removes it nor adds a request.
        QCOMPARE(w.sound.played.back()->bytes, buildToneImage({1001, 1000, 0, 180, 63, 63})->bytes);
    }
};

// Supplies main() with the application object that the widgets need. The class with Q_OBJECT is
// defined in this .cpp, so the generated .moc file has to be included after it, or its meta-object
// code would be missing at link time.
QTEST_MAIN(TestPlayback)
#include "tst_playback.moc"
