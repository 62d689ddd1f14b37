// SPDX-License-Identifier: MIT
// The waveform preview as drawn on the image control's surface.

#include "core/preview_geometry.h"
#include "support/form_access.h"
#include "support/test_support.h"
#include "widgets/float_spin_edit.h"
#include "widgets/image_control.h"

using namespace tonvara;

namespace {

// Colours without their alpha byte.
const QRgb Blue = 0x0000FF;
const QRgb Red = 0xFF0000;
const QRgb Black = 0x000000;
const QRgb White = 0xFFFFFF;

struct Preview : test::Window {
    Preview()
    {
        if (!showWithDefaults())
            qFatal("window did not become active");
    }

    const QImage& surface() const { return form->findChild<ImageControl*>("FImage")->surface(); }

    QRgb pixel(int x, int y) const { return surface().pixel(x, y) & 0xFFFFFF; }

    // Sets all six fields at once (handlers detached) and rebuilds.
    void tone(const QStringList& texts)
    {
        for (int pair = 0; pair < PairCount; ++pair)
            test::showInField(*form, pair, texts[pair]);
        test::access(*form).RefreshTone();
    }

    // True when the picture's area shows only the background.
    bool onlyBackground() const
    {
        for (int y = 0; y < BackgroundHeight; ++y)
            for (int x = 0; x < BackgroundWidth; ++x)
                if (pixel(x, y) != (backgroundIsBlack(x, y) ? Black : White))
                    return false;
        return true;
    }
};

} // namespace

class TestPreview : public QObject {
    Q_OBJECT

private slots:
    void surfaceAndColumns()
    {
        Preview p;
        QCOMPARE(p.surface().size(), QSize(404, 131));
        QCOMPARE(test::access(*p.form).state().PreviewColumns, 405);
    }

    void onlyTheBackgroundBeforeTheFirstTone()
    {
        test::RecordingSoundService sound;
        TMainForm form(sound);
        auto* image = form.findChild<ImageControl*>("FImage");
        const QImage before = image->surface().copy();
        test::access(form).DrawWaveform();
        QCOMPARE(image->surface(), before);
        for (int y = 0; y < BackgroundHeight; ++y)
            for (int x = 0; x < BackgroundWidth; ++x)
                QCOMPARE(image->surface().pixel(x, y) & 0xFFFFFF,
                         backgroundIsBlack(x, y) ? Black : White);
    }

    // Phases 0 and 180: order left, right; the right (red) trace lies on top.
    void silentTracesAreRedOverBlue()
    {
        Preview p;
        p.tone({"0", "180", "1000", "1000", "0", "0"});
        for (int x = 0; x < 404; ++x)
            QCOMPARE(p.pixel(x, 63), Red);
        for (int y : {62, 64})
            for (int x = 0; x < 404; ++x)
                QVERIFY(p.pixel(x, y) != Blue && p.pixel(x, y) != Red);
    }

    void quarterRateTone()
    {
        Preview p;
        p.tone({"45", "0", "11025", "1000", "100", "0"});
        for (int x = 0; x + 3 < 404; x += 4) {
            QCOMPARE(p.pixel(x, 98), Blue);
            QCOMPARE(p.pixel(x + 3, 28), Blue);
            QCOMPARE(p.pixel(x, 63), Red);
        }
        // Background away from the traces: the corner, a dot of the centre column.
        QCOMPARE(p.pixel(0, 0), White);
        QCOMPARE(p.pixel(201, 2), Black);
        QCOMPARE(p.pixel(200, 120), White);
    }

    // The picture covers 402 x 128 pixels; the two right-most columns keep what the
    // traces drew there from one redraw to the next.
    void rightMostColumnsKeepTracePixels()
    {
        Preview p;
        p.tone({"0", "0", "11025", "11025", "100", "100"});
        QList<int> traceRows;
        for (int y = 0; y < 131; ++y)
            if (p.pixel(402, y) == Red)
                traceRows << y;
        QVERIFY(!traceRows.isEmpty());
        p.tone({"0", "180", "1000", "1000", "0", "0"});
        for (int y : traceRows)
            QCOMPARE(p.pixel(402, y), Red);
        QVERIFY(p.pixel(10, 98) != Blue && p.pixel(10, 98) != Red);
    }

    void everyTracePointIsPainted_data()
    {
        // Fields in pair order: phases, frequencies, volumes; left then right.
        QTest::addColumn<QStringList>("texts");
        // The other trace is the flat line y = 63: every point off that row shows its
        // own colour (else the red on top is allowed).
        QTest::addColumn<bool>("rightFlat");
        QTest::newRow("start-up defaults")
            << QStringList{"0", "180", "1000", "1000", "63", "63"} << false;
        QTest::newRow("left alone, steep")
            << QStringList{"30", "0", "1234.5", "1000", "127", "0"} << true;
        QTest::newRow("right alone, steep")
            << QStringList{"0", "90", "1000", "17000", "0", "120"} << false;
        QTest::newRow("both near the top of the range")
            << QStringList{"0", "45", "15000", "19999", "100", "126"} << false;
        QTest::newRow("left slow and loud")
            << QStringList{"0", "0", "50", "1000", "127", "0"} << true;
    }

    // The point (x, sample >> 1) of each channel for every x on the surface is painted in
    // that channel's colour; the red trace lies on top.
    void everyTracePointIsPainted()
    {
        QFETCH(QStringList, texts);
        QFETCH(bool, rightFlat);
        Preview p;
        p.tone(texts);
        QVERIFY(p.reporter.messages.isEmpty() && p.reporter.errors.isEmpty());
        const auto& samples = test::access(*p.form).state().SampleBuffer;
        const auto left = tracePoints(samples, 405, TraceChannel::Left);
        const auto right = tracePoints(samples, 405, TraceChannel::Right);
        QCOMPARE(int(left.size()), 405);
        QStringList unpainted;
        for (int x = 0; x < p.surface().width(); ++x) {
            const TracePoint r = right[std::size_t(x)];
            const TracePoint l = left[std::size_t(x)];
            if (p.pixel(r.x, r.y) != Red)
                unpainted << QStringLiteral("red (%1, %2)").arg(r.x).arg(r.y);
            const QRgb shown = p.pixel(l.x, l.y);
            const bool blueExpected = rightFlat && l.y != 63;
            if (shown != Blue && (blueExpected || shown != Red))
                unpainted << QStringLiteral("blue (%1, %2)").arg(l.x).arg(l.y);
        }
        QVERIFY2(unpainted.isEmpty(), qPrintable(unpainted.join(", ")));
    }

    // A refused build redraws from the unchanged samples.
    void refusedBuildRedrawsTheLastTone()
    {
        Preview p;
        p.tone({"0", "0", "11025", "500", "100", "30"});
        const QImage before = p.surface().copy();
        p.tone({"0", "0", "30000", "500", "0", "0"});
        QCOMPARE(p.reporter.messages.size(), 1);
        QCOMPARE(p.surface(), before);
    }
};

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
