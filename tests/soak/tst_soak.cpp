// SPDX-License-Identifier: MIT
// A long run of random user actions through the real widgets of one window: typing,
// pasting, Enter, Tab, slider keys, drags and the wheel, the field arrows, the locks,
// Start/Stop, page changes, captures, clears and copies. After every action the
// window's invariants are checked; the resident memory is sampled along the way.
//
// TONVARA_SOAK_SEED repeats a run (the seed is printed); TONVARA_SOAK_ACTIONS changes
// its length (20000 by default).

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyleOptionSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <cstdio>
#include <random>
#include <unistd.h>

#include "core/field_text.h"
#include "core/table_text.h"
#include "support/form_access.h"
#include "support/key_of.h"
#include "support/test_support.h"
#include "support/window_invariants.h"
#include "widgets/string_grid.h"

using namespace tonvara;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TONVARA_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

constexpr std::uint64_t DefaultSeed = 20240611;
constexpr int DefaultActions = 20000;
constexpr int MemorySampleInterval = 500;

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback)
{
    bool ok = false;
    const auto value = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? value : fallback;
}

// Resident memory of this process in KiB.
long residentKiB()
{
    long size = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class Soak {
public:
    explicit Soak(std::uint64_t seed) : m_random(seed)
    {
        m_start = find<QPushButton>("StartButton");
        m_capture = find<QPushButton>("CaptureDataPointToTableButton");
        m_clear = find<QPushButton>("ClearTableButton");
        m_copy = find<QPushButton>("CopyTableToClipboardButton");
        m_locks = {find<QCheckBox>("FrequencyCheckBox"), find<QCheckBox>("VolumeCheckBox")};
        m_pages = find<QTabWidget>("FreqGenPageControl");
        m_grid = find<StringGrid>("AudiogramStringGrid");
        // The buttons' clicked signals reach these after the window's own handlers, which
        // were connected first; a typed Space or a click both come here, once per press.
        QObject::connect(m_start, &QPushButton::pressed, m_start, [this] {
            absorbSound();
            m_playsAtPress = m_plays;
        });
        QObject::connect(m_start, &QPushButton::clicked, m_start, [this] { startPressed(); });
        QObject::connect(m_capture, &QPushButton::clicked, m_capture, [this] { captured(); });
        QObject::connect(m_clear, &QPushButton::clicked, m_clear, [this] {
            ++clears;
            m_rows.clear();
        });
        QObject::connect(m_copy, &QPushButton::clicked, m_copy, [this] { copied(); });
    }

    test::Window w;

    // One random action, then every check: the first broken invariant, or the empty text.
    QString step()
    {
        const int roll = pick(0, 99);
        if (roll < 20)
            typeText();
        else if (roll < 28)
            pasteText();
        else if (roll < 35)
            enter();
        else if (roll < 42)
            tab();
        else if (roll < 51)
            sliderKeys();
        else if (roll < 57)
            sliderDrag();
        else if (roll < 62)
            wheel();
        else if (roll < 65)
            fieldArrow();
        else if (roll < 69)
            click(m_locks[static_cast<std::size_t>(pick(0, 1))]);
        else if (roll < 74)
            click(m_start);
        else if (roll < 77)
            switchPage(pick(0, m_pages->count() - 1));
        else if (roll < 90)
            click(m_capture);
        else if (roll < 92)
            click(m_clear);
        else
            click(m_copy);
        // The event loop runs between a user's actions: painting, layout and deferred
        // deletions happen here, and the queue of posted events does not pile up.
        QCoreApplication::processEvents();
        return checkAll();
    }

    int captures = 0;
    int clears = 0;
    int copies = 0;
    int startPresses = 0;
    int failedStarts = 0;
    int errors = 0;
    int refusals = 0;
    int largestTable = 0;
    int appliedChecked = 0;

private:
    template <class T> T* find(const char* name)
    {
        T* widget = w.form->findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    template <class T> T oneOf(std::initializer_list<T> items)
    {
        return items.begin()[pick(0, static_cast<int>(items.size()) - 1)];
    }

    // Texts a user might type or paste: numbers within and beyond every limit in
    // several notations, blanks around, commas, letters, control and non-ASCII
    // characters, the empty text and texts longer than the conversion takes.
    QString randomText()
    {
        switch (pick(0, 9)) {
        case 0:
        case 1:
        case 2:
            return QString::number(pick(-50, 25000));
        case 3:
            return QStringLiteral("%1.%2").arg(pick(0, 200)).arg(pick(0, 99));
        case 4:
            return QString::fromUtf8(oneOf<const char*>(
                {"1e400", "-1e400", "1e-400", "-0", "127.5", "62.5", "63.5", "0.4", "2.5e2",
                 "+3E+1", ".5", "7.", "26460", "26461", "1e300", "-1e19"}));
        case 5:
            if (pick(0, 15) == 0)
                return QStringLiteral("5") + QChar(0) + QStringLiteral("5");
            return QString::fromUtf8(
                oneOf<const char*>({" 12 ", "\t440\t", "1,5", "abc", "inf", "nan", "", "--1", "1e",
                                    "1.2.3", "0x10", "\u00e9", "\u20ac5"}));
        case 6:
            return QString(pick(250, 300), QLatin1Char('1'));
        default: {
            static const QString alphabet = QStringLiteral("0123456789+-eE.,x \b\r\t");
            QString text;
            const int length = pick(1, 8);
            for (int i = 0; i < length; ++i)
                text += alphabet.at(pick(0, static_cast<int>(alphabet.size()) - 1));
            return text;
        }
        }
    }

    FloatSpinEditEx* randomField() { return test::fieldOf(*w.form, pick(0, PairCount - 1)); }

    // Brings the page that holds `widget` to the front with a click on its tab.
    void showPageOf(QWidget* widget)
    {
        for (int i = 0; i < m_pages->count(); ++i)
            if (m_pages->widget(i)->isAncestorOf(widget) && m_pages->currentIndex() != i)
                switchPage(i);
    }

    void switchPage(int index)
    {
        QTabBar* bar = m_pages->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }

    void click(QWidget* widget)
    {
        showPageOf(widget);
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    // A click into the field's text (which gives it the focus), then perhaps a key that
    // selects or moves.
    QLineEdit* clickInto(FloatSpinEditEx* field)
    {
        showPageOf(field);
        auto* edit = field->findChild<QLineEdit*>();
        QTest::mouseClick(edit, Qt::LeftButton, {},
                          QPoint(pick(1, std::max(1, edit->width() - 2)), edit->height() / 2));
        switch (pick(0, 3)) {
        case 0:
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            break;
        case 1:
            QTest::keyClick(field, Qt::Key_End);
            break;
        case 2:
            QTest::keyClick(field, Qt::Key_Backspace);
            break;
        default:
            break;
        }
        return edit;
    }

    // Every character goes to whatever has the focus, as the keyboard's would: a typed
    // Tab moves on and the rest lands in the next control.
    void typeText()
    {
        clickInto(randomField());
        for (const QChar c : randomText()) {
            QWidget* target = QApplication::focusWidget();
            if (!target)
                target = w.form.get();
            QTest::sendKeyEvent(QTest::Click, target, test::keyOf(c), QString(c), Qt::NoModifier);
        }
    }

    void pasteText()
    {
        FloatSpinEditEx* field = randomField();
        QLineEdit* edit = clickInto(field);
        QGuiApplication::clipboard()->setText(randomText());
        if (pick(0, 1) == 0)
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        else
            edit->paste(); // as the context menu's Paste: no key involved
    }

    void pressOnFocus(Qt::Key key)
    {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : w.form.get(), key);
    }

    // Tab (or Shift+Tab) from wherever the focus is. Leaving a field applies it in full.
    void tab()
    {
        auto* field = qobject_cast<FloatSpinEditEx*>(QApplication::focusWidget());
        const auto errorsBefore = w.reporter.errors.size();
        pressOnFocus(pick(0, 3) == 0 ? Qt::Key_Backtab : Qt::Key_Tab);
        if (field && !field->hasFocus() && w.reporter.errors.size() == errorsBefore)
            checkApplied(field);
    }

    // Enter on whatever has the focus. In a field, releasing it rewrites the text in
    // two-decimal form, and a rewrite that alters the text is applied in full.
    void enter()
    {
        auto* field = qobject_cast<FloatSpinEditEx*>(QApplication::focusWidget());
        const auto errorsBefore = w.reporter.errors.size();
        const QString before = field ? field->text() : QString();
        pressOnFocus(Qt::Key_Return);
        if (field && w.reporter.errors.size() == errorsBefore &&
            QString::fromStdString(endOfEditingText(before.toStdString())) != before)
            checkApplied(field);
    }

    // Unless an error ended its handler, the field just applied shows, holds and places
    // one value within its limits, and a locked partner the same.
    void checkApplied(const FloatSpinEditEx* field)
    {
        for (int pair = 0; pair < PairCount; ++pair) {
            if (test::fieldOf(*w.form, pair) != field)
                continue;
            const Lock lock = ChannelPairs[static_cast<std::size_t>(pair)].lock;
            const bool lockOn =
                lock != Lock::None && m_locks[lock == Lock::Frequency ? 0 : 1]->isChecked();
            ++appliedChecked;
            fault(test::fieldNotApplied(*w.form, pair, lockOn));
        }
    }

    void sliderKeys()
    {
        TrackBar* slider = test::sliderOf(*w.form, pick(0, PairCount - 1));
        showPageOf(slider);
        slider->setFocus(Qt::TabFocusReason);
        const Qt::Key key = oneOf({Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down,
                                   Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End});
        for (int i = pick(1, 4); i > 0; --i)
            QTest::keyClick(slider, key);
    }

    QRect handleOf(TrackBar* slider)
    {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.singleStep = slider->singleStep();
        option.pageStep = slider->pageStep();
        option.tickPosition = slider->tickPosition();
        option.tickInterval = slider->tickInterval();
        option.subControls = QStyle::SC_All;
        return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle,
                                               slider);
    }

    // Press on the handle, move a few times along the groove, release.
    void sliderDrag()
    {
        TrackBar* slider = test::sliderOf(*w.form, pick(0, PairCount - 1));
        showPageOf(slider);
        QPoint at = handleOf(slider).center();
        QTest::mousePress(slider, Qt::LeftButton, {}, at);
        for (int i = pick(1, 4); i > 0; --i) {
            at.setX(pick(-10, slider->width() + 10));
            QTest::mouseMove(slider, at);
        }
        QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
    }

    void wheel()
    {
        QWidget* target = pick(0, 1) == 0 ? static_cast<QWidget*>(randomField())
                                          : test::sliderOf(*w.form, pick(0, PairCount - 1));
        showPageOf(target);
        test::turnWheel(target, pick(0, 1) == 0 ? 1 : -1);
    }

    // A click on the field's own up or down arrow.
    void fieldArrow()
    {
        FloatSpinEditEx* field = randomField();
        showPageOf(field);
        QStyleOptionSpinBox option;
        option.initFrom(field);
        option.subControls = QStyle::SC_All;
        option.buttonSymbols = QAbstractSpinBox::UpDownArrows;
        option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        option.frame = true;
        const auto control = pick(0, 1) == 0 ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown;
        const QRect arrow =
            field->style()->subControlRect(QStyle::CC_SpinBox, &option, control, field);
        QTest::mouseClick(field, Qt::LeftButton, {}, arrow.center());
    }

    // Takes in the requests that reached the sound service since the last call. The window
    // makes them at the end of the turn, the newest only; only the Start button changes
    // IsPlaying, and its press and click call this around it (the click once the turn has
    // ended), so every request is judged with the IsPlaying it was made under.
    void absorbSound()
    {
        auto& sound = w.sound;
        if (sound.stops > 0 && !sound.played.empty())
            fault(QStringLiteral("a tone was both played and stopped within one press"));
        if (sound.stops > 0) {
            if (w.form->isPlaying())
                fault(QStringLiteral("the sound was stopped while IsPlaying is set"));
            m_soundOn = false;
        }
        if (!sound.played.empty()) {
            if (!w.form->isPlaying())
                fault(QStringLiteral("a tone was handed to the sound service while stopped"));
            m_soundOn = true;
            m_lastPlayed = sound.played.back();
            m_plays += static_cast<int>(sound.played.size());
        }
        sound.played.clear();
        sound.stops = 0;
    }

    void startPressed()
    {
        ++startPresses;
        test::endTurn();
        absorbSound();
        if (w.form->isPlaying() && m_plays == m_playsAtPress) {
            // A start whose RefreshTone built no tone: "Stop" shows and nothing plays.
            ++failedStarts;
            m_imageAtFailedStart = test::access(*w.form).state().ToneImage;
        }
    }

    void captured()
    {
        ++captures;
        static constexpr std::array<int, TableColumnCount - 1> Columns{
            LeftFreq, LeftVolume, LeftPhase, RightFreq, RightVolume, RightPhase};
        std::array<QString, TableColumnCount> row;
        row[0] = QString::number(m_rows.size() + 1);
        for (std::size_t c = 1; c < TableColumnCount; ++c)
            row[c] = w.form->fieldText(Columns[c - 1]);
        m_rows.push_back(row);
    }

    // The clipboard holds the table text built from the cells, up to its first NUL.
    void copied()
    {
        ++copies;
        const int next = w.form->nextTableRow();
        std::vector<TableRow> cells(static_cast<std::size_t>(std::max(next - 1, 0)));
        for (std::size_t r = 0; r < cells.size(); ++r)
            for (std::size_t c = 0; c < TableColumnCount; ++c)
                cells[r][c] =
                    m_grid->cell(static_cast<int>(c), static_cast<int>(r + 1)).toStdString();
        const std::string text = BuildTableText(cells);
        if (QGuiApplication::clipboard()->text() != QString::fromUtf8(text.c_str()))
            fault(QStringLiteral("the clipboard does not hold the table's text"));
    }

    void fault(const QString& what)
    {
        if (m_fault.isEmpty())
            m_fault = what;
    }

    QString checkPlayback()
    {
        absorbSound();
        const ProgramState& state = test::access(*w.form).state();
        const QString caption = m_start->text();
        if (caption != (state.IsPlaying ? QLatin1String("Stop") : QLatin1String("Start")))
            return QStringLiteral("caption \"%1\" while IsPlaying is %2")
                .arg(caption)
                .arg(state.IsPlaying);
        if (!state.IsPlaying && m_soundOn)
            return QStringLiteral("sound goes on after Stop");
        if (state.IsPlaying && m_soundOn && m_lastPlayed != state.ToneImage)
            return QStringLiteral("the newest tone is not the one playing");
        if (state.IsPlaying && !m_soundOn && state.ToneImage != m_imageAtFailedStart)
            return QStringLiteral("nothing plays while IsPlaying, and not after a failed start");
        return {};
    }

    // Rows 1 to NextTableRow - 1 hold the captures since the last clear, numbered
    // without gaps and holding what the fields showed; the rest are empty; the header
    // stays.
    QString checkTable()
    {
        const int next = w.form->nextTableRow();
        const int rows = m_grid->gridRowCount();
        largestTable = std::max(largestTable, rows);
        if (next < 1 || next > rows - 1)
            return QStringLiteral("NextTableRow %1 with RowCount %2").arg(next).arg(rows);
        if (rows != std::max(8, next + 1))
            return QStringLiteral("RowCount %1 after %2 captures").arg(rows).arg(next - 1);
        if (static_cast<std::size_t>(next - 1) != m_rows.size())
            return QStringLiteral("%1 rows in the grid, %2 captured")
                .arg(next - 1)
                .arg(m_rows.size());
        if (m_grid->gridColumnCount() != TableColumnCount || !m_grid->cell(0, 0).isEmpty() ||
            m_grid->cell(1, 0) != QLatin1String("L Frequency") ||
            m_grid->cell(6, 0) != QLatin1String("R Phase"))
            return QStringLiteral("header row changed");
        for (int r = 1; r < rows; ++r) {
            for (int c = 0; c < TableColumnCount; ++c) {
                const QString cell = m_grid->cell(c, r);
                const QString expected =
                    r < next ? m_rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c)]
                             : QString();
                if (cell != expected)
                    return QStringLiteral("cell (%1, %2) is \"%3\", not \"%4\"")
                        .arg(c)
                        .arg(r)
                        .arg(cell, expected);
            }
        }
        return {};
    }

