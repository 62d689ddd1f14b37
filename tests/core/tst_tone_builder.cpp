// SPDX-License-Identifier: MIT
// The fast builder must give exactly the bytes of the plain one, whatever it copies or
// splits, across any sequence of builds.

#include <QTest>

#include "core/tone_builder.h"
#include "core/tone_image.h"

using namespace tonvara;

// Compares the images of ToneBuilder with those of buildToneImage, which serves as the reference.
// One test runs the same list of tones under each combination of the reuse and split options; the
// other checks that an image already handed out keeps its bytes while the builder goes on.
class TestToneBuilder : public QObject {
    Q_OBJECT

private slots:
    void sequenceOfBuilds_data()
    {
        QTest::addColumn<bool>("reuse");
        QTest::addColumn<bool>("split");
        QTest::newRow("reuse and split") << true << true;
        QTest::newRow("reuse only") << true << false;
        QTest::newRow("split only") << false << true;
        QTest::newRow("plain") << false << false;
    }

    void sequenceOfBuilds()
    {
        QFETCH(bool, reuse);
        QFETCH(bool, split);
        // The order matters: most steps change little from the one before, so that a builder which
        // reuses earlier work has something to reuse.
        const std::vector<std::pair<const char*, ToneParameters>> steps{
            {"first build", {1000, 1000, 0, 180, 63, 63}},
            {"same again", {1000, 1000, 0, 180, 63, 63}},
            {"left frequency", {1001, 1000, 0, 180, 63, 63}},
            {"right phase", {1001, 1000, 0, 90, 63, 63}},
            {"right volume", {1001, 1000, 0, 90, 63, 10}},
            {"both (a lock)", {500, 500, 0, 90, 20, 20}},
            {"twins", {500, 500, 45, 45, 20, 20}},
            {"twins, one volume beyond 127", {500, 500, 45, 45, 200, 127}},
            {"left off the twin", {501, 500, 45, 45, 127, 127}},
            {"minus zero phase", {501, 500, -0.0, 45, 127, 127}},
            {"zero phase", {501, 500, 0.0, 45, 127, 127}},
            {"volume limited equal", {501, 500, 0.0, 45, 300, 127}},
            {"fractional", {440.25, 19999.5, 179.99, 0.01, 1, 126}},
            {"silent", {440.25, 19999.5, 179.99, 0.01, 0, -5}},
            {"at the limit", {26460, 1, 0, 0, 127, 127}},
        };
        // One builder serves the whole list, since a new one for each step would have no earlier
        // build to copy from.
        ToneBuilder builder({reuse, split});
        std::shared_ptr<const ToneImage> previous;
        for (const auto& [name, p] : steps) {
            const auto image = builder.build(p);
            QVERIFY2(image->bytes == buildToneImage(p)->bytes, name);
            QVERIFY2(image != previous, name); // a fresh image every time
            // Holding the last image keeps its memory in use, so a new image cannot turn up at the
            // same address and look like the old one.
            previous = image;
        }
    }

    // Images handed out earlier never change when later ones are built.
    void earlierImagesStayUnchanged()
    {
        ToneBuilder builder;
        const auto first = builder.build({1000, 1000, 0, 180, 63, 63});
        // This is a copy of the bytes, not a reference, which would only compare the image with
        // itself.
        const auto copy = first->bytes;
        builder.build({2000, 1000, 0, 180, 63, 63});
        // Between them the two later builds change both channels, so an overwrite of either half
        // would show.
        builder.build({2000, 3000, 10, 180, 63, 63});
        QVERIFY(first->bytes == copy);
    }
};

QTEST_APPLESS_MAIN(TestToneBuilder)
#include "tst_tone_builder.moc"
