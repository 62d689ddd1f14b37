// SPDX-License-Identifier: MIT
// The main window as built from its layout file, read back from the live window at
// scale 1: every control's kind, parent, place, caption and hint, the colours, ranges,
// tab order and states, the preview surface after creation, and docking on resize.
//
// Places are given as designed: Left and Top from the corner of the parent's client
// area. In Qt a child's position counts from the parent's outer corner, so the test adds
// the parent's client origin (clientOrigin below): a panel draws its bevels inside its
// client area, so for a borderless panel the two corners coincide; Panel2's single-line
// border lies outside its client area (1 pixel on each side); a group box's client area
// is its contents rectangle, inside the frame and below the title.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <memory>

#include "core/preview_geometry.h"
#include "support/form_access.h"
#include "support/test_support.h"
#include "widgets/float_spin_edit.h"
#include "widgets/image_control.h"
#include "widgets/string_grid.h"
#include "widgets/track_bar.h"

using namespace tonvara;

using tonvara::test::Window;

namespace {

// Blue and Red are compared for exact equality, both with the labels' palettes and with single
// rendered pixels in labelColours(). A blended pixel at the edge of a letter counts as neither.
const QColor Blue(0, 0, 255);
const QColor Red(255, 0, 0);

// Panel2's single-line border, outside its client area.
constexpr int Panel2Border = 1;
// Panel2's two bevels (outer raised, inner lowered), inside its client area.
constexpr int Panel2Bevels = 2;

// controls() adds this point to a designed rectangle. FImage, designed at (2, 2) in Panel2, is
// therefore expected at (3, 3) in Qt's coordinates, while Panel2 itself, designed at (6, 8) in
// Panel1, is expected at (6, 8) unchanged.
QPoint clientOrigin(const QWidget* parent)
{
    // The origin is read from the live box because the height of the title depends on the font and
    // the style.
    if (const auto* box = qobject_cast<const QGroupBox*>(parent))
        return box->contentsRect().topLeft();
    // The border is tied to this one name. Another panel with a line outside its client area would
    // need its own case here, or its children would be expected one border width too far up and
    // left.
    if (parent->objectName() == QLatin1String("Panel2"))
        return {Panel2Border, Panel2Border};
    return {0, 0};
}

// Check boxes and push buttons both go through QAbstractButton. For a number field the caption is
// its current text, which is why the table in controls_data() lists "0.00" for the fields.
// Sliders, panels, images and the grid fall through to a null string, which compares equal to the
// table's empty caption.
QString captionOf(const QWidget* w)
{
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    if (const auto* box = qobject_cast<const QGroupBox*>(w))
        return box->title();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(w))
        return spin->text();
    return {};
}

// The designed control whose name a focus widget carries, walking up from inner parts
// such as a field's line edit.
QString controlName(const QWidget* w)
{
    // Qt names some of its own inner widgets with the prefix "qt_", the line edit of a spin box
    // among them, so such a name is passed over just like an empty one.
    while (w && (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))))
        w = w->parentWidget();
    // A null widget is a valid argument: mixerButtonHiddenWithoutMixer() passes one when it finds
    // the expected empty space, and having no focus widget also ends here.
    return w ? w->objectName() : QStringLiteral("(none)");
}

// A control added to the layout must be added here, or everyControlIsListed() fails. The order
// does not matter there, since both lists are sorted. resizing() also starts from this list and
// treats each name as immovable unless it is one of the three docked controls. The pages are kept
// apart in Pages.
QStringList designedControls()
{
    return {
        QStringLiteral("FreqGenPageControl"),
        // Frequency generator page.
        QStringLiteral("VolumeMixerButton"),
        QStringLiteral("Panel1"),
        QStringLiteral("LPhasePanel"),
        QStringLiteral("LFreqPanel"),
        QStringLiteral("RPhasePanel"),
        QStringLiteral("RFreqPanel"),
        QStringLiteral("LAmplitudePanel"),
        QStringLiteral("RAmplitudePanel"),
        QStringLiteral("GroupBox1"),
        QStringLiteral("StartButton"),
        QStringLiteral("CaptureDataPointToTableButton"),
        QStringLiteral("Panel2"),
        QStringLiteral("BgImage"),
        QStringLiteral("FImage"),
        QStringLiteral("LPhaseLabel"),
        QStringLiteral("Label2"),
        QStringLiteral("LPhaseTrackBar"),
        QStringLiteral("LPhaseEdit"),
        QStringLiteral("RPhaseLabel"),
        QStringLiteral("Label6"),
        QStringLiteral("RPhaseTrackBar"),
        QStringLiteral("RPhaseEdit"),
        QStringLiteral("LFreqLabel"),
        QStringLiteral("Label4"),
        QStringLiteral("LFreqTrackBar"),
        QStringLiteral("LFreqEdit"),
        QStringLiteral("RFreqLabel"),
        QStringLiteral("Label8"),
        QStringLiteral("RFreqTrackBar"),
        QStringLiteral("RFreqEdit"),
        QStringLiteral("LAmplitudeEditLabel"),
        QStringLiteral("Label10"),
        QStringLiteral("LAmplitudeTrackBar"),
        QStringLiteral("LAmplitudeEdit"),
        QStringLiteral("RAmplitudeLabel"),
        QStringLiteral("Label12"),
        QStringLiteral("RAmplitudeTrackBar"),
        QStringLiteral("RAmplitudeEdit"),
        QStringLiteral("VolumeCheckBox"),
        QStringLiteral("FrequencyCheckBox"),
        // Data table page.
        QStringLiteral("AudiogramStringGrid"),
        QStringLiteral("ClearTableButton"),
        QStringLiteral("CopyTableToClipboardButton"),
        // About page.
        QStringLiteral("AboutMemo"),
    };
}

// The order is that of the tabs: pages() compares entry i with the widget at tab index i.
const QStringList Pages{QStringLiteral("FreqGenTabSheet"), QStringLiteral("DataTableTabSheet"),
                        QStringLiteral("AboutTabSheet")};

} // namespace

