// SPDX-License-Identifier: MIT
// What a screen reader finds in the window, read through Qt's accessibility interfaces
// (the ones AT-SPI serves to Orca): each control's role, name, description and value;
// the data table as a table with its row numbers and column headers. And the whole window
// worked with the keyboard alone.

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <utility>

#include "support/test_support.h"
#include "widgets/float_spin_edit.h"
#include "widgets/string_grid.h"

using namespace tonvara;

namespace {

QAccessibleInterface* accessibleOf(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    return iface;
}

// The designed control a focus widget belongs to, walking up from inner parts such as a
// field's line edit; the page control's tab bar is named for the page control.
QString controlName(const QWidget* w)
{
    if (qobject_cast<const QTabBar*>(w))
        return QStringLiteral("tabs");
    while (w && (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))))
        w = w->parentWidget();
    return w ? w->objectName() : QStringLiteral("(none)");
}

QString focused()
{
    return controlName(QApplication::focusWidget());
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::Window> m_window;
    QTemporaryDir m_emptyPath;
    QByteArray m_savedPath;

    TMainForm* form() const { return m_window->form.get(); }
    QWidget* control(const QString& name) const
    {
        auto* w = form()->findChild<QWidget*>(name);
        if (!w)
            qFatal("no control %s", qPrintable(name));
        return w;
    }
    QTabWidget* pages() const
    {
        return form()->findChild<QTabWidget*>(QStringLiteral("FreqGenPageControl"));
    }

    // Presses `key` where the focus is, as the keyboard would.
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    }

