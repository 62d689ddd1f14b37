// SPDX-License-Identifier: MIT
// The one-second WAVE image: header bytes, samples, refusal and the volume limit.

#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/tone_image.h"
#include "core/wave_reader.h"

using namespace tonvara;

// Lets ToneParameters be a column type for addColumn and QFETCH. The macro specializes a Qt
// template, so it has to stand outside any namespace, which is why the type is written with its
// full name.
Q_DECLARE_METATYPE(tonvara::ToneParameters)

namespace {

// The text has to keep the form headerIsAlwaysTheSame produces, upper-case pairs separated by
// single spaces, because the comparison is made on text and not on parsed bytes.
const char* const HeaderHex = "52 49 46 46 AE 58 01 00 57 41 56 45 66 6D 74 20 12 00 00 00 01 00 "
                              "02 00 44 AC 00 00 88 58 01 00 02 00 08 00 00 00 64 61 74 61 88 58 "
                              "01 00";

// Copies one channel out of the interleaved samples: 0 is left, 1 is right. Because the result is
// a copy, callers can pass a temporary image. The values are widened to int so that differences
// can go negative.
std::vector<int> channelSamples(const ToneImage& image, int channel)
{
    std::vector<int> samples;
    const auto data = image.data();
    for (std::size_t k = static_cast<std::size_t>(channel); k < data.size(); k += 2)
        samples.push_back(data[k]);
    return samples;
}

// Sample k of one channel written out directly: the plain double loop with std::sin.
std::uint8_t plainSample(double freq, double phase, std::int32_t amp, std::int64_t k)
{
    // The order of operations is part of the expected result. Regrouping k, twoPi, freq and the
    // division can change the last bit of the angle, and the truncation below can turn that into a
    // different byte. everyAngleFinite repeats the same expression, so the two must change
    // together.
    const double pi = 3.141592653589793;
    const double twoPi = 6.283185307179586;
    const double angle = (double(k) * (twoPi * freq)) / double(SampleRate) + (phase * pi) / 180.0;
    // The cast truncates toward zero, on both sides of the zero line. With amplitude 100 at 45
    // degrees, 70.71 becomes 70 and the byte is 197; at 225 degrees, -70.71 becomes -70 and the
    // byte is 57. The angle must be finite, since the sine of infinity is NaN and converting that
    // to int is undefined.
    const int value = static_cast<int>(std::sin(angle) * double(std::clamp(amp, 0, 127)));
    // The clamp keeps value within -127 to 127, so the byte lies between 0 and 254 and the
    // addition cannot wrap.
    return static_cast<std::uint8_t>(value + 127);
}

// Builds the whole second in the image's layout, left sample before right in each frame, so it can
// be compared byte for byte with the image's data. Both channels need finite angles.
std::vector<std::uint8_t> referenceSamples(const ToneParameters& p)
{
    std::vector<std::uint8_t> out;
    for (int k = 0; k < int(SampleRate); ++k) {
        out.push_back(plainSample(p.LFreq, p.LPhase, p.LAmp, k));
        out.push_back(plainSample(p.RFreq, p.RPhase, p.RAmp, k));
    }
    return out;
}

// Whether every angle of the second, computed as the plain loop computes it, is finite.
bool everyAngleFinite(double freq, double phase)
{
    const double pi = 3.141592653589793;
    const double twoPi = 6.283185307179586;
    // Every frame is tried because k * omega grows with k and may overflow only late in the
    // second. An infinite omega is already caught at frame 0, where zero times infinity is NaN.
    for (std::int64_t k = 0; k < std::int64_t(SampleRate); ++k)
        if (!std::isfinite((double(k) * (twoPi * freq)) / double(SampleRate) +
                           (phase * pi) / 180.0))
            return false;
    return true;
}

// The smallest magnitude, in the direction of `sign`, at which some angle stops being
// finite for frequencies of that sign and the given phase (found by bisection on the
// plain loop), with `finite` the largest that still works.
double firstUnbuildable(double sign, double phase, double finite, double notFinite)
{
    // The bounds close in until they are neighbouring doubles. On entry the angles must all be
    // finite at the first bound and not at the second; each step moves whichever bound keeps that
    // true.
    while (std::nextafter(finite, notFinite) != notFinite) {
        // Halving before adding keeps the sum in range even when both bounds are near the top of
        // the double range.
        const double middle = finite / 2 + notFinite / 2;
        (everyAngleFinite(sign * middle, phase) ? finite : notFinite) = middle;
    }
    return notFinite;
}

} // namespace