// Each case, and each data row of a case, gets its own window from init() and loses it in
// cleanup(), so a case may freely change pages, values and sizes. What outlives a window is
// handled apart: PATH is changed for the whole run and put back at its end, and a tool tip is
// hidden after each case.
class TestLayout : public QObject {
    Q_OBJECT

private:
    // Holds the window of the running case and is empty between cases. form() and control()
    // dereference it unchecked, so they must not be used after a case has reset it, as
    // startUpTimer() does.
    std::unique_ptr<Window> m_window;
    // A member rather than a local, because the directory is deleted with its object and PATH has
    // to name an existing, empty directory for as long as windows are created.
    QTemporaryDir m_emptyPath;
    QByteArray m_savedPath;

    TMainForm* form() const { return m_window->form.get(); }

    // Finds a descendant at any depth by name and class together, so a control of the right name
    // but another class counts as missing. With the default QWidget any class matches, which
    // leaves the check of the exact class to controls(). The window keeps ownership of the result.
    template <class T = QWidget> T* control(const QString& name) const
    {
        T* w = form()->findChild<T*>(name);
        // QVERIFY cannot be used here, since on failure it returns without a value. qFatal ends
        // the whole run instead, which lets the callers use the pointer without a check.
        if (!w)
            qFatal("no control %s of that kind", qPrintable(name));
        return w;
    }

    QTabWidget* pageControl() const
    {
        return control<QTabWidget>(QStringLiteral("FreqGenPageControl"));
    }

    // Shows the page that holds `w` (a hidden page is laid out once it is shown).
    void showPageOf(const QWidget* w) const
    {
        // A widget that lies on no page, such as the page control itself, matches nothing and
        // leaves the current page as it is.
        for (int i = 0; i < pageControl()->count(); ++i)
            if (pageControl()->widget(i)->isAncestorOf(w))
                pageControl()->setCurrentIndex(i);
    }

