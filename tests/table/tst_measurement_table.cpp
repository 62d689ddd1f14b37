// SPDX-License-Identifier: MIT
// The measurement table through the real window: captures from the value fields into
// the grid, clear, and copy to the clipboard (the in-process clipboard of the
// offscreen platform; the X clipboard has its own test).

#include <QClipboard>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>

#include "support/form_access.h"
#include "support/test_support.h"
#include "widgets/float_spin_edit.h"
#include "widgets/string_grid.h"

using namespace tonvara;
using tonvara::test::showInField;
using tonvara::test::Window;

namespace {

const QStringList HeaderTexts{"L Frequency", "L Volume", "L Phase",
                              "R Frequency", "R Volume", "R Phase"};

// The field each of columns 1 to 6 takes its text from.
constexpr std::array<int, 6> ColumnPairs{LeftFreq,  LeftVolume,  LeftPhase,
                                         RightFreq, RightVolume, RightPhase};

StringGrid* gridOf(TMainForm& form)
{
    return form.findChild<StringGrid*>("AudiogramStringGrid");
}

QPushButton* button(TMainForm& form, const char* name)
{
    return form.findChild<QPushButton*>(name);
}

// Clicks a button on its own page, as the user would.
void clickOnPage(TMainForm& form, const char* page, const char* name)
{
    form.findChild<QTabWidget*>("FreqGenPageControl")
        ->setCurrentWidget(form.findChild<QWidget*>(page));
    QTest::mouseClick(button(form, name), Qt::LeftButton);
}

void capture(TMainForm& form)
{
    clickOnPage(form, "FreqGenTabSheet", "CaptureDataPointToTableButton");
}
void clearTable(TMainForm& form)
{
    clickOnPage(form, "DataTableTabSheet", "ClearTableButton");
}
void copyTable(TMainForm& form)
{
    clickOnPage(form, "DataTableTabSheet", "CopyTableToClipboardButton");
}

// Shows "<column>.<capture>" in each field before each capture: every cell says where
// its text came from.
void captureNumbered(TMainForm& form, int count)
{
    for (int k = 1; k <= count; ++k) {
        for (int c = 1; c <= 6; ++c)
            showInField(form, ColumnPairs[static_cast<std::size_t>(c - 1)],
                        QStringLiteral("%1.%2").arg(c).arg(k));
        capture(form);
    }
}

QStringList rowOf(StringGrid& grid, int row)
{
    QStringList cells;
    for (int c = 0; c < 7; ++c)
        cells << grid.cell(c, row);
    return cells;
}

const QStringList EmptyRow(7);

// What the fixed column shows for a row: the text of the grid's row header, where a
// row without one would show a number of the header view's own.
QString shownInFixedColumn(StringGrid& grid, int row)
{
    return grid.model()->headerData(row - 1, Qt::Vertical).toString();
}

void verifyHeader(StringGrid& grid)
{
    QCOMPARE(grid.cell(0, 0), QString());
    for (int c = 1; c <= 6; ++c)
        QCOMPARE(grid.cell(c, 0), HeaderTexts[c - 1]);
}

} // namespace

class TestMeasurementTable : public QObject {
    Q_OBJECT

private slots:
    void emptyAfterCreation()
    {
        Window w;
        StringGrid& grid = *gridOf(*w.form);
        QCOMPARE(w.form->nextTableRow(), 1);
        QCOMPARE(grid.gridRowCount(), 8);
        QCOMPARE(grid.gridColumnCount(), 7);
        verifyHeader(grid);
        for (int r = 1; r < 8; ++r) {
            QCOMPARE(rowOf(grid, r), EmptyRow);
            QCOMPARE(shownInFixedColumn(grid, r), QString());
        }
    }