// Checks the tone builder, the header writer and the refusal and decision functions, mostly
// against the plain loop above. Qt Test calls each private slot as a test and first runs the slot
// of the same name ending in _data, if there is one, to fill its rows. QFETCH finds a column by
// name and type, so both must match addColumn. The tests share no state and can run in any order.
class TestToneImage : public QObject {
    Q_OBJECT

private slots:
    // Shared rows for the tests whose own _data slots forward here. The values are left and right
    // frequency, left and right phase in degrees, then left and right amplitude. Qt Test does not
    // run this slot as a test, because its name ends in _data.
    void parameters_data()
    {
        QTest::addColumn<ToneParameters>("p");
        QTest::newRow("start-up defaults") << ToneParameters{1000, 1000, 0, 180, 63, 63};
        QTest::newRow("silence") << ToneParameters{1000, 1000, 0, 0, 0, 0};
        // 11025 is a quarter of 44100, so the left tone has exactly four frames per period.
        QTest::newRow("quarter-rate tone") << ToneParameters{11025, 440, 45, 90, 100, 127};
        QTest::newRow("fractional frequencies") << ToneParameters{440.5, 1.25, 12.5, 179.9, 127, 1};
        QTest::newRow("at the limit") << ToneParameters{26460, 20000, 0, 180, 127, 127};
        // A frequency of 0 leaves the angle at the phase for the whole second, so that channel is
        // constant.
        QTest::newRow("negative and zero frequency") << ToneParameters{-300, 0, 30, 0, 50, 127};
        QTest::newRow("lowest frequency") << ToneParameters{1, 1, 0, 0, 127, 127};
    }

    void headerIsAlwaysTheSame()
    {
        QFETCH(ToneParameters, p);
        const auto image = buildToneImage(p);
        // A header of 46 bytes, then 44100 frames of two one-byte samples. A failed QCOMPARE
        // returns from the test, so the 46 bytes read next are known to exist.
        QCOMPARE(image->bytes.size(), std::size_t(46 + 88200));
        const QByteArray header(reinterpret_cast<const char*>(image->bytes.data()), 46);
        QCOMPARE(header.toHex(' ').toUpper(), QByteArray(HeaderHex));
    }
    void headerIsAlwaysTheSame_data() { parameters_data(); }