private slots:
    void initTestCase()
    {
        // No volume mixer: the mixer button stays hidden, out of the Tab order.
        QVERIFY(m_emptyPath.isValid());
        m_savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_emptyPath.path()));
    }

    void cleanupTestCase() { qputenv("PATH", m_savedPath); }

    void init()
    {
        m_window = std::make_unique<test::Window>();
        QVERIFY(m_window->showWithDefaults());
    }

    void cleanup() { m_window.reset(); }

    void controls_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("value"); // after the start-up defaults; "-" for none

        const auto row = [](const char* control, QAccessible::Role role, const char* name,
                            const char* description, const char* value = "-") {
            QTest::newRow(control)
                << QString::fromLatin1(control) << int(role) << QString::fromLatin1(name)
                << QString::fromLatin1(description) << QString::fromLatin1(value);
        };
        const auto pair = [&](const char* stem, const char* name, const char* description,
                              const char* sliderValue, const char* fieldValue) {
            const QByteArray slider = QByteArray(stem) + "TrackBar";
            const QByteArray field = QByteArray(stem) + "Edit";
            row(slider.constData(), QAccessible::Slider, name, description, sliderValue);
            row(field.constData(), QAccessible::SpinBox, name, description, fieldValue);
        };
        pair("LPhase", "Phase Left", "Degrees", "0", "0");
        pair("RPhase", "Phase Right", "Degrees", "180", "180");
        pair("LFreq", "Frequency Left", "Hertz", "1000", "1000");
        pair("RFreq", "Frequency Right", "Hertz", "1000", "1000");
        pair("LAmplitude", "Volume Left", "Volume step, 0 is silent", "63", "63");
        pair("RAmplitude", "Volume Right", "Volume step, 0 is silent", "63", "63");

        row("FImage", QAccessible::Graphic, "Waveform preview",
            "The first 405 frames of the tone, about 9 milliseconds: the left channel as a "
            "blue trace and the right channel as a red trace over the dotted centre lines");
        row("GroupBox1", QAccessible::Grouping, "Lock left and right channel", "");
        row("VolumeCheckBox", QAccessible::CheckBox, "Volume",
            "Keeps the left and right volume the same");
        row("FrequencyCheckBox", QAccessible::CheckBox, "Frequency",
            "Keeps the left and right frequency the same");
        row("StartButton", QAccessible::Button, "Start", "Starts or stops the tone");
        row("CaptureDataPointToTableButton", QAccessible::Button, "Capture data point to table",
            "Adds the six values shown as a new row of the data table");
        row("VolumeMixerButton", QAccessible::Button, "Volume mixer",
            "Opens the desktop's volume mixer");
        row("AudiogramStringGrid", QAccessible::Table, "Data table",
            "One row per captured data point: frequency, volume and phase of the left and "
            "then the right channel");
        row("ClearTableButton", QAccessible::Button, "Clear table", "Removes every captured row");
        row("CopyTableToClipboardButton", QAccessible::Button, "Copy table to clipboard",
            "Copies the captured rows as tab-separated text");
        row("AboutMemo", QAccessible::EditableText, "About Tonvara", "");
    }

    // Every control a screen reader stops at, with what it announces.
    void controls()
    {
        QFETCH(QString, control);
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, value);
        QAccessibleInterface* iface = accessibleOf(this->control(control));
        QCOMPARE(int(iface->role()), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QCOMPARE(iface->text(QAccessible::Description), description);
        if (value != QLatin1String("-")) {
            QCOMPARE(iface->text(QAccessible::Value), value);
            if (role == QAccessible::Slider) {
                QVERIFY(iface->valueInterface());
                QCOMPARE(iface->valueInterface()->currentValue().toString(), value);
            }
        }
    }

    // The number fields' and sliders' values as numbers with their range and step, and
    // the fields' shown text through the text interface, after typing as well.
    void valuesAndRanges_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::newRow("LPhaseEdit") << "LPhaseEdit" << 0.0 << 180.0;
        QTest::newRow("RFreqEdit") << "RFreqEdit" << 1.0 << 20000.0;
        QTest::newRow("LAmplitudeEdit") << "LAmplitudeEdit" << 0.0 << 127.0;
        QTest::newRow("LFreqTrackBar") << "LFreqTrackBar" << 1.0 << 20000.0;
        QTest::newRow("RAmplitudeTrackBar") << "RAmplitudeTrackBar" << 0.0 << 126.0;
    }
    void valuesAndRanges()
    {
        QFETCH(QString, control);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QWidget* w = this->control(control);
        QAccessibleInterface* iface = accessibleOf(w);
        QAccessibleValueInterface* value = iface->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->minimumValue().toDouble(), minimum);
        QCOMPARE(value->maximumValue().toDouble(), maximum);
        QCOMPARE(value->minimumStepSize().toDouble(), 1.0);
        auto* field = qobject_cast<FloatSpinEditEx*>(w);
        if (!field) {
            QCOMPARE(value->currentValue().toDouble(), double(qobject_cast<QSlider*>(w)->value()));
            return;
        }
        // Typed, entered, and typed again without Enter: the value is what is shown.
        field->setFocus(Qt::TabFocusReason);
        field->enterText(QStringLiteral("12.5"));
        QCOMPARE(value->currentValue().toDouble(), 12.5);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QStringLiteral("7e1"));
        QCOMPARE(value->currentValue().toDouble(), 70.0);
        QAccessibleTextInterface* text = iface->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 3);
        QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("7e1"));
        QCOMPARE(text->cursorPosition(), 3);
        QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("7e1"));
        // A text that is no number has no value, and keeps its text.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QStringLiteral("1e"));
        QVERIFY(!value->currentValue().isValid());
        QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("1e"));
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        int start = -1;
        int end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(0, 2));
    }

    // The panels that hold the channel controls are panes inside the window, not windows
    // of their own: a screen reader follows the focus through them.
    void panelsArePanes_data()
    {
        QTest::addColumn<QString>("control");
        for (const char* panel : {"Panel1", "Panel2", "LPhasePanel", "LFreqPanel", "RPhasePanel",
                                  "RFreqPanel", "LAmplitudePanel", "RAmplitudePanel"})
            QTest::newRow(panel) << QString::fromLatin1(panel);
    }
    void panelsArePanes()
    {
        QFETCH(QString, control);
        QCOMPARE(accessibleOf(this->control(control))->role(), QAccessible::Pane);
        // Up from a field, the first window is the main window.
        QAccessibleInterface* up = accessibleOf(this->control(QStringLiteral("LFreqEdit")));
        while (up && up->role() != QAccessible::Window)
            up = up->parent();
        QVERIFY(up);
        QCOMPARE(up->object(), form());
    }

    // Capture, clear and copy tell what they did in their description, in front of what
    // they do; the clipboard still gets the rows alone.
    void tableActionsTellWhatTheyDid()
    {
        auto* capture =
            form()->findChild<QPushButton*>(QStringLiteral("CaptureDataPointToTableButton"));
        auto* clear = form()->findChild<QPushButton*>(QStringLiteral("ClearTableButton"));
        auto* copy = form()->findChild<QPushButton*>(QStringLiteral("CopyTableToClipboardButton"));
        const auto description = [](QWidget* w) {
            return accessibleOf(w)->text(QAccessible::Description);
        };
        QTest::mouseClick(capture, Qt::LeftButton);
        QCOMPARE(description(capture),
                 QStringLiteral("Row 1 captured. Adds the six values shown as a new row of the "
                                "data table"));
        QTest::mouseClick(capture, Qt::LeftButton);
        QVERIFY(description(capture).startsWith(QStringLiteral("Row 2 captured. Adds")));
        pages()->setCurrentIndex(1);
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(description(copy), QStringLiteral("2 rows copied. Copies the captured rows as "
                                                   "tab-separated text"));
        QCOMPARE(QGuiApplication::clipboard()->text().count(QStringLiteral("\r\n")), 2);
        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(description(clear), QStringLiteral("Table cleared. Removes every captured row"));
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(description(copy), QStringLiteral("0 rows copied. Copies the captured rows as "
                                                   "tab-separated text"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    // The About page's caret starts on its first line and moves with the arrow keys.
    void aboutCaretFromTheTop()
    {
        auto* memo = form()->findChild<QPlainTextEdit*>(QStringLiteral("AboutMemo"));
        pages()->setCurrentIndex(2);
        memo->setFocus(Qt::TabFocusReason);
        QAccessibleTextInterface* text = accessibleOf(memo)->textInterface();
        QVERIFY(text);
        QCOMPARE(text->cursorPosition(), 0);
        int start = -1;
        int end = -1;
        const QString firstLine =
            text->textAtOffset(0, QAccessible::LineBoundary, &start, &end).trimmed();
        QCOMPARE(firstLine, memo->toPlainText().section(QLatin1Char('\n'), 0, 0));
        QTest::keyClick(memo, Qt::Key_Down);
        QTest::keyClick(memo, Qt::Key_Down);
        const int third = int(memo->toPlainText().section(QLatin1Char('\n'), 0, 1).size()) + 1;
        QCOMPARE(text->cursorPosition(), third);
        QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(text->cursorPosition(), 0);
    }

    // The captions a screen reader announces follow the buttons' captions.
    void startButtonAnnouncesStop()
    {
        QAccessibleInterface* iface = accessibleOf(control(QStringLiteral("StartButton")));
        test::pressStart(*form());
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Stop"));
        test::pressStart(*form());
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Start"));
    }

    // The page tabs are announced by their captions.
    void pageTabs()
    {
        QAccessibleInterface* iface = accessibleOf(pages()->findChild<QTabBar*>());
        QCOMPARE(iface->role(), QAccessible::PageTabList);
        QStringList tabs;
        for (int i = 0; i < iface->childCount(); ++i)
            if (iface->child(i)->role() == QAccessible::PageTab)
                tabs << iface->child(i)->text(QAccessible::Name);
        QCOMPARE(tabs, (QStringList{"Frequency generator", "Data table", "About"}));
    }

    // The grid reads as a table of the captured rows: its first column the row numbers,
    // which are also each row's header, then the six values, each column with its header.
    void tableWithRowNumbersAndHeaders()
    {
        auto* capture =
            form()->findChild<QPushButton*>(QStringLiteral("CaptureDataPointToTableButton"));
        QTest::mouseClick(capture, Qt::LeftButton);
        test::showInField(*form(), LeftFreq, QStringLiteral("440.5"));
        QTest::mouseClick(capture, Qt::LeftButton);
        pages()->setCurrentIndex(1);

        QAccessibleInterface* iface = accessibleOf(control(QStringLiteral("AudiogramStringGrid")));
        QAccessibleTableInterface* table = iface->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->columnCount(), 7);
        QCOMPARE(table->rowCount(), 7);
        const QStringList headers{"",         "L Frequency", "L Volume", "L Phase", "R Frequency",
                                  "R Volume", "R Phase"};
        const QList<QStringList> rows{{"1", "1000", "63", "0", "1000", "63", "180"},
                                      {"2", "440.5", "63", "0", "1000", "63", "180"},
                                      {"", "", "", "", "", "", ""}};
        for (int c = 0; c < 7; ++c)
            QCOMPARE(table->columnDescription(c), headers[c]);
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(table->rowDescription(r), rows[r][0]);
            for (int c = 0; c < 7; ++c) {
                const QString where = QStringLiteral("row %1 column %2").arg(r).arg(c);
                QAccessibleInterface* cell = table->cellAt(r, c);
                QVERIFY2(cell, qPrintable(where));
                QCOMPARE(cell->role(), c == 0 ? QAccessible::RowHeader : QAccessible::Cell);
                QCOMPARE(cell->text(QAccessible::Name), rows[r][c]);
                // Its place, as the table and as its own table cell interface tell it.
                QAccessibleTableCellInterface* place = cell->tableCellInterface();
                QVERIFY2(place, qPrintable(where));
                QCOMPARE(place->rowIndex(), r);
                QCOMPARE(place->columnIndex(), c);
                QCOMPARE(iface->child(iface->indexOfChild(cell)), cell);
                QCOMPARE(cell->parent(), iface);
                // The row's number is its header; a value's column has its header too.
                const QList<QAccessibleInterface*> rowHeader = place->rowHeaderCells();
                QCOMPARE(rowHeader.size(), 1);
                QCOMPARE(rowHeader.first(), table->cellAt(r, 0));
                const QList<QAccessibleInterface*> columnHeader = place->columnHeaderCells();
                QCOMPARE(columnHeader.size(), c == 0 ? 0 : 1);
                if (c > 0) {
                    QCOMPARE(columnHeader.first()->role(), QAccessible::ColumnHeader);
                    QCOMPARE(columnHeader.first()->text(QAccessible::Name), headers[c]);
                }
            }
        }
        QVERIFY(!table->cellAt(7, 0));
        QVERIFY(!table->cellAt(0, 7));
    }

    // Tab runs through every control of the page shown and then on to the page tabs, where
    // the arrow keys choose the page; each control works with its keys; Ctrl+Tab changes
    // the page from anywhere in it.
    void keyboardAlone()
    {
        QTabBar* tabs = pages()->findChild<QTabBar*>();
        QVERIFY(tabs->focusPolicy() & Qt::TabFocus);
        tabs->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(focused(), QStringLiteral("tabs"));

        const QStringList generator{"LPhaseTrackBar",
                                    "LPhaseEdit",
                                    "LFreqTrackBar",
                                    "LFreqEdit",
                                    "RPhaseTrackBar",
                                    "RPhaseEdit",
                                    "RFreqTrackBar",
                                    "RFreqEdit",
                                    "LAmplitudeTrackBar",
                                    "LAmplitudeEdit",
                                    "RAmplitudeTrackBar",
                                    "RAmplitudeEdit",
                                    "VolumeCheckBox",
                                    "FrequencyCheckBox",
                                    "StartButton",
                                    "CaptureDataPointToTableButton",
                                    "tabs"};
        QStringList walked;
        for (int i = 0; i < generator.size(); ++i) {
            press(Qt::Key_Tab);
            walked << focused();
        }
        QCOMPARE(walked, generator);
        press(Qt::Key_Backtab);
        QCOMPARE(focused(), QStringLiteral("CaptureDataPointToTableButton"));

        // A value typed and entered, the slider moved by its keys, the lock and Start by
        // the space bar, a row captured.
        while (focused() != QLatin1String("LFreqEdit"))
            press(Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("440"));
        press(Qt::Key_Return);
        QCOMPARE(form()->value(LeftFreq), 440.0);
        press(Qt::Key_Tab); // RPhaseTrackBar
        press(Qt::Key_End);
        QCOMPARE(form()->value(RightPhase), 180.0);
        press(Qt::Key_Home);
        QCOMPARE(form()->value(RightPhase), 0.0);
        while (focused() != QLatin1String("VolumeCheckBox"))
            press(Qt::Key_Tab);
        press(Qt::Key_Space);
        QVERIFY(form()->findChild<QCheckBox*>(QStringLiteral("VolumeCheckBox"))->isChecked());
        press(Qt::Key_Tab);
        press(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("StartButton"));
        press(Qt::Key_Space);
        QVERIFY(form()->isPlaying());
        test::endTurn();
        QCOMPARE(m_window->sound.played.size(), std::size_t(1));
        press(Qt::Key_Tab);
        press(Qt::Key_Space);
        QCOMPARE(form()->nextTableRow(), 2);

        // On to the tabs, the next page, its controls, and the copy.
        press(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("tabs"));
        press(Qt::Key_Right);
        QCOMPARE(pages()->currentIndex(), 1);
        walked.clear();
        for (int i = 0; i < 4; ++i) {
            press(Qt::Key_Tab);
            walked << focused();
        }
        QCOMPARE(walked, (QStringList{"AudiogramStringGrid", "ClearTableButton",
                                      "CopyTableToClipboardButton", "tabs"}));
        press(Qt::Key_Backtab);
        QCOMPARE(focused(), QStringLiteral("CopyTableToClipboardButton"));
        press(Qt::Key_Space);
        // The captured row: the six fields as they showed (a field left by Tab shows its
        // value with two decimals).
        QStringList row{QStringLiteral("1")};
        for (int pair : {LeftFreq, LeftVolume, LeftPhase, RightFreq, RightVolume, RightPhase})
            row << form()->fieldText(pair);
        QCOMPARE(row.mid(1, 2), (QStringList{"440.00", "63.00"}));
        QCOMPARE(QGuiApplication::clipboard()->text(), row.join('\t') + QStringLiteral("\r\n"));

        // The About page: the text, and out of it again by Tab.
        press(Qt::Key_Tab);
        press(Qt::Key_Right);
        QCOMPARE(pages()->currentIndex(), 2);
        press(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("AboutMemo"));
        press(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("tabs"));

        // Ctrl+Tab from within a page goes to the next page, round to the first, and the
        // focus goes along into it.
        press(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("AboutMemo"));
        press(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(pages()->currentIndex(), 0);
        QVERIFY(pages()->currentWidget()->isAncestorOf(QApplication::focusWidget()));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