    // The row-number column is as wide as the widest number a row can have from the
    // start: it does not jump as rows are captured.
    void rowNumberColumnKeepsItsWidth()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        StringGrid& grid = *gridOf(*w.form);
        QHeaderView* numbers = grid.verticalHeader();
        QTRY_VERIFY(numbers->width() > 0);
        const int empty = numbers->width();
        QVERIFY(empty >= numbers->fontMetrics().horizontalAdvance("2147483647"));
        captureNumbered(*w.form, 12);
        QCoreApplication::processEvents();
        QCOMPARE(numbers->width(), empty);
        clearTable(*w.form);
        QCoreApplication::processEvents();
        QCOMPARE(numbers->width(), empty);
    }

    void capturesFillNumberedRows_data()
    {
        QTest::addColumn<int>("captures");
        QTest::addColumn<int>("rowCount");
        QTest::newRow("one capture keeps 8 rows") << 1 << 8;
        QTest::newRow("six captures keep 8 rows") << 6 << 8;
        QTest::newRow("the seventh fills row 7 and adds row 8") << 7 << 9;
        QTest::newRow("the eighth fills row 8 and adds row 9") << 8 << 10;
        QTest::newRow("twenty captures") << 20 << 22;
    }

    void capturesFillNumberedRows()
    {
        QFETCH(int, captures);
        QFETCH(int, rowCount);
        Window w;
        QVERIFY(w.showWithDefaults());
        StringGrid& grid = *gridOf(*w.form);

        captureNumbered(*w.form, captures);

        QCOMPARE(w.form->nextTableRow(), captures + 1);
        QCOMPARE(grid.gridRowCount(), rowCount);
        verifyHeader(grid);
        for (int k = 1; k <= captures; ++k) {
            QStringList expected{QString::number(k)};
            for (int c = 1; c <= 6; ++c)
                expected << QStringLiteral("%1.%2").arg(c).arg(k);
            QCOMPARE(rowOf(grid, k), expected);
            QCOMPARE(shownInFixedColumn(grid, k), QString::number(k));
        }
        for (int r = captures + 1; r < rowCount; ++r) {
            QCOMPARE(rowOf(grid, r), EmptyRow);
            QCOMPARE(shownInFixedColumn(grid, r), QString());
        }
        // Capturing reads the fields and nothing else: no tone is built or played.
        QCOMPARE(w.sound.played.size(), std::size_t{0});
        QVERIFY(w.reporter.errors.isEmpty());
    }

    void captureTakesTheDefaultsAsShown()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        capture(*w.form);
        QCOMPARE(rowOf(*gridOf(*w.form), 1),
                 (QStringList{"1", "1000", "63", "0", "1000", "63", "180"}));
    }

    void captureTakesTheTextBeingTyped()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        FloatSpinEditEx* field = test::fieldOf(*w.form, LeftFreq);
        // The focus stays on the button, so nothing ends the editing: the field is in
        // the typing state, showing what was typed, when the capture reads it.
        button(*w.form, "CaptureDataPointToTableButton")->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "1234.5");
        QCOMPARE(field->text(), QString("1234.5"));
        QCOMPARE(test::access(*w.form).state().TypingFlag[LeftFreq], 1);
        QCOMPARE(w.form->value(LeftFreq), 1000.0);

        capture(*w.form);

        QCOMPARE(gridOf(*w.form)->cell(1, 1), QString("1234.5"));
        QCOMPARE(field->text(), QString("1234.5"));
        QCOMPARE(w.form->value(LeftFreq), 1000.0);
    }

    void captureTakesWhatTheFieldShowsAfterTheClickEndsEditing()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        FloatSpinEditEx* field = test::fieldOf(*w.form, RightPhase);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "90");
        QCOMPARE(field->text(), QString("90"));

        // Clicking the button takes the focus from the field, which ends its editing
        // first; the capture reads the field as it shows then.
        capture(*w.form);
        QCOMPARE(field->text(), QString("90.00"));
        QCOMPARE(gridOf(*w.form)->cell(6, 1), QString("90.00"));
    }

    void emptyFieldGivesEmptyCell()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        showInField(*w.form, LeftVolume, QString());
        showInField(*w.form, RightPhase, QString());
        capture(*w.form);
        QCOMPARE(rowOf(*gridOf(*w.form), 1), (QStringList{"1", "1000", "", "0", "1000", "63", ""}));
        copyTable(*w.form);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("1\t1000\t\t0\t1000\t63\t\r\n"));
    }

    void clearAfterTenCaptures()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        StringGrid& grid = *gridOf(*w.form);
        captureNumbered(*w.form, 10);
        QCOMPARE(grid.gridRowCount(), 12);

        clearTable(*w.form);

        QCOMPARE(grid.gridRowCount(), 8);
        QCOMPARE(w.form->nextTableRow(), 1);
        verifyHeader(grid);
        for (int r = 1; r < 8; ++r) {
            QCOMPARE(rowOf(grid, r), EmptyRow);
            QCOMPARE(shownInFixedColumn(grid, r), QString());
        }
        // Rows that come back later are empty too, not the old rows 8 to 10.
        grid.setGridRowCount(12);
        for (int r = 8; r < 12; ++r) {
            QCOMPARE(rowOf(grid, r), EmptyRow);
            QCOMPARE(shownInFixedColumn(grid, r), QString());
        }
        grid.setGridRowCount(8);

        // Numbering starts again at 1.
        captureNumbered(*w.form, 1);
        QCOMPARE(rowOf(grid, 1), (QStringList{"1", "1.1", "2.1", "3.1", "4.1", "5.1", "6.1"}));
        QCOMPARE(rowOf(grid, 2), EmptyRow);
        QCOMPARE(grid.gridRowCount(), 8);
    }

    void clearOfAnEmptyTable()
    {
        Window w;
        QVERIFY(w.show());
        clearTable(*w.form);
        QCOMPARE(gridOf(*w.form)->gridRowCount(), 8);
        QCOMPARE(w.form->nextTableRow(), 1);
        verifyHeader(*gridOf(*w.form));
    }

    void copyGivesTheCapturedRowsOnly()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        captureNumbered(*w.form, 2);
        const int rowCount = gridOf(*w.form)->gridRowCount();

        copyTable(*w.form);
        const QString first = QGuiApplication::clipboard()->text();
        copyTable(*w.form);
        const QString second = QGuiApplication::clipboard()->text();

        QCOMPARE(first, QString("1\t1.1\t2.1\t3.1\t4.1\t5.1\t6.1\r\n"
                                "2\t1.2\t2.2\t3.2\t4.2\t5.2\t6.2\r\n"));
        QCOMPARE(second, first);
        // The copy changes neither the grid nor the next row.
        QCOMPARE(w.form->nextTableRow(), 3);
        QCOMPARE(gridOf(*w.form)->gridRowCount(), rowCount);
    }

    void copyReadsTheGridBack()
    {
        Window w;
        QVERIFY(w.showWithDefaults());
        captureNumbered(*w.form, 1);
        // The grid is the only store: a cell changed there is what the copy gives.
        gridOf(*w.form)->setCell(3, 1, "changed");
        copyTable(*w.form);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QString("1\t1.1\t2.1\tchanged\t4.1\t5.1\t6.1\r\n"));
    }

    // A cell outside the grid is not stored (nor leaked: a sanitizer build checks that).
    void cellsOutsideTheGridAreIgnored()
    {
        Window w;
        StringGrid& grid = *gridOf(*w.form);
        grid.setCell(0, 8, "8");
        grid.setCell(3, 8, "x");
        grid.setCell(7, 1, "x");
        grid.setCell(-1, 1, "x");
        grid.setCell(1, -1, "x");
        grid.setCell(0, 0, "corner");
        QCOMPARE(grid.gridRowCount(), 8);
        QCOMPARE(grid.gridColumnCount(), 7);
        QCOMPARE(grid.cell(0, 0), QString());
        grid.setGridRowCount(9);
        QCOMPARE(rowOf(grid, 8), EmptyRow);
        QCOMPARE(shownInFixedColumn(grid, 8), QString());
        for (int r = 1; r < 8; ++r)
            QCOMPARE(rowOf(grid, r), EmptyRow);
        verifyHeader(grid);
    }

    void copyOfAnEmptyTableReplacesTheClipboard_data()
    {
        QTest::addColumn<int>("captures");
        QTest::addColumn<bool>("clearFirst");
        QTest::newRow("right after start") << 0 << false;
        QTest::newRow("after captures and a clear") << 3 << true;
    }

    void copyOfAnEmptyTableReplacesTheClipboard()
    {
        QFETCH(int, captures);
        QFETCH(bool, clearFirst);
        Window w;
        QVERIFY(w.showWithDefaults());
        captureNumbered(*w.form, captures);
        if (clearFirst)
            clearTable(*w.form);
        QGuiApplication::clipboard()->setText("previous content");

        copyTable(*w.form);

        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }
};

QTEST_MAIN(TestMeasurementTable)
#include "tst_measurement_table.moc"
