// SPDX-License-Identifier: MIT
// The window at device pixel ratios other than 1: three screens side by side on the
// offscreen platform (screens.json) with ratios 1, 2 and 1.5, times QT_SCALE_FACTOR when
// the environment sets it. The preview pane must look like the 96 dpi pane enlarged, the
// layout must hold, the mixer's glyph must come at the device size, and a window moved
// to a screen of another ratio must be drawn anew.

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QIcon>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <cmath>

#include "core/preview_geometry.h"
#include "support/form_access.h"
#include "support/test_support.h"
#include "widgets/image_control.h"

using namespace tonvara;

namespace {

const QRgb Blue = 0x0000FF;
const QRgb Red = 0xFF0000;
const QRgb Black = 0x000000;
const QRgb White = 0xFFFFFF;

QRgb colourAt(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFF;
}

QScreen* screenNamed(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    qFatal("no screen %s", qPrintable(name));
}

// Qt's own scale factor from the environment, 1 without one.
double scaleFactor()
{
    bool ok = false;
    const double factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok ? factor : 1.0;
}

// Steep traces that cross each other and the centre row many times.
const QStringList SteepTone{"0", "90", "1234.5", "17000", "127", "100"};

// A window shown on `screen`, with the start-up defaults.
struct OnScreen : test::Window {
    explicit OnScreen(QScreen* screen)
    {
        if (!showWithDefaults())
            qFatal("window did not become active");
        moveTo(screen);
    }

    // Showing centres the window on the primary screen; this moves it on.
    void moveTo(QScreen* screen)
    {
        form->move(screen->geometry().topLeft() + QPoint(40, 40));
        if (!QTest::qWaitFor([&] { return form->screen() == screen; }))
            qFatal("window did not reach screen %s", qPrintable(screen->name()));
    }

    ImageControl* image() const { return form->findChild<ImageControl*>("FImage"); }

    void tone(const QStringList& texts)
    {
        for (int pair = 0; pair < PairCount; ++pair)
            test::showInField(*form, pair, texts[pair]);
        test::access(*form).RefreshTone();
    }
};

// The device pixel ratios at which a widget was painted.
struct PaintsAtRatio : QObject {
    explicit PaintsAtRatio(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint)
            ratios << m_widget->devicePixelRatioF();
        return false;
    }
    QList<double> ratios;

private:
    QWidget* m_widget;
};

// Every control's place in the window, by object name.
QMap<QString, QRect> placesOf(const QWidget* form)
{
    QMap<QString, QRect> places;
    for (const QWidget* w : form->findChildren<QWidget*>())
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            places.insert(w->objectName(), QRect(w->mapTo(form, QPoint(0, 0)), w->size()));
    return places;
}

// A 16, 24 and 32 pixel icon of the mixer, each of its own colour, in a theme of the
// test's own.
bool writeTheme(const QString& root)
{
    const QString theme = root + "/tonvara-scale";
    QStringList folders;
    for (const auto& [size, colour] : {std::pair{16, Qt::red}, {24, Qt::green}, {32, Qt::blue}}) {
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        folders << folder;
        if (!QDir(theme).mkpath(folder))
            return false;
        QImage icon(size, size, QImage::Format_ARGB32);
        icon.fill(colour);
        if (!icon.save(theme + "/" + folder + "/pavucontrol.png", "PNG"))
            return false;
    }
    QFile index(theme + "/index.theme");
    if (!index.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = "[Icon Theme]\nName=Scale\nDirectories=" + folders.join(',').toUtf8() + "\n";
    for (const QString& folder : folders)
        text += "\n[" + folder.toUtf8() + "]\nSize=" + folder.section('x', 0, 0).toUtf8() +
                "\nType=Fixed\n";
    return index.write(text) == text.size();
}

} // namespace