public:
    // Every invariant after an action; the empty text when all hold.
    QString checkAll()
    {
        errors += static_cast<int>(w.reporter.errors.size());
        refusals += static_cast<int>(w.reporter.messages.size());
        for (const QString& broken :
             {std::exchange(m_fault, QString()), test::detachedHandler(*w.form),
              test::sliderOutOfRange(*w.form), test::sampleBeyondLimit(*w.form),
              test::unexpectedReport(w.reporter.errors, w.reporter.messages), checkPlayback(),
              checkTable()}) {
            if (!broken.isEmpty())
                return broken;
        }
        w.reporter.errors.clear();
        w.reporter.messages.clear();
        return {};
    }

private:
    std::mt19937_64 m_random;
    QPushButton* m_start = nullptr;
    QPushButton* m_capture = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_copy = nullptr;
    std::array<QCheckBox*, 2> m_locks{};
    QTabWidget* m_pages = nullptr;
    StringGrid* m_grid = nullptr;
    std::vector<std::array<QString, TableColumnCount>> m_rows;
    QString m_fault;
    int m_plays = 0;
    int m_playsAtPress = 0;
    bool m_soundOn = false;
    std::shared_ptr<const ToneImage> m_lastPlayed;
    std::shared_ptr<const ToneImage> m_imageAtFailedStart;
};

} // namespace

