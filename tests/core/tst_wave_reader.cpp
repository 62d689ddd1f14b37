// SPDX-License-Identifier: MIT
// Which WAVE images the sound service plays, and which samples it takes from them.

#include <QByteArray>
#include <QTest>

#include <cstdint>

#include "core/tone_image.h"
#include "core/wave_reader.h"

using namespace tonvara;

namespace {

// Assembles WAVE images from nested helpers, integers into a format record, records into chunks
// and chunks into a RIFF image, then hands each image to playableSamples. A table row pairs an
// image with the bytes that must come back, and the test function runs once for each row. Several
// refused images adjust their dependent fields too, so that the row is decided by the one property
// it names.
QByteArray le16(std::uint16_t v)
{
    QByteArray b(2, '\0');
    b[0] = static_cast<char>(v & 0xFF);
    b[1] = static_cast<char>(v >> 8);
    return b;
}

QByteArray le32(std::uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

// The defaults describe the playable format, so a row names only the fields it changes. Designated
// initializers must follow the order of these members.
struct Format {
    std::uint16_t tag = 1;
    std::uint16_t channels = ChannelCount;
    std::uint32_t rate = SampleRate;
    std::uint32_t byteRate = ByteRate;
    std::uint16_t blockAlign = BlockAlign;
    std::uint16_t bits = BitsPerSample;
};

// The 16-byte PCM record, plus the extra-size field when `extended`.
QByteArray formatBody(const Format& f = {}, bool extended = true)
{
    // The order is that of the record in the file: 2 + 2 + 4 + 4 + 2 + 2 makes 16 bytes, and the
    // zero extra-size field makes 18.
    QByteArray b = le16(f.tag) + le16(f.channels) + le32(f.rate) + le32(f.byteRate) +
                   le16(f.blockAlign) + le16(f.bits);
    return extended ? b + le16(0) : b;
}

// A chunk with its true size, and its pad byte when the size is odd.
QByteArray chunk(const char* tag, const QByteArray& body, bool pad = true)
{
    // The size field counts the body alone, without this header or the pad byte: a 5-byte body
    // takes 8 + 5 + 1 = 14 bytes and claims 5.
    QByteArray c = QByteArray(tag, 4) + le32(static_cast<std::uint32_t>(body.size())) + body;
    return pad && body.size() % 2 ? c + QByteArray(1, '\0') : c;
}

QByteArray chunkClaiming(const char* tag, std::uint32_t size, const QByteArray& body)
{
    return QByteArray(tag, 4) + le32(size) + body;
}

QByteArray riff(const QByteArray& chunks, const char* form = "WAVE")
{
    // The size field counts the form tag and the chunks but not the 8 bytes before them, hence the
    // 4.
    return QByteArray("RIFF", 4) + le32(static_cast<std::uint32_t>(chunks.size() + 4)) +
           QByteArray(form, 4) + chunks;
}

QByteArray samples(int size)
{
    QByteArray s(size, '\0');
    // The values run 0, 37, 74 and so on and repeat only after 251 bytes, so samples taken from a
    // slightly wrong offset do not compare equal.
    for (int i = 0; i < size; ++i)
        s[i] = static_cast<char>(i * 37 % 251);
    return s;
}

const QByteArray Data = samples(400);

QByteArray builderImage()
{
    // The bytes are copied below, since this pointer to the built image ends with the function.
    const auto image = buildToneImage({1000, 1000, 0, 180, 63, 63});
    return QByteArray(reinterpret_cast<const char*>(image->bytes.data()),
                      static_cast<qsizetype>(image->bytes.size()));
}

} // namespace

class WaveReaderTest : public QObject {
    Q_OBJECT

private slots:
    void readsThePlayableSamples_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QByteArray>("expected"); // empty: plays nothing

        const QByteArray fmt = chunk("fmt ", formatBody());
        const QByteArray data = chunk("data", Data);
        const QByteArray built = builderImage();