class TestScale : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::screens().size(), 3);
        QCOMPARE(screenNamed("ratio-2")->devicePixelRatio(), 2 * scaleFactor());
    }

    void pane_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<double>("ratio");
        QTest::newRow("96 dpi") << "ratio-1" << 1.0 * scaleFactor();
        QTest::newRow("ratio 2") << "ratio-2" << 2.0 * scaleFactor();
        QTest::newRow("ratio 1.5") << "ratio-1.5" << 1.5 * scaleFactor();
    }

    // The pane as drawn is the 96 dpi surface enlarged: each of its pixels an r x r block
    // (at a whole ratio), or at least the device pixel at its centre (at any ratio), in
    // its own colour and no other: nothing is smoothed.
    void pane()
    {
        QFETCH(QString, screen);
        QFETCH(double, ratio);
        OnScreen w(screenNamed(screen));
        QCOMPARE(w.form->devicePixelRatioF(), ratio);
        w.tone(SteepTone);

        QCOMPARE(test::access(*w.form).state().PreviewColumns, 405);
        const QImage& surface = w.image()->surface();
        QCOMPARE(surface.size(), QSize(404, 131));
        const QImage shown = w.image()->grab().toImage();
        QCOMPARE(shown.devicePixelRatio(), ratio);

        const bool whole = ratio == std::floor(ratio);
        const int r = static_cast<int>(ratio);
        if (whole)
            QCOMPARE(shown.size(), QSize(404 * r, 131 * r));
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb c = colourAt(shown, x, y);
                if (c != White && c != Black && c != Blue && c != Red)
                    QFAIL(qPrintable(QStringLiteral("mixed colour %1 at (%2, %3)")
                                         .arg(c, 6, 16, QLatin1Char('0'))
                                         .arg(x)
                                         .arg(y)));
                if (whole && c != colourAt(surface, x / r, y / r))
                    QFAIL(qPrintable(
                        QStringLiteral("(%1, %2) is not the colour of its block").arg(x).arg(y)));
            }
        const auto centre = [&](int x, int y) {
            return colourAt(shown, static_cast<int>(std::floor((x + 0.5) * ratio)),
                            static_cast<int>(std::floor((y + 0.5) * ratio)));
        };
        for (int y = 0; y < surface.height(); ++y)
            for (int x = 0; x < surface.width(); ++x)
                if (centre(x, y) != colourAt(surface, x, y))
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) not shown").arg(x).arg(y)));

        // The surface itself is the 96 dpi one: the background picture where no trace
        // lies, each trace point in its colour.
        const auto& samples = test::access(*w.form).state().SampleBuffer;
        const auto right = tracePoints(samples, 404, TraceChannel::Right);
        const auto left = tracePoints(samples, 404, TraceChannel::Left);
        int background = 0;
        for (int y = 0; y < BackgroundHeight; ++y)
            for (int x = 0; x < BackgroundWidth; ++x) {
                const QRgb c = colourAt(surface, x, y);
                if (c == Blue || c == Red)
                    continue;
                QCOMPARE(c, backgroundIsBlack(x, y) ? Black : White);
                ++background;
            }
        QVERIFY(background > BackgroundWidth * BackgroundHeight / 2);
        for (int x = 0; x < 404; ++x) {
            const TracePoint rp = right[std::size_t(x)];
            const TracePoint lp = left[std::size_t(x)];
            QCOMPARE(colourAt(surface, rp.x, rp.y), Red);
            QVERIFY(colourAt(surface, lp.x, lp.y) == Blue || colourAt(surface, lp.x, lp.y) == Red);
            // The point's block on the device, whole.
            if (whole)
                for (int dy = 0; dy < r; ++dy)
                    for (int dx = 0; dx < r; ++dx)
                        QCOMPARE(colourAt(shown, rp.x * r + dx, rp.y * r + dy), Red);
        }

        // Nothing of the traces spills out of the pane into its frame.
        auto* frame = w.form->findChild<QFrame*>("Panel2");
        const QImage framed = frame->grab().toImage();
        const QRectF pane(w.image()->geometry());
        for (int y = 0; y < framed.height(); ++y)
            for (int x = 0; x < framed.width(); ++x) {
                const QRgb c = colourAt(framed, x, y);
                if ((c == Blue || c == Red) && !pane.contains(QPointF(x + 0.5, y + 0.5) / ratio))
                    QFAIL(qPrintable(
                        QStringLiteral("trace outside the pane at (%1, %2)").arg(x).arg(y)));
            }
    }

    void layoutHolds_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::newRow("ratio 2") << "ratio-2";
        QTest::newRow("ratio 1.5") << "ratio-1.5";
    }

    // Every control keeps its place and size in the design's pixels, as at 96 dpi, and
    // the whole window draws.
    void layoutHolds()
    {
        QFETCH(QString, screen);
        const OnScreen reference(screenNamed("ratio-1"));
        OnScreen w(screenNamed(screen));
        const auto expected = placesOf(reference.form.get());
        QVERIFY(expected.size() > 40);
        QCOMPARE(placesOf(w.form.get()), expected);
        QCOMPARE(w.form->size(), QSize(798, 522));
        w.tone(SteepTone);
        const QImage window = w.form->grab().toImage();
        QCOMPARE(window.deviceIndependentSize().toSize(), QSize(798, 522));
    }

    // Moved to a screen of another ratio, the window is drawn anew at that ratio, and the
    // pane then shows the enlarged surface.
    void movedToAnotherScreen()
    {
        OnScreen w(screenNamed("ratio-1"));
        w.tone(SteepTone);
        QTest::qWait(50); // the first paint is done
        PaintsAtRatio paints(w.image());
        QSignalSpy screenChanged(w.form->windowHandle(), &QWindow::screenChanged);
        w.moveTo(screenNamed("ratio-2"));
        QCOMPARE(screenChanged.count(), 1);
        const double ratio = 2 * scaleFactor();
        QTRY_VERIFY(paints.ratios.contains(ratio));

        const int r = static_cast<int>(ratio);
        const QImage shown = w.image()->grab().toImage();
        QCOMPARE(shown.size(), QSize(404, 131) * r);
        const QImage& surface = w.image()->surface();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (colourAt(shown, x, y) != colourAt(surface, x / r, y / r))
                    QFAIL(qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
    }

    void mixerGlyph_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::newRow("96 dpi") << "ratio-1";
        QTest::newRow("ratio 2") << "ratio-2";
        QTest::newRow("ratio 1.5") << "ratio-1.5";
    }

    // The glyph is the theme's icon of the size the screen needs (16, 24 or 32 device
    // pixels for 16 design pixels), not the 16 pixel one enlarged.
    void mixerGlyph()
    {
        QFETCH(QString, screen);
        QTemporaryDir themes;
        QTemporaryDir bin;
        QVERIFY(themes.isValid() && bin.isValid());
        QVERIFY(writeTheme(themes.path()));
        QIcon::setThemeSearchPaths({themes.path()});
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName("tonvara-scale");
        QFile mixer(bin.filePath("pavucontrol"));
        QVERIFY(mixer.open(QIODevice::WriteOnly));
        mixer.write("#!/bin/sh\n");
        mixer.close();
        QVERIFY(mixer.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()));
        OnScreen w(screenNamed(screen));
        qputenv("PATH", path);

        auto* button = w.form->findChild<QPushButton*>("VolumeMixerButton");
        QVERIFY(button->isVisible());
        const double ratio = w.form->devicePixelRatioF();
        const QColor expected = ratio == 1 ? Qt::red : ratio == 1.5 ? Qt::green : Qt::blue;
        const QImage shown = button->grab().toImage();
        QMap<QRgb, int> colours;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                ++colours[colourAt(shown, x, y)];
        for (const QColor& c : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) {
            const int count = colours.value(c.rgb() & 0xFFFFFF);
            if (c == expected)
                QVERIFY2(count >= 16 * 16 * ratio * ratio,
                         qPrintable(QStringLiteral("%1 pixels").arg(count)));
            else
                QCOMPARE(count, 0);
        }
    }
};

QTEST_MAIN(TestScale)
#include "tst_scale.moc"
