// SPDX-License-Identifier: MIT
// The work of one change through the real window (offscreen): GenerateTone alone, and one
// slider step with the frequency lock on (the whole chain: two RefreshTone calls, each
// reading the fields, building an image, handing it over while playing and redrawing the
// preview). Each is measured with the window's tone builder and, as the baseline in the
// same run, with the plain builder (one thread, every channel computed).
//
//   build/bench/bench_window --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "core/sound_service.h"
#include "core/tone_builder.h"
#include "support/form_access.h"
#include "support/test_support.h"
#include "widgets/track_bar.h"
#include "window/main_form.h"

using namespace tonvara;

namespace {

// Takes every request and keeps only the newest image, as a sound server would.
class DiscardingSound final : public tonvara::SoundService {
public:
    void playLooping(std::shared_ptr<const tonvara::ToneImage> image) override
    {
        m_current = std::move(image);
    }
    void stop() override { m_current.reset(); }

private:
    std::shared_ptr<const tonvara::ToneImage> m_current;
};

struct Window {
    DiscardingSound sound;
    TMainForm form{sound};

    explicit Window(bool plain)
    {
        if (plain)
            test::access(form).setToneBuilder(std::make_unique<tonvara::ToneBuilder>(
                tonvara::ToneBuilder::Options{false, false}));
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            qFatal("the window was not shown");
        test::access(form).Timer1Timer();
        QTest::mouseClick(form.findChild<QPushButton*>("StartButton"), Qt::LeftButton);
    }
};

void generateTone(benchmark::State& state, bool plain)
{
    Window w(plain);
    double freq = 1000;
    for (auto _ : state) {
        freq = freq == 1000 ? 1001 : 1000;
        // Both channels change, as with a lock.
        test::access(w.form).GenerateTone(freq, freq, 0, 180, 63, 63);
    }
}

void lockedSliderStep(benchmark::State& state, bool plain)
{
    Window w(plain);
    w.form.findChild<QCheckBox*>("FrequencyCheckBox")->setChecked(true);
    TrackBar* slider = test::sliderOf(w.form, tonvara::LeftFreq);
    slider->setFocus();
    bool right = true;
    const int before = test::access(w.form).refreshCount();
    for (auto _ : state) {
        QTest::keyClick(slider, right ? Qt::Key_Right : Qt::Key_Left);
        right = !right;
    }
    state.counters["refreshes_per_step"] =
        double(test::access(w.form).refreshCount() - before) / double(state.iterations());
}

} // namespace

BENCHMARK_CAPTURE(generateTone, window_builder, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(generateTone, baseline_plain_builder, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(lockedSliderStep, window_builder, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(lockedSliderStep, baseline_plain_builder, true)->Unit(benchmark::kMicrosecond);