    // A header for more or less sound than one image (a loop written out several times)
    // differs from the image's in its two sizes only, and the program's reader finds
    // exactly that much sound behind it.
    void headerForOtherSizes_data()
    {
        QTest::addColumn<quint32>("dataSize");
        QTest::newRow("one frame") << quint32{2};
        QTest::newRow("the image's own") << quint32{DataSize};
        QTest::newRow("a loop written out eleven times") << quint32{11 * DataSize};
        // Four different bytes, so a size field with swapped or dropped bytes cannot pass.
        QTest::newRow("sizes using all four bytes") << quint32{0x1234'5678};
    }
    void headerForOtherSizes()
    {
        QFETCH(quint32, dataSize);
        const auto header = waveHeader(dataSize);
        // Reads a little-endian 32-bit value. Each byte is widened to quint32 before the shift, so
        // a top byte of 0x80 or more does not reach the sign bit of an int.
        const auto u32At = [&](std::size_t at) {
            return quint32(header[at]) | quint32(header[at + 1]) << 8 |
                   quint32(header[at + 2]) << 16 | quint32(header[at + 3]) << 24;
        };
        // The first size counts what follows it: the 46 header bytes less the 8 up to the end of
        // this field, plus the sound. For one frame of 2 bytes that is 40.
        QCOMPARE(u32At(4), dataSize + 38);
        QCOMPARE(u32At(42), dataSize);
        const auto image = waveHeader();
        for (std::size_t i = 0; i < 42; ++i) {
            if (i < 4 || i >= 8) // all but the sizes, at 4 and at 42
                QCOMPARE(header[i], image[i]);
        }
        // The limit is 8,820,000 bytes. Eleven images, 970,200 bytes, go on to the reader, while
        // the 0x12345678 row stops here with only its header checked.
        if (dataSize > 100 * DataSize)
            return; // too much to write out here
        std::vector<std::uint8_t> file(header.begin(), header.end());
        file.resize(file.size() + dataSize, SilenceSample);
        const auto samples = playableSamples(file);
        QVERIFY(samples);
        QCOMPARE(samples->size(), std::size_t{dataSize});
        // The reader must return a view into the buffer it was given and not a copy, so file has
        // to stay alive and unresized while samples is in use.
        QVERIFY(samples->data() == file.data() + HeaderSize);
    }

    // Every optimisation must keep the bytes of the plain loop.
    void samplesEqualThePlainLoop()
    {
        QFETCH(ToneParameters, p);
        const auto image = buildToneImage(p);
        const auto data = image->data();
        const auto expected = referenceSamples(p);
        // The form with four iterators also fails when the lengths differ.
        QVERIFY(std::equal(data.begin(), data.end(), expected.begin(), expected.end()));
    }
    void samplesEqualThePlainLoop_data() { parameters_data(); }

    // The first frames alone, as the preview of a tone not built yet draws them, are the
    // image's own, however many are asked for.
    void firstFramesAreTheImages()
    {
        QFETCH(ToneParameters, p);
        const auto image = buildToneImage(p);
        const auto data = image->data();
        for (const std::size_t frames :
             {std::size_t(0), std::size_t(1), std::size_t(405), std::size_t(SampleRate)}) {
            const std::vector<std::uint8_t> first = firstToneFrames(p, frames);
            QCOMPARE(first.size(), 2 * frames);
            // This form does not check the length of data; the size check above and frames being
            // at most SampleRate keep it within the image. The message names the frame count,
            // since one row covers several.
            QVERIFY2(std::equal(first.begin(), first.end(), data.begin()),
                     qPrintable(QString::number(frames)));
        }
        // Asking for more than a second is capped: 44101 frames still give 88200 bytes.
        QCOMPARE(firstToneFrames(p, SampleRate + 1).size(), data.size());
    }
    void firstFramesAreTheImages_data() { parameters_data(); }

    void volumeZeroIsTheZeroLine()
    {
        // The odd frequencies and phases must not matter: any finite sine times 0 truncates to 0,
        // which leaves 127.
        const auto image = buildToneImage({1234.5, 77, 33, 180, 0, 0});
        const auto data = image->data();
        QVERIFY(std::all_of(data.begin(), data.end(), [](std::uint8_t s) { return s == 127; }));
    }

    void quarterRateToneRepeatsEveryFourFrames()
    {
        const auto left = channelSamples(*buildToneImage({11025, 1000, 45, 0, 100, 63}), 0);
        // The angles are 45, 135, 225 and 315 degrees. 100 times the sine is 70.71 twice and then
        // -70.71 twice, truncated to 70 and -70 around 127.
        const std::vector<int> pattern{197, 197, 57, 57};
        for (std::size_t k = 0; k < left.size(); ++k)
            QCOMPARE(left[k], pattern[k % 4]);
    }

    void fullVolumeKilohertz()
    {
        const auto left = channelSamples(*buildToneImage({1000, 1000, 0, 0, 127, 0}), 0);
        // Frame 1 has an angle of about 0.1425, and 127 times its sine is 18.03, which gives 127 +
        // 18 = 145.
        const std::vector<int> first{127, 145, 162, 179, 195, 210, 222,
                                     233, 242, 248, 252, 253, 252, 249};
        QCOMPARE(std::vector<int>(left.begin(), left.begin() + 14), first);
        QCOMPARE(*std::min_element(left.begin(), left.end()), 1);
        // The peak is 253 and not 254 because no frame of a 1000 Hz tone falls exactly on the
        // crest. Frame 11 comes closest at about 126.999, which truncates to 126. The trough is 1
        // for the same reason.
        QCOMPARE(*std::max_element(left.begin(), left.end()), 253);
    }

    void oppositePhasesStartOnTheZeroLine()
    {
        // In floating point the sine of 180 degrees is a tiny value, not zero. Truncation has to
        // remove it at every volume for the right channel to start on 127.
        for (std::int32_t amp = 0; amp <= 127; ++amp) {
            const auto image = buildToneImage({1000, 1000, 0, 180, amp, amp});
            QCOMPARE(int(image->data()[0]), 127);
            QCOMPARE(int(image->data()[1]), 127);
        }
    }

    // A whole number of periods per second loops without a step at the join.
    void loopJoin_data()
    {
        QTest::addColumn<double>("frequency");
        QTest::addColumn<bool>("smooth");
        QTest::newRow("1000 Hz") << 1000.0 << true;
        QTest::newRow("441 Hz") << 441.0 << true;
        QTest::newRow("1000.5 Hz") << 1000.5 << false;
        QTest::newRow("440.25 Hz") << 440.25 << false;
    }

    void loopJoin()
    {
        QFETCH(double, frequency);
        QFETCH(bool, smooth);
        const auto left = channelSamples(*buildToneImage({frequency, 1, 0, 0, 127, 0}), 0);
        // Looping plays frames 0 and 1 again where the tone itself would go on with
        // frames 44100 and 44101; the join is smooth when they agree.
        const bool agrees = std::abs(left[0] - plainSample(frequency, 0, 127, SampleRate)) <= 1 &&
                            std::abs(left[1] - plainSample(frequency, 0, 127, SampleRate + 1)) <= 1;
        QCOMPARE(agrees, smooth);
    }

    // Volumes beyond the fields' range are limited, never wrapped in eight bits.
    void volumeIsLimitedToTheFieldRange_data()
    {
        QTest::addColumn<std::int32_t>("amp");
        QTest::addColumn<std::int32_t>("limited");
        QTest::newRow("128") << 128 << 127;
        QTest::newRow("200") << 200 << 127;
        QTest::newRow("largest int") << std::numeric_limits<std::int32_t>::max() << 127;
        // A negative volume becomes silence; its sign is not dropped to give a volume of 1.
        QTest::newRow("-1") << -1 << 0;
        QTest::newRow("lowest int") << std::numeric_limits<std::int32_t>::min() << 0;
    }

    void volumeIsLimitedToTheFieldRange()
    {
        QFETCH(std::int32_t, amp);
        QFETCH(std::int32_t, limited);
        const auto image = buildToneImage({1000, 700, 0, 90, amp, amp});
        const auto expected = buildToneImage({1000, 700, 0, 90, limited, limited});
        QVERIFY(image->bytes == expected->bytes);
        const auto data = image->data();
        // The right channel starts at 90 degrees, where the sine is 1, so a volume limited to 127
        // does reach 254 in frame 0.
        QVERIFY(*std::max_element(data.begin(), data.end()) <= 254);
    }

    void refusal_data()
    {
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        // The enum is carried as int, which needs no metatype declaration. Rows that expect None
        // leave the message empty, and the test does not compare it for them.
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("message");
        QTest::newRow("both at the limit") << 26460.0 << 26460.0 << int(ToneRefusal::None) << "";
        QTest::newRow("left just above") << 26460.5 << 1000.0 << int(ToneRefusal::Left)
                                         << "Left channel sample rate of 44100 is too Low to play "
                                            "a tone of 26460Hz";
        QTest::newRow("right above") << 1000.0 << 30000.0 << int(ToneRefusal::Right)
                                     << "Right channel sample rate of 44100 is too Low to play a "
                                        "tone of 30000Hz";
        QTest::newRow("both above: left only") << 30000.0 << 40000.0 << int(ToneRefusal::Left)
                                               << "Left channel sample rate of 44100 is too Low to "
                                                  "play a tone of 30000Hz";
        QTest::newRow("fraction truncated") << 26460.9 << 0.0 << int(ToneRefusal::Left)
                                            << "Left channel sample rate of 44100 is too Low to "
                                               "play a tone of 26460Hz";
        // The number is too large for a 64-bit integer, so the message cannot come from converting
        // the frequency to one.
        QTest::newRow("beyond any integer") << 1e20 << 0.0 << int(ToneRefusal::Left)
                                            << "Left channel sample rate of 44100 is too Low to "
                                               "play a tone of 100000000000000000000Hz";
        QTest::newRow("infinity") << 0.0 << std::numeric_limits<double>::infinity()
                                  << int(ToneRefusal::Right)
                                  << "Right channel sample rate of 44100 is too Low to play a "
                                     "tone of infHz";
        // Every ordered comparison with NaN is false, so the limit does not catch it. isBuildable
        // is what rejects such a tone, as the NaN row of buildable_data expects.
        QTest::newRow("NaN is not above")
            << std::numeric_limits<double>::quiet_NaN() << 0.0 << int(ToneRefusal::None) << "";
    }

    void refusal()
    {
        QFETCH(double, left);
        QFETCH(double, right);
        QFETCH(int, refusal);
        QFETCH(QString, message);
        const ToneRefusal r = refusalFor(left, right);
        QCOMPARE(int(r), refusal);
        if (r != ToneRefusal::None)
            QCOMPARE(
                QString::fromStdString(refusalMessage(r, r == ToneRefusal::Left ? left : right)),
                message);
    }

    // Angles that are not finite have no samples: such a tone is never built.
    void buildable_data()
    {
        QTest::addColumn<ToneParameters>("p");
        QTest::addColumn<bool>("buildable");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("ordinary") << ToneParameters{1000, 1000, 0, 180, 63, 63} << true;
        // Only the angles count here, not whether the tone is sensible. Omega is about 6.3e300,
        // and times frame 44099 it is about 2.8e305, below the largest double of about 1.8e308.
        QTest::newRow("huge negative frequency") << ToneParameters{-1e300, 1, 0, 0, 1, 1} << true;
        QTest::newRow("huge phase") << ToneParameters{1, 1, 1e300, 0, 1, 1} << true;
        QTest::newRow("NaN frequency") << ToneParameters{nan, 1, 0, 0, 1, 1} << false;
        QTest::newRow("minus infinite frequency") << ToneParameters{1, -inf, 0, 0, 1, 1} << false;
        QTest::newRow("angular frequency overflows")
            << ToneParameters{-1e308, 1, 0, 0, 1, 1} << false;
        QTest::newRow("infinite phase") << ToneParameters{1, 1, 0, inf, 1, 1} << false;
        // 1.7e308 times pi overflows before the division by 180 could bring it back into range.
        QTest::newRow("phase overflows in radians")
            << ToneParameters{1, 1, 1.7e308, 0, 1, 1} << false;
        // k * omega overflows before the division, late in the second: from frame 28612
        // on for -1e303, although omega itself and the angle's bound are finite.
        QTest::newRow("-1e303: k * omega overflows")
            << ToneParameters{-1e303, 1, 0, 0, 127, 127} << false;
        QTest::newRow("1e305 on the right") << ToneParameters{1, 1e305, 0, 0, 127, 127} << false;
        // Omega is about 3.77e303, and times 44099 it is about 1.66e308, just inside the range.
        QTest::newRow("-6e302 still fits") << ToneParameters{-6e302, 1, 0, 0, 127, 127} << true;
        QTest::newRow("largest phase with a small frequency")
            << ToneParameters{1, 1, 5e307, 0, 127, 127} << true;
    }

    void buildable()
    {
        QFETCH(ToneParameters, p);
        QFETCH(bool, buildable);
        QCOMPARE(isBuildable(p), buildable);
        if (buildable) {
            const auto image = buildToneImage(p);
            const auto data = image->data();
            QVERIFY(std::all_of(data.begin(), data.end(), [](std::uint8_t s) { return s <= 254; }));
        }
    }

    // Across the band where k * omega overflows for some frames but not others (about
    // 6.5e302 to 2.9e307 in magnitude), and at the exact edges, the decision agrees with
    // the angles the loop computes for every frame, and what is built is exactly the
    // plain loop's image (never a sample made from sin(inf)).
    void buildableAgreesWithEveryFrame_data()
    {
        QTest::addColumn<double>("freq");
        QTest::addColumn<double>("phase");
        for (const double sign : {-1.0, 1.0}) {
            for (int i = 0; i <= 40; ++i) {
                // Steps of a fifth of a decade from 1e300 to 1e308, so rows fall below, inside and
                // above the band.
                const double magnitude = std::pow(10.0, 300 + 8.0 * i / 40);
                QTest::addRow("%g Hz", sign * magnitude) << sign * magnitude << 0.0;
            }
            for (const double phase : {0.0, 179.0, -1e300, 1e300}) {
                // The starting bounds suit firstUnbuildable: at 1e300 every angle is finite, and
                // at 1e308 multiplying by two pi already overflows. The large phases add only
                // about 1.7e298 after the division by the rate, so they must not move the edge.
                const double edge = firstUnbuildable(sign, phase, 1e300, 1e308);
                QTest::addRow("edge %g Hz, phase %g", sign * edge, phase) << sign * edge << phase;
                const double below = std::nextafter(edge, 0.0);
                // Seventeen digits are enough to tell neighbouring doubles apart, which %g would
                // print alike.
                QTest::addRow("below edge %.17g Hz, phase %g", sign * below, phase)
                    << sign * below << phase;
            }
        }
    }

    void buildableAgreesWithEveryFrame()
    {
        QFETCH(double, freq);
        QFETCH(double, phase);
        const ToneParameters p{freq, 1000, phase, 0, 127, 127};
        const bool expected = everyAngleFinite(freq, phase);
        QCOMPARE(isBuildable(p), expected);
        // isBuildable ignores the refusal limit, but decideTone applies it. A positive frequency
        // of 1e300 is therefore buildable and still not a Tone, while the same magnitude with a
        // minus sign is.
        QCOMPARE(decideTone(freq, 1000, phase, 0, 127, 127).kind == ToneDecision::Kind::Tone,
                 expected && freq <= RefusalLimit);
        // Without finite angles the reference loop would convert NaN to int, so samples are
        // compared only for buildable tones.
        if (expected) {
            const auto image = buildToneImage(p);
            const auto data = image->data();
            QVERIFY(std::equal(data.begin(), data.end(), referenceSamples(p).begin()));
        }
    }

    // One decision for six values, in the order the window applies them: a refused
    // frequency first, then a volume without a whole-number step, then angles.
    void decision_data()
    {
        // The six values travel as one list in decideTone's argument order: frequencies, phases,
        // volumes, left before right in each pair.
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        using K = ToneDecision::Kind;
        QTest::newRow("defaults") << QList<double>{1000, 1000, 0, 180, 63, 63} << int(K::Tone)
                                  << "";
        QTest::newRow("refusal beats a volume without a step")
            << QList<double>{30000, 1000, 0, 0, 1e300, 63} << int(K::Refusal)
            << "Left channel sample rate of 44100 is too Low to play a tone of 30000Hz";
        QTest::newRow("right refusal beats a NaN volume")
            << QList<double>{1000, 26460.5, 0, 0, 63, nan} << int(K::Refusal)
            << "Right channel sample rate of 44100 is too Low to play a tone of 26460Hz";
        QTest::newRow("volume without a step")
            << QList<double>{1000, 1000, 0, 0, 1e300, 63} << int(K::Nothing) << "";
        QTest::newRow("NaN volume")
            << QList<double>{1000, 1000, 0, 0, 63, nan} << int(K::Nothing) << "";
        // A negative frequency is not above the limit and both volumes are whole, so this row gets
        // past the first two checks and is stopped by the angles alone.
        QTest::newRow("angle overflows")
            << QList<double>{-1e303, 1000, 0, 0, 63, 63} << int(K::Nothing) << "";
        // Halves go to the even neighbour: 62.5 gives 62 and 63.5 gives 64.
        QTest::newRow("volume rounds half to even")
            << QList<double>{1000, 1000, 0, 0, 62.5, 63.5} << int(K::Tone) << "";
    }

    void decision()
    {
        QFETCH(QList<double>, values);
        QFETCH(int, kind);
        QFETCH(QString, message);
        const ToneDecision d =
            decideTone(values[0], values[1], values[2], values[3], values[4], values[5]);
        QCOMPARE(int(d.kind), kind);
        QCOMPARE(QString::fromStdString(d.message), message);
        // Parameters are compared only for a Tone. The expected steps come from volumeStep itself,
        // so this checks that decideTone hands on the same rounding, left from the fifth value and
        // right from the sixth.
        if (d.kind == ToneDecision::Kind::Tone) {
            QCOMPARE(d.parameters.LAmp, *volumeStep(values[4]));
            QCOMPARE(d.parameters.RAmp, *volumeStep(values[5]));
        }
    }
};

// Supplies a main that creates no application object, so tests added here cannot rely on an event
// loop. The moc file is included below because a class with Q_OBJECT defined in a .cpp file needs
// its generated code in the same translation unit.
QTEST_APPLESS_MAIN(TestToneImage)
#include "tst_tone_image.moc"
