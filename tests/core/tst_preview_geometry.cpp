// SPDX-License-Identifier: MIT
// Trace points of the waveform preview and the pixels that draw them.

#include <QPoint>
#include <QTest>
#include <algorithm>
#include <cstdlib>

#include "core/preview_geometry.h"
#include "core/tone_image.h"

using namespace tonvara;

// Checks the path from a stereo tone image to the pixels of its preview, stage by stage.
// tracePoints turns the samples of one channel into one point per column, appendLinePixels turns a
// pair of points into pixels, and tracePixels chains such lines into a whole trace. The tests
// share no state, and each compares against rows or counts worked out by hand or rules that hold
// for any line.
class TestPreviewGeometry : public QObject {
    Q_OBJECT

private slots:
    void silentTracesLieOnTheCentreRow()
    {
        const auto image = buildToneImage({1000, 1000, 0, 180, 0, 0});
        for (auto channel : {TraceChannel::Left, TraceChannel::Right}) {
            const auto points = tracePoints(image->data(), 405, channel);
            QCOMPARE(points.size(), std::size_t(405));
            for (std::size_t x = 0; x < points.size(); ++x)
                QCOMPARE(points[x], (TracePoint{int(x), 63}));
        }
    }

    // At 44100 frames a second 11025 Hz repeats every four frames. From 45 degrees at volume 100
    // the samples swing about 71 either side of the middle, near 198 and 56, and half of that
    // gives the rows 98 and 28.
    void quarterRateTone()
    {
        const auto image = buildToneImage({11025, 1000, 45, 0, 100, 0});
        const auto left = tracePoints(image->data(), 405, TraceChannel::Left);
        const int pattern[] = {98, 98, 28, 28};
        for (std::size_t x = 0; x < left.size(); ++x)
            QCOMPARE(left[x].y, pattern[x % 4]);
        // The right channel has volume 0, so a mix-up of the two channels would show here as row
        // 98.
        const auto right = tracePoints(image->data(), 405, TraceChannel::Right);
        QCOMPARE(right.front(), (TracePoint{0, 63}));
    }

    void pointsStayInsideTheBuffer()
    {
        QVERIFY(tracePoints({}, 405, TraceChannel::Left).empty());
        // Samples alternate left and right, so the right channel is 0, 128, 2, and halved these
        // are the rows 0, 64, 1. Three frames give three points although 405 columns are asked
        // for.
        const std::vector<std::uint8_t> threeFrames{254, 0, 127, 128, 1, 2};
        const auto right = tracePoints(threeFrames, 405, TraceChannel::Right);
        QCOMPARE(right.size(), std::size_t(3));
        QCOMPARE(right[0], (TracePoint{0, 0}));
        QCOMPARE(right[1], (TracePoint{1, 64}));
        QCOMPARE(right[2], (TracePoint{2, 1}));
        // A width of zero or less must give no points; a negative one turned into an unsigned size
        // would become huge.
        QCOMPARE(tracePoints(threeFrames, 0, TraceChannel::Left).size(), std::size_t(0));
        QCOMPARE(tracePoints(threeFrames, -5, TraceChannel::Left).size(), std::size_t(0));
    }

    void linePixels_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::newRow("no length") << QPoint(3, 5) << QPoint(3, 5);
        QTest::newRow("next column, same row") << QPoint(0, 63) << QPoint(1, 63);
        QTest::newRow("diagonal") << QPoint(0, 10) << QPoint(1, 11);
        QTest::newRow("steep down") << QPoint(0, 0) << QPoint(1, 3);
        QTest::newRow("steep up") << QPoint(5, 40) << QPoint(6, 36);
        QTest::newRow("full swing down") << QPoint(9, 0) << QPoint(10, 127);
        QTest::newRow("full swing up") << QPoint(9, 127) << QPoint(10, 0);
        QTest::newRow("shallow, several columns") << QPoint(0, 0) << QPoint(7, 3);
        QTest::newRow("leftwards") << QPoint(7, 3) << QPoint(0, 0);
        QTest::newRow("straight down") << QPoint(4, 10) << QPoint(4, 14);
    }

    // The first pixel is the start, the end is left out, each step moves one pixel along
    // the longer axis and at most one along the other, and the end follows the last
    // pixel as the next step would.
    void linePixels()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        std::vector<TracePoint> pixels;
        appendLinePixels({from.x(), from.y()}, {to.x(), to.y()}, pixels);
        const int dx = std::abs(to.x() - from.x());
        const int dy = std::abs(to.y() - from.y());
        // Leaving out the end makes the count the longer axis: (0,0) to (7,3) gives 7 pixels, and
        // 0 to 127 within one column's step gives 127.
        QCOMPARE(int(pixels.size()), std::max(dx, dy));
        // A line without length has no pixels, and front() on an empty vector is undefined.
        if (pixels.empty())
            return;
        QCOMPARE(pixels.front(), (TracePoint{from.x(), from.y()}));
        // With the end appended, the loop also checks the gap between the last pixel and the point
        // where the next line starts.
        pixels.push_back({to.x(), to.y()});
        for (std::size_t i = 1; i < pixels.size(); ++i) {
            const int stepX = std::abs(pixels[i].x - pixels[i - 1].x);
            const int stepY = std::abs(pixels[i].y - pixels[i - 1].y);
            QCOMPARE(dx >= dy ? stepX : stepY, 1);
            QVERIFY(stepX <= 1 && stepY <= 1);
        }
    }

    // Drawn as a chain of lines, a trace paints every point but the last, exactly once.
    void traceOfLinesPaintsEachPointOnce()
    {
        const std::vector<TracePoint> points{{0, 63},  {1, 63},  {2, 0}, {3, 127},
                                             {4, 126}, {5, 126}, {6, 60}};
        const std::vector<TracePoint> pixels = tracePixels(points);
        // An inner point is left out by the line that ends there and painted by the one that
        // starts there, hence once. No line starts at the last point, hence 0.
        for (std::size_t i = 0; i < points.size(); ++i)
            QCOMPARE(std::count(pixels.begin(), pixels.end(), points[i]),
                     std::ptrdiff_t(i + 1 < points.size() ? 1 : 0));
        // One term for each line, its longer axis: row 63 to 0 gives 63, 0 to 127 gives 127, 126
        // to 60 gives 66.
        QCOMPARE(int(pixels.size()), 1 + 63 + 127 + 1 + 1 + 66);
        QVERIFY(tracePixels(std::vector<TracePoint>{{0, 63}}).empty());
    }
};

QTEST_APPLESS_MAIN(TestPreviewGeometry)
#include "tst_preview_geometry.moc"
