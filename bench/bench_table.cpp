// SPDX-License-Identifier: MIT
// The measurement table at size: one capture, the copy and the clear with 100 000
// captured rows, on the real window (offscreen). Each timed step includes handling the
// events it leaves (layout, repaint), as the event loop would right after the click.

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTabWidget>
#include <benchmark/benchmark.h>
#include <memory>

#include "core/sound_service.h"
#include "support/form_access.h"
#include "support/test_support.h"
#include "widgets/string_grid.h"
#include "window/main_form.h"

using namespace tonvara;

namespace {

class SilentSoundService final : public SoundService {
public:
    void playLooping(std::shared_ptr<const ToneImage>) override {}
    void stop() override {}
};

constexpr int TableRows = 100000;

struct Table {
    SilentSoundService sound;
    std::unique_ptr<TMainForm> form;

    // A shown window with the defaults in its fields, on the page given.
    explicit Table(const char* page)
    {
        form = std::make_unique<TMainForm>(sound);
        form->findChild<QTabWidget*>("FreqGenPageControl")
            ->setCurrentWidget(form->findChild<QWidget*>(page));
        form->show();
        test::access(*form).Timer1Timer();
        QCoreApplication::processEvents();
    }

    void fill(int rows)
    {
        while (form->nextTableRow() <= rows)
            form->capture();
        QCoreApplication::processEvents();
    }

    StringGrid* grid() const { return form->findChild<StringGrid*>("AudiogramStringGrid"); }
};

// One capture with range(1) rows in the table; range(0) 0: the generator page is shown
// (the capture button's page), 1: the data table page, whose grid then lays out and
// paints the change.
void BM_Capture(benchmark::State& state)
{
    Table table(state.range(0) == 0 ? "FreqGenTabSheet" : "DataTableTabSheet");
    table.fill(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        table.form->capture();
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = table.form->nextTableRow() - 1;
}
BENCHMARK(BM_Capture)
    ->ArgsProduct({{0, 1}, {1000, 10000, TableRows}})
    ->ArgNames({"grid_shown", "rows"})
    ->Unit(benchmark::kMicrosecond);

// The 100 000 captures from an empty table, as one run.
void BM_Fill100000Rows(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<Table>("FreqGenTabSheet");
        state.ResumeTiming();
        table->fill(TableRows);
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Fill100000Rows)->Unit(benchmark::kMillisecond)->Iterations(1);

// The copy of 100 000 rows to the clipboard.
void BM_CopyAt100000Rows(benchmark::State& state)
{
    Table table("DataTableTabSheet");
    table.fill(TableRows);
    for (auto _ : state) {
        table.form->copyTableToClipboard();
        QCoreApplication::processEvents();
    }
    state.counters["bytes"] =
        static_cast<double>(QGuiApplication::clipboard()->text().toUtf8().size());
}
BENCHMARK(BM_CopyAt100000Rows)->Unit(benchmark::kMillisecond);

// The clear of 100 000 rows, with the grid shown.
void BM_ClearAt100000Rows(benchmark::State& state)
{
    Table table("DataTableTabSheet");
    for (auto _ : state) {
        state.PauseTiming();
        table.fill(TableRows);
        state.ResumeTiming();
        table.form->clearTable();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ClearAt100000Rows)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
