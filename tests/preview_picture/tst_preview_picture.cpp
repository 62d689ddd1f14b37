// SPDX-License-Identifier: MIT
// The preview's background picture: exactly the dots of the centre row, the centre
// column and their ticks are black. The expected dots are listed here run by run, as
// a person would count them off the picture, rather than by the formula that draws it.

#include <QTest>
#include <set>
#include <utility>

#include "core/preview_geometry.h"

using tonvara::BackgroundHeight;
using tonvara::backgroundIsBlack;
using tonvara::BackgroundWidth;

namespace {

using Pixel = std::pair<int, int>; // (x, y)

constexpr int CentreRow = 63;
constexpr int CentreColumn = 201;
constexpr int TickColumns[] = {25, 69, 113, 157, 201, 245, 289, 333, 377};
constexpr int TickRows[] = {2, 17, 32, 47, 79, 94, 109, 124};

// Row 63: x = 0, 3, ..., 24, then after each tick column c the run c + 1, c + 4, ...,
// c + 43, cut at the picture's right edge.
std::set<Pixel> centreRowDots()
{
    std::set<Pixel> dots;
    for (int x = 0; x <= 24; x += 3)
        dots.insert({x, CentreRow});
    for (int c : TickColumns)
        for (int x = c + 1; x <= c + 43 && x < BackgroundWidth; x += 3)
            dots.insert({x, CentreRow});
    return dots;
}

std::set<Pixel> tickColumnDots()
{
    std::set<Pixel> dots;
    for (int c : TickColumns)
        for (int y : {59, 62, 64, 67})
            dots.insert({c, y});
    return dots;
}

// Column 201: every third row counted away from row 63, which itself stays white.
std::set<Pixel> centreColumnDots()
{
    std::set<Pixel> dots;
    for (int k = 0; k <= 20; ++k)
        dots.insert({CentreColumn, CentreRow - (1 + 3 * k)});
    for (int k = 0; k <= 21; ++k)
        dots.insert({CentreColumn, CentreRow + (1 + 3 * k)});
    return dots;
}

std::set<Pixel> tickRowDots()
{
    std::set<Pixel> dots;
    for (int y : TickRows)
        for (int x : {CentreColumn - 3, CentreColumn + 3})
            dots.insert({x, y});
    return dots;
}

std::set<Pixel> allDots()
{
    std::set<Pixel> dots;
    for (const auto& part : {centreRowDots(), tickColumnDots(), centreColumnDots(), tickRowDots()})
        dots.insert(part.begin(), part.end());
    return dots;
}

int blackCount(const std::set<Pixel>& pixels)
{
    int count = 0;
    for (const auto& [x, y] : pixels)
        count += backgroundIsBlack(x, y) ? 1 : 0;
    return count;
}

} // namespace

class TestPreviewPicture : public QObject {
    Q_OBJECT

private slots:
    void size()
    {
        QCOMPARE(BackgroundWidth, 402);
        QCOMPARE(BackgroundHeight, 128);
    }

    void singlePixels_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("black");
        QTest::newRow("row 63 left edge") << 0 << 63 << true;
        QTest::newRow("row 63 between dots") << 1 << 63 << false;
        QTest::newRow("row 63 last dot before the first tick") << 24 << 63 << true;
        QTest::newRow("row 63 first tick column is white") << 25 << 63 << false;
        QTest::newRow("row 63 run restarts after the tick") << 26 << 63 << true;
        QTest::newRow("row 63 restart needs no multiple of 3 from the edge") << 27 << 63 << false;
        QTest::newRow("row 63 centre is white") << 201 << 63 << false;
        QTest::newRow("row 63 last dot") << 399 << 63 << true;
        QTest::newRow("row 63 right edge") << 401 << 63 << false;
        QTest::newRow("tick above the row") << 69 << 59 << true;
        QTest::newRow("tick next to the row above") << 69 << 62 << true;
        QTest::newRow("tick next to the row below") << 69 << 64 << true;
        QTest::newRow("tick below the row") << 69 << 67 << true;
        QTest::newRow("tick column beyond its marks") << 69 << 58 << false;
        QTest::newRow("column 201 topmost dot") << 201 << 2 << true;
        QTest::newRow("column 201 top row is white") << 201 << 0 << false;
        QTest::newRow("column 201 bottom row") << 201 << 127 << true;
        QTest::newRow("column 201 between dots") << 201 << 65 << false;
        QTest::newRow("tick row left of the column") << 198 << 47 << true;
        QTest::newRow("tick row right of the column") << 204 << 124 << true;
        QTest::newRow("no tick row at the centre") << 198 << 63 << false;
        QTest::newRow("tick rows only beside the column") << 195 << 47 << false;
        QTest::newRow("left of the picture") << -1 << 63 << false;
        QTest::newRow("right of the picture") << 402 << 63 << false;
        QTest::newRow("above the picture") << 201 << -1 << false;
        QTest::newRow("below the picture") << 201 << 128 << false;
    }

    void singlePixels()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(bool, black);
        QCOMPARE(backgroundIsBlack(x, y), black);
    }

    void rules_data()
    {
        QTest::addColumn<int>("rule");
        QTest::addColumn<int>("dots");
        QTest::newRow("centre row") << 0 << 137;
        QTest::newRow("tick columns") << 1 << 36;
        QTest::newRow("centre column") << 2 << 43;
        QTest::newRow("tick rows") << 3 << 16;
    }

    // Each rule's dots, counted off its own run, are all black.
    void rules()
    {
        QFETCH(int, rule);
        QFETCH(int, dots);
        const std::set<Pixel> parts[] = {centreRowDots(), tickColumnDots(), centreColumnDots(),
                                         tickRowDots()};
        const std::set<Pixel>& part = parts[rule];
        QCOMPARE(static_cast<int>(part.size()), dots);
        QCOMPARE(blackCount(part), dots);
    }

    void centreRowIsWhiteInEveryTickColumn()
    {
        for (int c : TickColumns)
            QVERIFY2(!backgroundIsBlack(c, CentreRow), qPrintable(QString::number(c)));
    }

    // Every pixel of the picture: black exactly where a rule puts a dot.
    void everyOtherPixelIsWhite()
    {
        const std::set<Pixel> expected = allDots();
        // The tick columns' marks at rows 62 and 64 (and 59, 67) of column 201 are also
        // dots of the centre column.
        QCOMPARE(static_cast<int>(expected.size()), 137 + 36 + 43 + 16 - 4);
        int black = 0;
        for (int y = 0; y < BackgroundHeight; ++y) {
            for (int x = 0; x < BackgroundWidth; ++x) {
                const bool isBlack = backgroundIsBlack(x, y);
                black += isBlack ? 1 : 0;
                if (isBlack != (expected.count({x, y}) == 1))
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3")
                                         .arg(x)
                                         .arg(y)
                                         .arg(isBlack ? "black" : "white")));
            }
        }
        QCOMPARE(black, 228);
    }
};

QTEST_APPLESS_MAIN(TestPreviewPicture)
#include "tst_preview_picture.moc"
