// SPDX-License-Identifier: MIT
// The table's clipboard text, built from cell texts alone.

#include <QTest>
#include <string>
#include <string_view>
#include <vector>

#include "core/table_text.h"

using namespace tonvara;
using namespace std::string_view_literals;

// Test data travels through QVariant, so the column types are declared to Qt's meta type system;
// the macro has to stand at global scope, hence the full name.
Q_DECLARE_METATYPE(std::vector<tonvara::TableRow>)
Q_DECLARE_METATYPE(std::string)

class TestTableText : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs the cells with the exact bytes expected. The expected texts are sv literals
    // because a std::string made from a plain char pointer would end at the first NUL and lose the
    // closing ones.
    void text_data()
    {
        QTest::addColumn<std::vector<TableRow>>("rows");
        QTest::addColumn<std::string>("expected");

        QTest::newRow("no rows: the three NULs alone")
            << std::vector<TableRow>{} << std::string("\0\0\0"sv);
        QTest::newRow("one row: seven fields, six TABs, CR LF, three NULs")
            << std::vector<TableRow>{{"1", "1000.00", "63.00", "0.00", "1000.00", "63.00",
                                      "180.00"}}
            << std::string("1\t1000.00\t63.00\t0.00\t1000.00\t63.00\t180.00\r\n\0\0\0"sv);
        // The NULs close the whole text and not each line: two rows give two CR LF pairs but one
        // run of three NULs.
        QTest::newRow("two rows, each line ended by CR LF")
            << std::vector<TableRow>{{"1", "a1", "a2", "a3", "a4", "a5", "a6"},
                                     {"2", "b1", "b2", "b3", "b4", "b5", "b6"}}
            << std::string("1\ta1\ta2\ta3\ta4\ta5\ta6\r\n"
                           "2\tb1\tb2\tb3\tb4\tb5\tb6\r\n\0\0\0"sv);
        QTest::newRow("empty cell in the middle gives two adjacent TABs")
            << std::vector<TableRow>{{"1", "440", "", "0", "440", "63", "0"}}
            << std::string("1\t440\t\t0\t440\t63\t0\r\n\0\0\0"sv);
        QTest::newRow("empty last cell gives TAB CR LF")
            << std::vector<TableRow>{{"1", "440", "63", "0", "440", "63", ""}}
            << std::string("1\t440\t63\t0\t440\t63\t\r\n\0\0\0"sv);
        // Empty cells keep their separators, so the line still has six TABs and splits into seven
        // fields.
        QTest::newRow("all six values empty")
            << std::vector<TableRow>{{"7", "", "", "", "", "", ""}}
            << std::string("7\t\t\t\t\t\t\r\n\0\0\0"sv);
        // The last cell ends in the two-byte UTF-8 form of the micro sign, which has to come out
        // as the same two bytes.
        QTest::newRow("blanks, decimals and odd texts copied character for character")
            << std::vector<TableRow>{{"10", " 440.50 ", "1e3", "12,5", "-0.000", "\"63\"",
                                      "18\xC2\xB5"}}
            << std::string("10\t 440.50 \t1e3\t12,5\t-0.000\t\"63\"\t18\xC2\xB5\r\n\0\0\0"sv);
        // The line then has seven TABs instead of six, so a reader splitting at TABs sees eight
        // fields.
        QTest::newRow("a TAB inside a cell is not escaped")
            << std::vector<TableRow>{{"1", "4\t4", "", "", "", "", ""}}
            << std::string("1\t4\t4\t\t\t\t\t\r\n\0\0\0"sv);
    }

    void text()
    {
        QFETCH(std::vector<TableRow>, rows);
        QFETCH(std::string, expected);
        const std::string text = BuildTableText(rows);
        // Compared as bytes, so an extra or missing NUL shows.
        QCOMPARE(QByteArray::fromStdString(text), QByteArray::fromStdString(expected));
    }
};

QTEST_APPLESS_MAIN(TestTableText)
#include "tst_table_text.moc"