    // The point is in the coordinates of `w`, not of its parent. QRect::center() rounds down: a
    // field of 83 x 22 gives (41, 10).
    QPoint centreOf(const QWidget* w) const { return w->rect().center(); }

private slots:
    // Qt Test runs this once before the first case, and a failed check here keeps all the cases
    // from running. PATH has to be replaced here, before init() builds the first window.
    void initTestCase()
    {
        // The window holds the 96 dpi design size only at scale 1.
        QCOMPARE(qApp->devicePixelRatio(), 1.0);
        // No volume mixer to be found, so the mixer button keeps its layout state.
        QVERIFY(m_emptyPath.isValid());
        // The old value must be read before the next line overwrites it; cleanupTestCase() writes
        // it back.
        m_savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_emptyPath.path()));
    }

    void cleanupTestCase() { qputenv("PATH", m_savedPath); }

    // A fresh window per case, shown and active, before the start-up timer's tick: the
    // tick would write the start-up defaults over the layout's values.
    void init()
    {
        // Qt Test calls init() before each data row too, so the rows of one case do not see each
        // other's changes.
        m_window = std::make_unique<Window>();
        // The timer is already running once the window is built, as startUpTimer() checks. It must
        // be stopped before show(), because waiting for the window can run the event loop long
        // enough for the tick. After a tick, sliders() and fields() would no longer see the
        // layout's own values.
        test::access(*form()).Timer1()->stop();
        QVERIFY(m_window->show());
    }

    void cleanup()
    {
        // The tip is a window of its own, shared by the whole application, so it would outlive the
        // case. Hiding it can take effect with a short delay, which is why hints() first waits
        // until none is visible.
        QToolTip::hideText();
        // The window goes now rather than when the next init() replaces it, so two test windows
        // never compete for activation and focus. After startUpTimer() the pointer is already
        // empty and this does nothing.
        m_window.reset();
    }

    void window()
    {
        QCOMPARE(form()->objectName(), QStringLiteral("MainForm"));
        QCOMPARE(form()->windowTitle(), QStringLiteral("Tonvara"));
        // size() leaves out the window manager's frame, so this is the client area the page
        // control has to fill.
        QCOMPARE(form()->size(), QSize(798, 522));
        QVERIFY(form()->toolTip().isEmpty());
        const Qt::WindowFlags flags = form()->windowFlags();
        QVERIFY(flags & Qt::Window);
        QVERIFY(!form()->isMaximized() && !form()->isMinimized());
        // The design width lies strictly between the two limits, so the window can be made both
        // narrower and wider; resizing() depends on that.
        QVERIFY(form()->minimumSize().width() < 798 && form()->maximumSize().width() > 798);
    }

    void pages()
    {
        QTabWidget* pages = pageControl();
        QCOMPARE(pages->parentWidget(), form());
        QCOMPARE(pages->tabPosition(), QTabWidget::North);
        // A failed QCOMPARE leaves the function, so the loop below indexes the pages, Pages and
        // titles only when there really are three.
        QCOMPARE(pages->count(), 3);
        const QStringList titles{QStringLiteral("Frequency generator"),
                                 QStringLiteral("Data table"), QStringLiteral("About")};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(pages->widget(i)->objectName(), Pages[i]);
            QCOMPARE(pages->tabText(i), titles[i]);
            QVERIFY(pages->tabToolTip(i).isEmpty());
        }
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("FreqGenTabSheet"));
    }

    // No control of the window is missing from the table below, and none is extra.
    void everyControlIsListed()
    {
        // Collects the names from the live window independently of the list, so a mismatch shows
        // in either direction: a listed control that is gone or a new one that nobody listed.
        QStringList found;
        for (QWidget* w : form()->findChildren<QWidget*>()) {
            const QString name = w->objectName();
            // Skips the unnamed and "qt_" widgets that Qt creates inside its own controls, such as
            // scroll bars and line edits.
            if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
                continue;
            // Never null, because findChildren() returns descendants of the form only.
            const QWidget* parent = w->parentWidget();
            const QString parentName = parent->objectName();
            // A named widget counts when it sits directly on the form, on a page or in a listed
            // control. An unlisted container standing in one of those places is itself found, so
            // the check fails even though the container's children are not looked at.
            const bool designedParent = parent == form() || pageControl()->indexOf(parent) >= 0 ||
                                        designedControls().contains(parentName);
            // The pages need the separate test: their direct parent is the page control's inner
            // stack widget, which is neither the form, a page nor a listed control.
            if (pageControl()->indexOf(w) >= 0 || designedParent)
                found << name;
        }
        // Both lists are sorted because findChildren() follows the object tree and the table does
        // not. Comparing lists rather than sets also reveals a name that occurs twice.
        QStringList expected = designedControls() + Pages;
        found.sort();
        expected.sort();
        QCOMPARE(found, expected);
    }

    // One row per control, named after it. The rectangle is relative to the parent's client area
    // and is turned into Qt's coordinates in controls(). AboutMemo has no row; memo() checks it
    // instead.
    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("designed");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");

        // The empty defaults are expectations too: a row without a caption or a hint demands that
        // the control has none.
        const auto row = [](const char* name, const char* kind, const char* parent, QRect rect,
                            const char* caption = "", const char* hint = "") {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind)
                                << QString::fromLatin1(parent) << rect
                                << QString::fromLatin1(caption) << QString::fromLatin1(hint);
        };
        row("FreqGenPageControl", "QTabWidget", "MainForm", {0, 0, 798, 522});

        const char* page = "FreqGenTabSheet";
        // The button is hidden during this test, but its geometry, caption and hint are set all
        // the same and can be compared.
        row("VolumeMixerButton", "QPushButton", page, {648, 104, 121, 33}, "Volume mixer",
            "Volume Control");
        row("Panel1", "QFrame", page, {8, 3, 425, 150});
        row("LPhasePanel", "QFrame", page, {2, 153, 778, 56});
        row("LFreqPanel", "QFrame", page, {2, 265, 781, 56});
        row("RPhasePanel", "QFrame", page, {2, 209, 778, 56});
        row("RFreqPanel", "QFrame", page, {2, 321, 782, 56});
        row("LAmplitudePanel", "QFrame", page, {2, 376, 777, 57});
        row("RAmplitudePanel", "QFrame", page, {2, 432, 777, 57});
        row("GroupBox1", "QGroupBox", page, {447, 8, 184, 80}, "Lock left and right channel");
        row("StartButton", "QPushButton", page, {648, 16, 121, 33}, "Start");
        row("CaptureDataPointToTableButton", "QPushButton", page, {448, 104, 184, 33},
            "Capture data point to table");

        // The numbers fit together: 410 x 137 less the border of 1 on each side leaves a client
        // area of 408 x 135, and less the two bevels on each side leaves 404 x 131 at (2, 2), the
        // place of both images.
        row("Panel2", "QFrame", "Panel1", {6, 8, 410, 137});
        row("BgImage", "ImageControl", "Panel2", {2, 2, 404, 131});
        row("FImage", "ImageControl", "Panel2", {2, 2, 404, 131});

        row("LPhaseLabel", "QLabel", "LPhasePanel", {688, 4, 51, 16}, "Degrees");
        row("Label2", "QLabel", "LPhasePanel", {6, 4, 64, 16}, "Phase Left");
        row("LPhaseTrackBar", "TrackBar", "LPhasePanel", {4, 19, 685, 25}, "", "Phase Shift");
        row("LPhaseEdit", "FloatSpinEditEx", "LPhasePanel", {688, 21, 83, 22}, "0.00",
            "Phase Shift");
        row("RPhaseLabel", "QLabel", "RPhasePanel", {688, 4, 51, 16}, "Degrees");
        row("Label6", "QLabel", "RPhasePanel", {6, 4, 72, 16}, "Phase Right");
        row("RPhaseTrackBar", "TrackBar", "RPhasePanel", {8, 19, 681, 25}, "", "Phase Shift");
        row("RPhaseEdit", "FloatSpinEditEx", "RPhasePanel", {688, 21, 83, 22}, "0.00",
            "Phase Shift");
        row("LFreqLabel", "QLabel", "LFreqPanel", {688, 4, 34, 16}, "Hertz");
        row("Label4", "QLabel", "LFreqPanel", {12, 4, 91, 16}, "Frequency Left");
        row("LFreqTrackBar", "TrackBar", "LFreqPanel", {4, 19, 685, 25}, "", "Frequency Value");
        row("LFreqEdit", "FloatSpinEditEx", "LFreqPanel", {688, 21, 83, 22}, "0.00",
            "Frequency Value");
        row("RFreqLabel", "QLabel", "RFreqPanel", {688, 4, 34, 16}, "Hertz");
        row("Label8", "QLabel", "RFreqPanel", {12, 4, 99, 16}, "Frequency Right");
        row("RFreqTrackBar", "TrackBar", "RFreqPanel", {4, 19, 685, 25}, "", "Frequency Value");
        row("RFreqEdit", "FloatSpinEditEx", "RFreqPanel", {688, 21, 83, 22}, "0.00",
            "Frequency Value");
        // The two "dB" captions are emptied during creation.
        row("LAmplitudeEditLabel", "QLabel", "LAmplitudePanel", {688, 8, 16, 16}, "");
        row("Label10", "QLabel", "LAmplitudePanel", {10, 4, 72, 16}, "Volume Left");
        row("LAmplitudeTrackBar", "TrackBar", "LAmplitudePanel", {7, 24, 674, 25}, "",
            "Amplitude (Math)");
        // Unlike its slider, the volume field has no hint. hints() checks the same difference by
        // hovering.
        row("LAmplitudeEdit", "FloatSpinEditEx", "LAmplitudePanel", {688, 24, 83, 22}, "0.00");
        row("RAmplitudeLabel", "QLabel", "RAmplitudePanel", {688, 8, 16, 16}, "");
        row("Label12", "QLabel", "RAmplitudePanel", {12, 8, 80, 16}, "Volume Right");
        row("RAmplitudeTrackBar", "TrackBar", "RAmplitudePanel", {8, 24, 673, 25}, "",
            "Amplitude (Math)");
        row("RAmplitudeEdit", "FloatSpinEditEx", "RAmplitudePanel", {688, 24, 83, 22}, "0.00");

        // These two places count from the group box's contents rectangle, so the expected position
        // shifts with the height of the title.
        row("VolumeCheckBox", "QCheckBox", "GroupBox1", {8, 4, 64, 18}, "Volume");
        row("FrequencyCheckBox", "QCheckBox", "GroupBox1", {8, 32, 82, 18}, "Frequency");

        // Docked to the bottom of its page and anchored at its top: it stretches.
        row("AudiogramStringGrid", "StringGrid", "DataTableTabSheet", {0, 56, 792, 436});
        row("ClearTableButton", "QPushButton", "DataTableTabSheet", {8, 8, 84, 37}, "Clear table");
        row("CopyTableToClipboardButton", "QPushButton", "DataTableTabSheet", {136, 9, 150, 36},
            "Copy table to clipboard");
    }

    // Checks one row of the table against the live control. The lookup is by name alone, so that a
    // wrong class is reported as a failed comparison for this row instead of ending the run in
    // control().
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(QRect, designed);
        QFETCH(QString, caption);
        QFETCH(QString, hint);

        QWidget* w = control(name);
        // This must come before the geometry is read, since docked controls on a page that has not
        // been shown may not have their final size yet.
        showPageOf(w);
        // Our own widgets live in the program's namespace.
        QCOMPARE(
            QString::fromLatin1(w->metaObject()->className()).remove(QStringLiteral("tonvara::")),
            kind);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(captionOf(w), caption);
        QCOMPARE(w->toolTip(), hint);

        const QWidget* p = w->parentWidget();
        // Only the designed top is taken from the table. Width and bottom follow the live page,
        // whose size depends on how much room the style gives to the tab bar and the frame.
        if (name == QLatin1String("AudiogramStringGrid")) {
            // Its designed top, stretched to the bottom of the page (436 high at the design
            // size of the page).
            QCOMPARE(w->geometry(),
                     QRect(0, designed.top(), p->width(), p->height() - designed.top()));
        } else if (name == QLatin1String("FreqGenPageControl")) {
            // Two separate claims: the page control fills the window, and the window has the size
            // it was designed with.
            QCOMPARE(w->geometry(), form()->rect());
            QCOMPARE(w->geometry(), designed);
        } else {
            // Only the position moves, the size stays as designed: BgImage at (2, 2, 404, 131) is
            // expected at (3, 3, 404, 131).
            QCOMPARE(w->geometry(), designed.translated(clientOrigin(p)));
        }
    }

    // The memo's text is the About page's; its place is docked to the top of its page.
    void memo()
    {
        auto* memo = control<QPlainTextEdit>(QStringLiteral("AboutMemo"));
        showPageOf(memo);
        const QWidget* page = memo->parentWidget();
        QCOMPARE(page->objectName(), QStringLiteral("AboutTabSheet"));
        QCOMPARE(memo->geometry(), QRect(0, 0, page->width(), 256));
        QVERIFY(memo->isReadOnly());
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        // Any wrapping rule will do except none at all; with NoWrap the line wrap mode checked
        // above would have no effect.
        QVERIFY(memo->wordWrapMode() != QTextOption::NoWrap);
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QVERIFY(memo->toolTip().isEmpty());

        // The user cannot change the text.
        const QString text = memo->toPlainText();
        memo->setFocus();
        QTRY_VERIFY(memo->hasFocus());
        QTest::keyClicks(memo, QStringLiteral("typed"));
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClick(memo, Qt::Key_Backspace);
        // The keys tried inserting letters, a line break and a deletion. They could not cancel
        // out: Backspace would at most take back the Return, and the typed letters would still
        // show.
        QCOMPARE(memo->toPlainText(), text);
    }

    // Panels show their bevels through the frame: a Panel frame is one bevel, a Box frame
    // two (its outer and inner lines shaded oppositely), and Panel2's mid line is its
    // single-line border.
    void panelFrames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("shape");
        QTest::addColumn<int>("shadow");
        QTest::addColumn<int>("lineWidth");
        QTest::addColumn<int>("midLineWidth");
        const auto row = [](const char* name, QFrame::Shape shape, QFrame::Shadow shadow, int line,
                            int mid) {
            // The enums travel as int because the columns are declared as int; panelFrames()
            // converts the live values in the same way.
            QTest::newRow(name) << QString::fromLatin1(name) << int(shape) << int(shadow) << line
                                << mid;
        };
        row("Panel1", QFrame::Panel, QFrame::Raised, 1, 0);        // outer raised
        row("Panel2", QFrame::Box, QFrame::Raised, 1, 1);          // border, raised, lowered
        row("LPhasePanel", QFrame::Box, QFrame::Sunken, 1, 0);     // lowered, raised
        row("RPhasePanel", QFrame::Box, QFrame::Sunken, 1, 0);     // lowered, raised
        row("LFreqPanel", QFrame::Panel, QFrame::Sunken, 1, 0);    // lowered, flat
        row("RFreqPanel", QFrame::Panel, QFrame::Sunken, 1, 0);    // lowered, flat
        row("LAmplitudePanel", QFrame::Box, QFrame::Sunken, 1, 0); // lowered, raised
        row("RAmplitudePanel", QFrame::Box, QFrame::Sunken, 1, 0); // lowered, raised
    }

    void panelFrames()
    {
        QFETCH(QString, name);
        QFETCH(int, shape);
        QFETCH(int, shadow);
        QFETCH(int, lineWidth);
        QFETCH(int, midLineWidth);
        const auto* panel = control<QFrame>(name);
        QCOMPARE(int(panel->frameShape()), shape);
        QCOMPARE(int(panel->frameShadow()), shadow);
        QCOMPARE(panel->lineWidth(), lineWidth);
        QCOMPARE(panel->midLineWidth(), midLineWidth);
    }

    // Panel2's client area is 408 x 135 inside its border; the images fill it inside the
    // two bevels, which is what Qt calls its contents rectangle.
    void previewFrameClientArea()
    {
        // Panel2's outer rectangle is 410 x 137, so taking 1 off each side gives (1, 1, 408, 135),
        // and two more for the bevels give (3, 3, 404, 131). That is the rectangle controls()
        // expects for both images.
        const auto* panel2 = control<QFrame>(QStringLiteral("Panel2"));
        const QRect client(QPoint(Panel2Border, Panel2Border), QSize(408, 135));
        QCOMPARE(panel2->rect().adjusted(Panel2Border, Panel2Border, -Panel2Border, -Panel2Border),
                 client);
        QCOMPARE(panel2->contentsRect(),
                 client.adjusted(Panel2Bevels, Panel2Bevels, -Panel2Bevels, -Panel2Bevels));
    }

    // The group box's check boxes lie inside its contents, below the title and clear of
    // the frame.
    void lockGroup()
    {
        const auto* box = control<QGroupBox>(QStringLiteral("GroupBox1"));
        QVERIFY(!box->isCheckable());
        QVERIFY(!box->isFlat());
        const QFontMetrics metrics(box->font());
        // The height of the font stands in for the lower edge of the title, measured from the top
        // of the box. The check boxes' positions are also in the box's coordinates, so the two can
        // be compared directly.
        const int titleBottom = metrics.height();
        for (const QString& name :
             {QStringLiteral("VolumeCheckBox"), QStringLiteral("FrequencyCheckBox")}) {
            const auto* check = control<QCheckBox>(name);
            QVERIFY2(box->contentsRect().contains(check->geometry()), qPrintable(name));
            QVERIFY2(check->geometry().top() > titleBottom, qPrintable(name));
            QVERIFY(!check->isChecked());
            QVERIFY(!check->isTristate());
            QVERIFY(check->toolTip().isEmpty());
        }
        QVERIFY(!control(QStringLiteral("VolumeCheckBox"))
                     ->geometry()
                     .intersects(control(QStringLiteral("FrequencyCheckBox"))->geometry()));
    }

    void labelColours_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("colour");
        // Taken from the application's palette instead of being fixed as black, so the unit labels
        // may follow whatever text colour the style sets.
        const QColor plain = QApplication::palette().color(QPalette::WindowText);
        QTest::newRow("Phase Left") << QStringLiteral("Label2") << Blue;
        QTest::newRow("Frequency Left") << QStringLiteral("Label4") << Blue;
        QTest::newRow("Volume Left") << QStringLiteral("Label10") << Blue;
        QTest::newRow("Phase Right") << QStringLiteral("Label6") << Red;
        QTest::newRow("Frequency Right") << QStringLiteral("Label8") << Red;
        QTest::newRow("Volume Right") << QStringLiteral("Label12") << Red;
        QTest::newRow("unit label keeps the font colour") << QStringLiteral("LPhaseLabel") << plain;
        QTest::newRow("unit label Hertz") << QStringLiteral("RFreqLabel") << plain;
    }

    // The colour the label's text is painted in, seen in its rendered pixels.
    void labelColours()
    {
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        auto* label = control<QLabel>(name);
        QCOMPARE(label->palette().color(label->foregroundRole()), colour);
        QVERIFY(!label->autoFillBackground());
        QVERIFY(!label->wordWrap());

        // The palette only says which colour is meant; the rendered picture shows which one is
        // really painted, for instance if a style ignored the palette.
        const QImage shot = label->grab().toImage();
        int blue = 0;
        int red = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                // Building a QColor from a pixel value drops its alpha and makes it opaque, which
                // the exact comparison with Blue and Red needs.
                const QColor p(shot.pixel(x, y));
                blue += p == Blue ? 1 : 0;
                red += p == Red ? 1 : 0;
            }
        }
        // Each row checks both counts. A blue label needs at least one pure blue pixel and not a
        // single red one, and a unit label must have neither.
        QCOMPARE(blue > 0, colour == Blue);
        QCOMPARE(red > 0, colour == Red);
    }

    // Walks the focus with real Tab key presses from the first control of a page.
    void tabOrder_data()
    {
        QTest::addColumn<QStringList>("order");
        // Panels are drawn Phase Left, Phase Right, Frequency Left, ... but Tab goes from
        // Phase Left to Frequency Left. The hidden mixer button is skipped.
        QTest::newRow("frequency generator") << QStringList{
            QStringLiteral("LPhaseTrackBar"),     QStringLiteral("LPhaseEdit"),
            QStringLiteral("LFreqTrackBar"),      QStringLiteral("LFreqEdit"),
            QStringLiteral("RPhaseTrackBar"),     QStringLiteral("RPhaseEdit"),
            QStringLiteral("RFreqTrackBar"),      QStringLiteral("RFreqEdit"),
            QStringLiteral("LAmplitudeTrackBar"), QStringLiteral("LAmplitudeEdit"),
            QStringLiteral("RAmplitudeTrackBar"), QStringLiteral("RAmplitudeEdit"),
            QStringLiteral("VolumeCheckBox"),     QStringLiteral("FrequencyCheckBox"),
            QStringLiteral("StartButton"),        QStringLiteral("CaptureDataPointToTableButton")};
        // Tab leaves the grid rather than moving between its cells.
        QTest::newRow("data table") << QStringList{QStringLiteral("AudiogramStringGrid"),
                                                   QStringLiteral("ClearTableButton"),
                                                   QStringLiteral("CopyTableToClipboardButton")};
    }

    void tabOrder()
    {
        QFETCH(QStringList, order);
        QWidget* first = control(order.first());
        showPageOf(first);
        first->setFocus(Qt::TabFocusReason);
        // The focus can arrive late, so this is polled. Names are compared instead of pointers,
        // since the widget that holds the focus may be an inner part of the control.
        QTRY_COMPARE(controlName(QApplication::focusWidget()), order.first());
        QStringList walked{order.first()};
        for (int i = 1; i < order.size(); ++i) {
            // The focus widget is looked up again for each key press, so every Tab goes to
            // wherever the last one led. The walk stops at the last name: 16 controls take 15
            // presses, and wrapping round to the first is not tested.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << controlName(QApplication::focusWidget());
        }
        QCOMPARE(walked, order);
    }

    void sliders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("tickInterval");
        QTest::newRow("LPhaseTrackBar") << QStringLiteral("LPhaseTrackBar") << 0 << 180 << 0 << 1;
        QTest::newRow("RPhaseTrackBar") << QStringLiteral("RPhaseTrackBar") << 0 << 180 << 0 << 1;
        QTest::newRow("LFreqTrackBar")
            << QStringLiteral("LFreqTrackBar") << 1 << 20000 << 1000 << 10;
        QTest::newRow("RFreqTrackBar")
            << QStringLiteral("RFreqTrackBar") << 1 << 20000 << 1000 << 10;
        // The start position 63 is the middle of the range 0 to 126.
        QTest::newRow("LAmplitudeTrackBar (ends at 126)")
            << QStringLiteral("LAmplitudeTrackBar") << 0 << 126 << 63 << 1;
        QTest::newRow("RAmplitudeTrackBar (ends at 126)")
            << QStringLiteral("RAmplitudeTrackBar") << 0 << 126 << 63 << 1;
    }

    void sliders()
    {
        QFETCH(QString, name);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, position);
        QFETCH(int, tickInterval);
        auto* slider = control<TrackBar>(name);
        QCOMPARE(slider->orientation(), Qt::Horizontal);
        QCOMPARE(slider->tickPosition(), QSlider::TicksBelow);
        QCOMPARE(slider->minimum(), minimum);
        QCOMPARE(slider->maximum(), maximum);
        QCOMPARE(slider->position(), position);
        QCOMPARE(slider->tickInterval(), tickInterval);
        QCOMPARE(slider->singleStep(), 1);
        QCOMPARE(slider->pageStep(), 2);

        // The keys move it by those steps and no further than its ends.
        slider->setFocus();
        QTRY_VERIFY(slider->hasFocus());
        // For a frequency slider the positions run 1000, 1001, 1003, 20000, 20000, 1. Page Up
        // raises the value. The start position must lie at least 3 below the maximum, or the
        // expected sums would be cut off at the end of the range.
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(slider->position(), position + 1);
        QTest::keyClick(slider, Qt::Key_PageUp);
        QCOMPARE(slider->position(), position + 3);
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(slider->position(), maximum);
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(slider->position(), maximum);
        QTest::keyClick(slider, Qt::Key_Home);
        QCOMPARE(slider->position(), minimum);
    }

    void fields()
    {
        for (int pair = 0; pair < tonvara::PairCount; ++pair) {
            const FloatSpinEditEx* field = test::fieldOf(*form(), pair);
            // The lines below dereference the pointer, so a missing field has to end the case
            // here.
            QVERIFY(field);
            QCOMPARE(field->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
            QCOMPARE(field->text(), QStringLiteral("0.00"));
            QVERIFY(!field->isReadOnly());
        }
    }

    void buttons_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"StartButton", "CaptureDataPointToTableButton", "ClearTableButton",
                                 "CopyTableToClipboardButton", "VolumeMixerButton"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // No button is the window's default: Enter in a field never presses one.
    void buttons()
    {
        QFETCH(QString, name);
        const auto* button = control<QPushButton>(name);
        QVERIFY(!button->isDefault());
        // Checked apart from isDefault(), because an auto-default button in a dialog becomes the
        // default once it gets the focus, even if it is not the default now.
        QVERIFY(!button->autoDefault());
        QVERIFY(!button->isCheckable());
    }

    void mixerButtonHiddenWithoutMixer()
    {
        const auto* button = control<QPushButton>(QStringLiteral("VolumeMixerButton"));
        // isHidden() says that the button itself was hidden. isVisible() alone would also be false
        // if merely its page were not showing.
        QVERIFY(button->isHidden());
        QVERIFY(!button->isVisible());
        QCOMPARE(button->iconSize(), QSize(16, 16));
        QVERIFY(button->icon().isNull());
        // The space right of the capture button stays empty.
        const QWidget* page = control(QStringLiteral("FreqGenTabSheet"));
        // childAt() ignores hidden widgets, so null means that nothing else covers the place kept
        // for the button.
        QWidget* there = page->childAt(button->geometry().center());
        QVERIFY2(!there, qPrintable(controlName(there)));
    }

    void grid()
    {
        auto* grid = control<StringGrid>(QStringLiteral("AudiogramStringGrid"));
        // The grid's own counts include the fixed row and column, while rowCount() and
        // columnCount() leave them out: 8 is 7 + 1 and 7 is 6 + 1.
        QCOMPARE(grid->gridRowCount(), 8);
        QCOMPARE(grid->gridColumnCount(), 7);
        // The fixed row and column are the header views.
        QCOMPARE(grid->rowCount(), 7);
        QCOMPARE(grid->columnCount(), 6);
        QVERIFY(!grid->horizontalHeader()->isHidden());
        QVERIFY(!grid->verticalHeader()->isHidden());
        QVERIFY(grid->showGrid());
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(grid->selectionMode(), QAbstractItemView::ContiguousSelection);
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectItems);
        QCOMPARE(grid->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        // With key navigation on, Tab would move from cell to cell and the "data table" row of
        // tabOrder() would fail.
        QVERIFY(!grid->tabKeyNavigation());
    }

    void gridCellsNotEditable_data()
    {
        QTest::addColumn<int>("action");
        // The number selects the branch of the switch in gridCellsNotEditable(). 0 has no branch
        // of its own, so the typing follows straight after the click.
        QTest::newRow("typing into a selected cell") << 0;
        QTest::newRow("F2 then typing") << 1;
        QTest::newRow("double click then typing") << 2;
        QTest::newRow("Enter then typing") << 3;
    }

    void gridCellsNotEditable()
    {
        QFETCH(int, action);
        auto* grid = control<StringGrid>(QStringLiteral("AudiogramStringGrid"));
        showPageOf(grid);
        // cell() counts the fixed row and column, the model does not, so grid cell (1, 1) is model
        // index (0, 0), the cell clicked below.
        const QString before = grid->cell(1, 1);
        const QString header = grid->cell(1, 0);
        const QPoint cell = grid->visualRect(grid->model()->index(0, 0)).center();
        // visualRect() gives viewport coordinates, so the click has to go to the viewport and not
        // to the grid. The current row checked below confirms that it hit a cell.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell);
        QTRY_VERIFY(grid->hasFocus());
        QCOMPARE(grid->currentRow(), 0);
        switch (action) {
        case 1:
            QTest::keyClick(grid, Qt::Key_F2);
            break;
        case 2:
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
            break;
        case 3:
            QTest::keyClick(grid, Qt::Key_Return);
            break;
        default:
            break;
        }
        // No editor opened: the focus stays on the grid itself.
        QCOMPARE(QApplication::focusWidget(), grid);
        // The keys go to whatever has the focus, as a user's would, so an editor opened by the
        // first character would receive the rest and Enter would commit it. That is why the focus
        // is checked again after the typing and the cell's text is compared as well.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("57"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), grid);
        // Item views create their cell editors as children of the viewport.
        for (const QLineEdit* editor : grid->viewport()->findChildren<QLineEdit*>())
            QVERIFY(!editor->isVisible());
        QCOMPARE(grid->cell(1, 1), before);
        QCOMPARE(grid->cell(1, 0), header);
    }

    // Hovering shows the control's hint on the generator page; the window shows none.
    void hints_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("at"); // in the control; (-1, -1) for its centre
        QTest::addColumn<QString>("shown");
        const QPoint centre(-1, -1);
        QTest::newRow("phase slider")
            << QStringLiteral("RPhaseTrackBar") << centre << QStringLiteral("Phase Shift");
        QTest::newRow("phase field")
            << QStringLiteral("LPhaseEdit") << centre << QStringLiteral("Phase Shift");
        // At (76, 6) in a field 83 wide and 22 high the pointer is near the right edge in the
        // upper half, over the up arrow rather than the text.
        QTest::newRow("phase field arrows")
            << QStringLiteral("RPhaseEdit") << QPoint(76, 6) << QStringLiteral("Phase Shift");
        QTest::newRow("frequency slider")
            << QStringLiteral("LFreqTrackBar") << centre << QStringLiteral("Frequency Value");
        QTest::newRow("frequency field")
            << QStringLiteral("RFreqEdit") << centre << QStringLiteral("Frequency Value");
        QTest::newRow("volume slider")
            << QStringLiteral("RAmplitudeTrackBar") << centre << QStringLiteral("Amplitude (Math)");
        QTest::newRow("volume field shows none")
            << QStringLiteral("LAmplitudeEdit") << centre << QString();
        QTest::newRow("name label shows none") << QStringLiteral("Label2") << centre << QString();
        QTest::newRow("unit label shows none")
            << QStringLiteral("LFreqLabel") << centre << QString();
        // The point lies between the controls of the panel: right of the name label, which ends at
        // x = 103, left of the unit label at 688, and above the slider, which begins at y = 19.
        QTest::newRow("bare panel shows none")
            << QStringLiteral("LFreqPanel") << QPoint(400, 8) << QString();
        QTest::newRow("preview shows none") << QStringLiteral("FImage") << centre << QString();
        QTest::newRow("lock check box shows none")
            << QStringLiteral("VolumeCheckBox") << centre << QString();
        QTest::newRow("start button shows none")
            << QStringLiteral("StartButton") << centre << QString();
        // Right of the mixer button no control lies.
        QTest::newRow("bare page shows none")
            << QStringLiteral("FreqGenTabSheet") << QPoint(785, 140) << QString();
        QTest::newRow("mixer button once shown")
            << QStringLiteral("VolumeMixerButton") << centre << QStringLiteral("Volume Control");
        QTest::newRow("grid shows none")
            << QStringLiteral("AudiogramStringGrid") << centre << QString();
        QTest::newRow("memo shows none") << QStringLiteral("AboutMemo") << centre << QString();
    }

    void hints()
    {
        QFETCH(QString, name);
        QFETCH(QPoint, at);
        QFETCH(QString, shown);
        QTRY_VERIFY(!QToolTip::isVisible());
        QWidget* w = control(name);
        showPageOf(w);
        // The button starts hidden because no mixer is found, and a hidden button cannot show its
        // hint.
        if (name == QLatin1String("VolumeMixerButton"))
            w->setVisible(true); // as when a mixer is found
        if (at == QPoint(-1, -1))
            at = centreOf(w);
        // The event goes to the innermost widget under the point, as the mouse's would.
        QWidget* leaf = w->childAt(at);
        // childAt() found an inner widget, so the point is converted to that widget's coordinates.
        // Without a child there, the control gets the event itself and the point stays as it is.
        if (leaf)
            at = leaf->mapFrom(w, at);
        else
            leaf = w;
        // The event is made by hand, so the test does not depend on the hover delay or the real
        // pointer. Qt passes a tool tip event that a widget does not accept on to its parents, so
        // the rows that expect none also cover the panel, the page and the window behind the
        // control.
        QHelpEvent event(QEvent::ToolTip, at, leaf->mapToGlobal(at));
        QApplication::sendEvent(leaf, &event);
        if (shown.isEmpty()) {
            QVERIFY2(!QToolTip::isVisible(), qPrintable(QToolTip::text()));
        } else {
            QVERIFY(QToolTip::isVisible());
            QCOMPARE(QToolTip::text(), shown);
        }
    }

    void decibelLabelsBlankAfterCreation()
    {
        QCOMPARE(control<QLabel>(QStringLiteral("LAmplitudeEditLabel"))->text(), QString());
        QCOMPARE(control<QLabel>(QStringLiteral("RAmplitudeLabel"))->text(), QString());
    }

    // Creation selects the generator page and blanks the dB labels whatever the window
    // showed before, so it does not rely on the layout file's current page.
    void creationSelectsGeneratorPage_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("from the data table") << QStringLiteral("DataTableTabSheet");
        QTest::newRow("from the About page") << QStringLiteral("AboutTabSheet");
    }

    void creationSelectsGeneratorPage()
    {
        QFETCH(QString, before);
        // Sets up the opposite of what creation should leave: another page in front and both
        // labels filled. Otherwise the checks at the end would pass even if FormCreate() did
        // nothing.
        pageControl()->setCurrentWidget(control(before));
        control<QLabel>(QStringLiteral("LAmplitudeEditLabel"))->setText(QStringLiteral("dB"));
        control<QLabel>(QStringLiteral("RAmplitudeLabel"))->setText(QStringLiteral("dB"));
        // init() stopped the timer. Confirming that here makes the later isActive() check prove
        // that this very call started it.
        QVERIFY(!test::access(*form()).Timer1()->isActive());
        test::access(*form()).FormCreate();
        // Its last step starts the start-up timer.
        QVERIFY(test::access(*form()).Timer1()->isActive());
        // Stopped again so that no tick can change the window while the rest is checked.
        test::access(*form()).Timer1()->stop();
        QCOMPARE(pageControl()->currentWidget()->objectName(), QStringLiteral("FreqGenTabSheet"));
        QCOMPARE(control<QLabel>(QStringLiteral("LAmplitudeEditLabel"))->text(), QString());
        QCOMPARE(control<QLabel>(QStringLiteral("RAmplitudeLabel"))->text(), QString());
    }

    // FImage lies above BgImage at the same place; creation painted the background
    // picture onto its surface at (0, 0), and the pane shows that surface.
    void previewSurfaceAfterCreation()
    {
        auto* panel2 = control<QFrame>(QStringLiteral("Panel2"));
        auto* fimage = control<ImageControl>(QStringLiteral("FImage"));
        auto* bgimage = control<ImageControl>(QStringLiteral("BgImage"));
        QCOMPARE(fimage->geometry(), bgimage->geometry());
        const QObjectList stack = panel2->children();
        // Qt paints sibling widgets in the order of the child list, so the later entry lies on
        // top.
        QVERIFY(stack.indexOf(fimage) > stack.indexOf(bgimage));
        QCOMPARE(panel2->childAt(fimage->geometry().center()), fimage);
        QCOMPARE(panel2->childAt(fimage->geometry().topLeft()), fimage);
        // QRect::bottomRight() is the last pixel inside the rectangle, so this point still belongs
        // to the image. Together with the centre and the top left corner it shows that nothing
        // covers FImage there.
        QCOMPARE(panel2->childAt(fimage->geometry().bottomRight()), fimage);

        QCOMPARE(bgimage->picture().size(), QSize(402, 128));
        QVERIFY(fimage->hasSurface());
        const QImage surface = fimage->surface();
        QCOMPARE(surface.size(), QSize(404, 131));
        // Grabbed through Panel2 and not from FImage alone, so the picture contains everything
        // stacked at that place, as the user sees it.
        const QImage shown = panel2->grab(fimage->geometry()).toImage();
        QCOMPARE(shown.size(), surface.size());
        int black = 0;
        // The loops cover the background picture of 402 x 128 only. The surface is 404 x 131, and
        // its last 2 columns and 3 rows are not compared.
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 402; ++x) {
                const bool isBlack = tonvara::backgroundIsBlack(x, y);
                const QRgb expected = isBlack ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                black += isBlack ? 1 : 0;
                // qRgb() gives a fully opaque value, so a transparent pixel of the right colour
                // would fail too.
                if (surface.pixel(x, y) != expected || shown.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2)").arg(x).arg(y)));
            }
        }
        // An independent total: without it a backgroundIsBlack() that answered the same everywhere
        // would go unnoticed as long as the picture agreed with it.
        QCOMPARE(black, 228);
        QCOMPARE(test::access(*form()).state().PreviewColumns, 405);
    }

    // FormCreate's last step starts the one-shot timer; it ticks once.
    void startUpTimer()
    {
        // The timer of the window made by init() has been stopped, so this case drops that window
        // and builds one whose timer still runs.
        m_window.reset();
        Window window;
        QTimer* timer = window.form->findChild<QTimer*>(QStringLiteral("Timer1"));
        QCOMPARE(timer, test::access(*window.form).Timer1());
        QCOMPARE(timer->parent(), window.form.get());
        QCOMPARE(timer->interval(), 300);
        QVERIFY(timer->isActive());
        // The spy can be attached this late because a timer fires only from the event loop, which
        // first runs in wait(). It is declared after the window and so is destroyed before the
        // timer it watches.
        QSignalSpy ticks(timer, &QTimer::timeout);
        // Returns at the first tick, normally after about 300 ms; the 10 seconds are only the
        // limit for a slow machine.
        QVERIFY(ticks.wait(10000));
        QCOMPARE(ticks.count(), 1);
        QVERIFY(!timer->isActive());
    }

    void resizing_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("grown") << QSize(1100, 760);
        QTest::newRow("wider only") << QSize(1000, 522);
        QTest::newRow("taller only") << QSize(798, 700);
        QTest::newRow("shrunk") << QSize(700, 450);
        QTest::newRow("shorter than the grid") << QSize(760, 400);
    }

    // The page control fills the window, the grid keeps its designed top and stretches to
    // the bottom of its page (its header always shows, and scroll bars come when the rows
    // do not fit), the memo stays at the top of its page, both as wide as the page;
    // nothing else moves.
    void resizing()
    {
        QFETCH(QSize, size);
        QStringList fixed = designedControls();
        for (const char* docked : {"FreqGenPageControl", "AudiogramStringGrid", "AboutMemo"})
            fixed.removeOne(QString::fromLatin1(docked));
        QMap<QString, QRect> before;
        // These places are relative to each control's parent, so they are comparable after the
        // resize whichever page is showing.
        for (const QString& name : fixed)
            before.insert(name, control(name)->geometry());
        // The room that the tab bar and the frame take from the page, measured before the resize
        // because it depends on the style. For a page of 792 x 492 in the window of 798 x 522 it
        // is 6 x 30, and a window of 1100 x 760 then needs pages of 1094 x 730.
        const QSize pageMargin = pageControl()->size() - pageControl()->currentWidget()->size();

        form()->resize(size);
        // The platform may carry out a resize later than the call, so the size is polled before
        // anything that depends on it is compared.
        QTRY_COMPARE(form()->size(), size);
        QCOMPARE(pageControl()->geometry(), QRect(QPoint(0, 0), size));

        for (int i = 0; i < pageControl()->count(); ++i) {
            // Each page has to be brought to the front first, since a hidden one may keep its old
            // size until it is shown.
            pageControl()->setCurrentIndex(i);
            QCOMPARE(pageControl()->widget(i)->size(), size - pageMargin);
        }
        auto* grid = control(QStringLiteral("AudiogramStringGrid"));
        showPageOf(grid);
        const QWidget* dataPage = grid->parentWidget();
        QCOMPARE(grid->geometry(), QRect(0, 56, dataPage->width(), dataPage->height() - 56));
        // The lookup above was for a plain QWidget, so this unchecked cast relies on the grid's
        // class, which controls() verifies.
        auto* table = static_cast<StringGrid*>(grid);
        QVERIFY(table->horizontalHeader()->isVisible());
        // The header must begin just inside the grid's frame, at the grid's designed top of 56,
        // even when the window is too short for all the rows.
        QCOMPARE(table->horizontalHeader()->mapTo(dataPage, QPoint(0, 0)).y(),
                 56 + table->frameWidth());
        // The height the whole table needs: the header row plus the sum of all row heights, which
        // is what length() of the vertical header returns.
        const int rowsHeight =
            table->horizontalHeader()->height() + table->verticalHeader()->length();
        // The bar must be visible exactly when that height exceeds the grid's height less its
        // frame at top and bottom. Both outcomes are checked, and polled because scroll bars may
        // be updated after the resize.
        QTRY_COMPARE(table->verticalScrollBar()->isVisible(),
                     rowsHeight > grid->height() - 2 * table->frameWidth());
        auto* memo = control(QStringLiteral("AboutMemo"));
        showPageOf(memo);
        QCOMPARE(memo->geometry(), QRect(0, 0, memo->parentWidget()->width(), 256));

        // Covers the controls of all the pages. They keep their places even at 700 x 450, where
        // parts of them lie outside the window.
        for (const QString& name : fixed)
            QCOMPARE(control(name)->geometry(), before.value(name));
    }
};

// Creates the QApplication that the widgets need and runs the private slots as test cases. The moc
// output is included below because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