class TestSoak : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No volume mixer can be found, so no key press of the run can start one.
        qputenv("PATH", "");
    }

    void randomUserActions()
    {
        const std::uint64_t seed = environmentNumber("TONVARA_SOAK_SEED", DefaultSeed);
        const int actions =
            static_cast<int>(environmentNumber("TONVARA_SOAK_ACTIONS", DefaultActions));
        qInfo("seed %llu, %d actions (TONVARA_SOAK_SEED, TONVARA_SOAK_ACTIONS)",
              static_cast<unsigned long long>(seed), actions);

        Soak soak(seed);
        QVERIFY(soak.w.showWithDefaults());
        const QString atStart = soak.checkAll();
        QVERIFY2(atStart.isEmpty(), qPrintable(atStart));

        std::vector<long> memory{residentKiB()};
        for (int i = 1; i <= actions; ++i) {
            const QString broken = soak.step();
            if (!broken.isEmpty())
                QFAIL(qPrintable(
                    QStringLiteral("action %1 (seed %2): %3").arg(i).arg(seed).arg(broken)));
            if (i % MemorySampleInterval == 0)
                memory.push_back(residentKiB());
        }

        qInfo("captures %d, clears %d, copies %d, Start presses %d (failed starts %d), "
              "conversion errors %d, frequency refusals %d, largest RowCount %d, "
              "fields applied by Enter or Tab and checked %d",
              soak.captures, soak.clears, soak.copies, soak.startPresses, soak.failedStarts,
              soak.errors, soak.refusals, soak.largestTable, soak.appliedChecked);
        QStringList samples;
        for (const long kib : memory)
            samples << QString::number(kib);
        qInfo("resident memory (KiB) every %d actions: %s", MemorySampleInterval,
              qPrintable(samples.join(QLatin1Char(' '))));
        const long largest = *std::max_element(memory.begin(), memory.end());
        qInfo("resident memory (KiB) first %ld, last %ld, max %ld", memory.front(), memory.back(),
              largest);
#if !defined(__SANITIZE_ADDRESS__) && !defined(TONVARA_ADDRESS_SANITIZER)
        // Flat once warmed up (fonts, caches, the first tones): what a run of user
        // actions allocates is given back. A leak of a kilobyte per action would add
        // about 20 MiB here. AddressSanitizer keeps freed blocks in quarantine, so
        // there its LeakSanitizer speaks instead.
        if (memory.size() > 2) {
            constexpr long AllowedGrowthKiB = 8 * 1024;
            QVERIFY2(memory.back() - memory[1] < AllowedGrowthKiB,
                     qPrintable(QStringLiteral("resident memory grew from %1 KiB to %2 KiB")
                                    .arg(memory[1])
                                    .arg(memory.back())));
        }
#endif
        // Each kind of action has happened, or the run proves little.
        QVERIFY(soak.captures > 0 && soak.clears > 0 && soak.copies > 0);
        QVERIFY(soak.startPresses > 0 && soak.errors > 0);
    }
};

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
