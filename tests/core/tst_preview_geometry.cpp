// Trace points of the waveform preview.

#include <QTest>

#include "core/preview_geometry.h"
#include "core/tone_image.h"

using namespace tonvara;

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

    void quarterRateTone()
    {
        const auto image = buildToneImage({11025, 1000, 45, 0, 100, 0});
        const auto left = tracePoints(image->data(), 405, TraceChannel::Left);
        const int pattern[] = {98, 98, 28, 28};
        for (std::size_t x = 0; x < left.size(); ++x)
            QCOMPARE(left[x].y, pattern[x % 4]);
        const auto right = tracePoints(image->data(), 405, TraceChannel::Right);
        QCOMPARE(right.front(), (TracePoint{0, 63}));
    }

    void pointsStayInsideTheBuffer()
    {
        QVERIFY(tracePoints({}, 405, TraceChannel::Left).empty());
        const std::vector<std::uint8_t> threeFrames{254, 0, 127, 128, 1, 2};
        const auto right = tracePoints(threeFrames, 405, TraceChannel::Right);
        QCOMPARE(right.size(), std::size_t(3));
        QCOMPARE(right[0], (TracePoint{0, 0}));
        QCOMPARE(right[1], (TracePoint{1, 64}));
        QCOMPARE(right[2], (TracePoint{2, 1}));
        QCOMPARE(tracePoints(threeFrames, 0, TraceChannel::Left).size(), std::size_t(0));
        QCOMPARE(tracePoints(threeFrames, -5, TraceChannel::Left).size(), std::size_t(0));
    }
};

QTEST_APPLESS_MAIN(TestPreviewGeometry)
#include "tst_preview_geometry.moc"