        // 46 is the 12-byte RIFF header, a format chunk of 8 + 18 and the 8-byte header of the
        // data chunk.
        QTest::newRow("the builder's image") << built << built.mid(46);
        QTest::newRow("16-byte format record")
            << riff(chunk("fmt ", formatBody({}, false)) + data) << Data;
        QTest::newRow("extra chunk before the format")
            << riff(chunk("LIST", samples(26)) + fmt + data) << Data;
        QTest::newRow("extra chunk between format and data")
            << riff(fmt + chunk("fact", le32(200)) + data) << Data;
        QTest::newRow("odd extra chunk with its pad byte")
            << riff(fmt + chunk("note", samples(5)) + data) << Data;
        QTest::newRow("one frame") << riff(fmt + chunk("data", samples(2))) << samples(2);
        QTest::newRow("chunk after the data")
            << riff(fmt + data + chunk("LIST", samples(8))) << Data;
        QTest::newRow("bytes after the RIFF chunk") << riff(fmt + data) + samples(9) << Data;

        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("header cut short") << built.left(11) << QByteArray();
        QTest::newRow("builder's image cut in its header") << built.left(40) << QByteArray();
        // Cuts one whole frame, so the remaining length is still even and only the claimed sizes
        // are too large.
        QTest::newRow("builder's image cut in its data")
            << built.left(built.size() - 2) << QByteArray();
        QTest::newRow("RIFX tag") << QByteArray("RIFX") + built.mid(4) << QByteArray();
        QTest::newRow("AVI form") << riff(fmt + data, "AVI ") << QByteArray();
        QTest::newRow("no format chunk") << riff(data) << QByteArray();
        QTest::newRow("data before the format") << riff(data + fmt) << QByteArray();
        QTest::newRow("no data chunk") << riff(fmt + chunk("LIST", Data)) << QByteArray();
        QTest::newRow("format tag 3 (float)")
            << riff(chunk("fmt ", formatBody({.tag = 3})) + data) << QByteArray();
        QTest::newRow("extensible format tag")
            << riff(chunk("fmt ", formatBody({.tag = 0xFFFE})) + data) << QByteArray();
        // Byte rate and block align fit one channel, 44100 * 1, so the channel count alone
        // decides.
        QTest::newRow("one channel")
            << riff(chunk("fmt ", formatBody({.channels = 1, .byteRate = 44100, .blockAlign = 1})) +
                    data)
            << QByteArray();
        QTest::newRow("48000 frames per second")
            << riff(chunk("fmt ", formatBody({.rate = 48000, .byteRate = 96000})) + data)
            << QByteArray();
        QTest::newRow("wrong byte rate")
            << riff(chunk("fmt ", formatBody({.byteRate = 44100})) + data) << QByteArray();
        QTest::newRow("wrong block align")
            << riff(chunk("fmt ", formatBody({.blockAlign = 4})) + data) << QByteArray();
        QTest::newRow("16 bits per sample")
            << riff(chunk("fmt ", formatBody({.byteRate = 176400, .blockAlign = 4, .bits = 16})) +
                    data)
            << QByteArray();
        QTest::newRow("format record of 14 bytes")
            << riff(chunk("fmt ", formatBody({}, false).left(14)) + data) << QByteArray();
        QTest::newRow("odd data size") << riff(fmt + chunk("data", samples(401))) << QByteArray();
        QTest::newRow("empty data chunk") << riff(fmt + chunk("data", {})) << QByteArray();
        QTest::newRow("data chunk longer than the image")
            << riff(fmt + chunkClaiming("data", 402, Data)) << QByteArray();
        // Adding a header or pad byte to this size in 32 bits wraps round to a small number, so a
        // bounds check made that way would pass.
        QTest::newRow("chunk size near 4 GiB")
            << riff(fmt + chunkClaiming("LIST", 0xFFFFFFFF, Data) + data) << QByteArray();
        // A reader that skips 6 bytes for the 5-byte body lands inside the next tag and finds no
        // data chunk.
        QTest::newRow("odd extra chunk without its pad byte")
            << riff(fmt + chunk("note", samples(5), false) + data) << QByteArray();
        QByteArray longRiff = riff(fmt + data);
        // The right size is the image less 8 bytes, so this one reaches 8 bytes past the end.
        longRiff.replace(4, 4, le32(static_cast<std::uint32_t>(longRiff.size())));
        QTest::newRow("RIFF size beyond the image") << longRiff << QByteArray();
        QByteArray shortRiff = riff(fmt + data);
        // Ends the RIFF chunk right after the format chunk, although the data still follows in the
        // bytes.
        shortRiff.replace(4, 4, le32(static_cast<std::uint32_t>(4 + fmt.size())));
        QTest::newRow("data outside the RIFF size") << shortRiff << QByteArray();
    }

    void readsThePlayableSamples()
    {
        QFETCH(QByteArray, image);
        QFETCH(QByteArray, expected);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
        const auto result = playableSamples(
            std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(image.size())));
        // A refused image gives no result at all rather than an empty run of samples; an empty
        // data chunk counts as refused too.
        if (expected.isEmpty()) {
            QVERIFY(!result);
            return;
        }
        QVERIFY(result);
        // The samples are a view into the image itself, not a copy.
        QVERIFY(result->data() >= bytes && result->data() + result->size() <= bytes + image.size());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(result->data()),
                            static_cast<qsizetype>(result->size())),
                 expected);
    }
};

QTEST_APPLESS_MAIN(WaveReaderTest)
#include "tst_wave_reader.moc"
