// SPDX-License-Identifier: MIT
// The number field and the slider on their own, driven by real key, mouse and wheel
// events.

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include "support/test_support.h"
#include "widgets/float_spin_edit.h"
#include "widgets/track_bar.h"

using namespace tonvara;

namespace {

// A window with a number field, a second control to move the focus to, and a slider.
struct Fixture {
    // Declared first because the members below pass its address as their parent while they are
    // being initialised. As their Qt parent it also deletes them, which is why nothing here frees
    // the raw pointers.
    QWidget window;
    FloatSpinEditEx* field = new FloatSpinEditEx(&window);
    // Created straight after the field, so the default tab order, which follows creation, makes it
    // the next stop. tabLeavesTheField relies on that.
    QPushButton* other = new QPushButton(QStringLiteral("other"), &window);
    TrackBar* slider = new TrackBar(&window);
    // Field and slider share one list. Comparing the whole list therefore checks the order of the
    // events and also that nothing else was raised. Entries read "change 12", "exit 7.00", "key 13
    // 440" or "slider 125".
    QStringList log; // what the handlers saw, in order

    Fixture()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(other);
        layout->addWidget(slider);
        // Set before the slider's handler is installed, so no position change made here can reach
        // the log.
        slider->setRange(0, 126);
        // The handlers read the text from the field when they run instead of being handed it, so
        // each entry shows the state the field was in at that moment.
        field->setOnChange([this] { log << "change " + field->text(); });
        field->setOnExit([this] { log << "exit " + field->text(); });
        // The key code arrives by reference. This handler only reads it, so the field goes on with
        // the key it was sent.
        field->setOnKeyDown([this](std::uint16_t& key, Qt::KeyboardModifiers) {
            log << QString("key %1 %2").arg(key).arg(field->text());
        });
        slider->setOnChange([this] { log << QString("slider %1").arg(slider->position()); });
        // Activation is only requested here and completes later through the event loop. Tests that
        // depend on focus must wait for it with ready().
        window.show();
        window.activateWindow();
    }

    // Returns false if the window does not become active before the timeout, so callers wrap it in
    // QVERIFY and stop there. Without an active window, setting the focus does not deliver the
    // focus events the tests look for.
    bool ready() { return QTest::qWaitForWindowActive(&window); }

    // The line edit inside the spin box, for what the field is not asked to do directly: moving
    // the cursor and pasting.
    QLineEdit* editor() const { return field->findChild<QLineEdit*>(); }

    // Gives the field the focus and empties the log. Tests write their starting text before
    // calling this, so that the "change" entry of that write is wiped and the log holds only what
    // the tested action raises.
    void focusField()
    {
        field->setFocus(Qt::OtherFocusReason);
        log.clear();
    }

    // Finds where the current style draws an arrow, so a test can click it with a real mouse
    // event. The option is filled by hand because the spin box's own initStyleOption is protected.
    // The point is in the field's coordinates, which is what QTest::mouseClick expects.
    QPoint arrowPoint(QStyle::SubControl arrow) const
    {
        QStyleOptionSpinBox option;
        option.initFrom(field);
        option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
        option.buttonSymbols = field->buttonSymbols();
        // Both directions are marked as available, which matches a field that steps without limit.
        option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        option.frame = true;
        return field->style()->subControlRect(QStyle::CC_SpinBox, &option, arrow, field).center();
    }
};

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table first, and its
// partner then runs once per row. Tests that need the window build their own Fixture, so no text,
// focus or log carries over from one row to the next. The clipboard does outlive a test, so every
// test that pastes sets it first.
class TestNumberField : public QObject {
    Q_OBJECT

private slots:
    void initialTextIsZeroInTwoDecimals()
    {
        // Built without the fixture: no parent, no handlers and never shown, so the text is what
        // the constructor alone leaves.
        FloatSpinEditEx field;
        QCOMPARE(field.text(), QString("0.00"));
    }

    // Programmatic writes raise the change event before returning, once per new text.
    void programmaticWrites()
    {
        // No wait for the window here, since these writes need no focus. The log is compared
        // without running the event loop in between, so an event that was merely queued would be
        // missing.
        Fixture f;
        f.field->setText("12");
        QCOMPARE(f.log, QStringList{"change 12"});
        f.field->setText("12");
        QCOMPARE(f.log, QStringList{"change 12"});
        // A null handler removes the fixture's one. The write of 13 still changes the text but
        // adds no entry, so the log keeps its single "change 12".
        f.field->setOnChange(nullptr);
        f.field->setText("13");
        QCOMPARE(f.field->text(), QString("13"));
        QCOMPARE(f.log, QStringList{"change 12"});
        QVERIFY(!f.field->hasOnChange());
    }

    // The key-down event comes before the field acts on the key, with its virtual code;
    // the change event follows the text.
    void keyDownComesFirst()
    {
        Fixture f;
        QVERIFY(f.ready());
        f.field->setText("4");
        f.focusField();
        // Puts the cursor behind the 4 with nothing selected, so the typed 4 is appended to give
        // 44 instead of replacing the text.
        f.editor()->end(false);
        QTest::keyClick(f.field, Qt::Key_4);
        // The letter's code, 65, is reported although the field refuses the character. That is why
        // the log ends with a key entry and no change after it.
        QTest::keyClick(f.field, Qt::Key_A);
        QCOMPARE(f.log, (QStringList{"key 52 4", "change 44", "key 65 44"}));
    }

    // Maps Qt key values and modifiers to the codes the key-down handler receives. Qt's own values
    // are different for most non-character keys, so they cannot be passed on as they are.
    void virtualKeyCodes_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("code");
        QTest::newRow("Return") << int(Qt::Key_Return) << 0 << 13;
        // Qt has separate values for the main and the keypad Enter, yet both must give 13.
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 13;
        QTest::newRow("digit") << int(Qt::Key_7) << 0 << 0x37;
        // Qt reports the same Key_7 for both digits and only the keypad modifier tells them apart:
        // 0x37 on the main row, 0x67 on the keypad.
        QTest::newRow("keypad digit") << int(Qt::Key_7) << int(Qt::KeypadModifier) << 0x67;
        QTest::newRow("letter") << int(Qt::Key_E) << 0 << 0x45;
        QTest::newRow("Tab") << int(Qt::Key_Tab) << 0 << 9;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << 27;
        QTest::newRow("Up") << int(Qt::Key_Up) << 0 << 38;
        QTest::newRow("Delete") << int(Qt::Key_Delete) << 0 << 46;
        // A modifier key pressed alone is a key of its own and has a code too.
        QTest::newRow("Shift alone") << int(Qt::Key_Shift) << 0 << 16;
    }

    void virtualKeyCodes()
    {
        QFETCH(int, qtKey);
        QFETCH(int, modifiers);
        QFETCH(int, code);
        // The function is static, so neither a field nor a window is needed.
        QCOMPARE(int(FloatSpinEditEx::virtualKeyCode(qtKey, Qt::KeyboardModifiers(modifiers))),
                 code);
    }

    // Enter's release rewrites the text in two-decimal form; an equal text raises nothing.
    void enterReleaseRewrites_data()
    {
        // The last column is the complete log expected after the release. An empty list means that
        // the rewrite gave the same text and raised no event.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("whole number") << "440"
                                      << "440.00" << QStringList{"change 440.00"};
        QTest::newRow("already two decimals") << "440.00"
                                              << "440.00" << QStringList{};
        // An exponent without digits does not read as a number, so the rewrite falls back to zero
        // instead of keeping the 1.
        QTest::newRow("not a number") << "1e"
                                      << "0.00" << QStringList{"change 0.00"};
        QTest::newRow("empty") << ""
                               << "0.00" << QStringList{"change 0.00"};
        QTest::newRow("exponent") << "2.5e2"
                                  << "250.00" << QStringList{"change 250.00"};
    }

    void enterReleaseRewrites()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QStringList, changes);
        Fixture f;
        QVERIFY(f.ready());
        // Written by the program and not typed, so a row can start from any text without passing
        // the typing filter.
        f.field->setText(typed);
        f.focusField();
        // Press and release are sent separately, since keyClick would hide which of the two does
        // the rewriting.
        QTest::keyPress(f.field, Qt::Key_Return);
        QCOMPARE(f.field->text(), typed); // nothing on the press itself
        // The press may log only its own key event, for example "key 13 440". With that entry
        // taken out the log must be empty, and it is then also ready for the comparison after the
        // release.
        f.log.removeAll("key 13 " + typed);
        QVERIFY(f.log.isEmpty());
        QTest::keyRelease(f.field, Qt::Key_Return);
        QCOMPARE(f.field->text(), shown);
        QCOMPARE(f.log, changes);
    }

    // Leaving for another control rewrites first, then raises the exit event; another
    // window taking the focus is not leaving.
    void leavingRewritesThenExits()
    {
        Fixture f;
        QVERIFY(f.ready());
        f.field->setText("7");
        f.focusField();
        // Moves the focus inside the same window. The exit handler already reads 7.00, which shows
        // that the rewrite was finished before the exit event.
        f.other->setFocus(Qt::TabFocusReason);
        QCOMPARE(f.log, (QStringList{"change 7.00", "exit 7.00"}));

        f.field->setText("8");
        f.focusField();
        // It has no parent, so it is a separate top-level window and activating it takes the focus
        // away from the whole fixture window.
        QWidget popup;
        popup.show();
        popup.activateWindow();
        // The checks below expect that nothing happened, so they mean something only once the
        // other window is active and the field has lost the focus.
        QVERIFY(QTest::qWaitForWindowActive(&popup));
        QVERIFY(f.log.isEmpty());
        QCOMPARE(f.field->text(), QString("8"));
    }

    void tabLeavesTheField()
    {
        Fixture f;
        QVERIFY(f.ready());
        f.field->setText("3.5");
        f.focusField();
        // One key press goes through the whole chain: the key event sees the raw 3.5, the rewrite
        // makes it 3.50, and the exit event comes last.
        QTest::keyClick(f.field, Qt::Key_Tab);
        QVERIFY(f.other->hasFocus());
        QCOMPARE(f.log, (QStringList{"key 9 3.5", "change 3.50", "exit 3.50"}));
    }

    // Up/Down keys, the wheel and the arrows step by 1 in two-decimal form, without
    // limit; from a text that is not a number they step to 0.
    void stepping_data()
    {
        // The "how" column names the action, and stepping() picks the event to send by that name.
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("result");
        QTest::newRow("Up key") << "1000"
                                << "up key"
                                << "1001.00";
        // 0.5 - 1 = -0.5: a step passes through zero instead of stopping there.
        QTest::newRow("Down key") << "0.5"
                                  << "down key"
                                  << "-0.50";
        QTest::newRow("wheel up") << "20000"
                                  << "wheel up"
                                  << "20001.00";
        QTest::newRow("wheel down") << "-7"
                                    << "wheel down"
                                    << "-8.00";
        QTest::newRow("up arrow") << "126"
                                  << "up arrow"
                                  << "127.00";
        QTest::newRow("down arrow") << "0"
                                    << "down arrow"
                                    << "-1.00";
        // The step only replaces the text by zero and adds nothing to it: the result is 0.00, not
        // 1.00.
        QTest::newRow("Up key from a non-number") << "abc"
                                                  << "up key"
                                                  << "0.00";
        QTest::newRow("wheel from empty") << ""
                                          << "wheel down"
                                          << "0.00";
    }

    void stepping()
    {
        QFETCH(QString, start);
        QFETCH(QString, how);
        QFETCH(QString, result);
        Fixture f;
        QVERIFY(f.ready());
        f.field->setText(start);
        f.focusField();
        // Names are matched one by one and the last else stands for "down arrow". A new name in
        // the table needs its own branch, or it would click the down arrow.
        if (how == "up key")
            QTest::keyClick(f.field, Qt::Key_Up);
        else if (how == "down key")
            QTest::keyClick(f.field, Qt::Key_Down);
        else if (how == "wheel up")
            tonvara::test::turnWheel(f.field, 1);
        else if (how == "wheel down")
            tonvara::test::turnWheel(f.field, -1);
        else if (how == "up arrow")
            QTest::mouseClick(f.field, Qt::LeftButton, {}, f.arrowPoint(QStyle::SC_SpinBoxUp));
        else
            QTest::mouseClick(f.field, Qt::LeftButton, {}, f.arrowPoint(QStyle::SC_SpinBoxDown));
        QCOMPARE(f.field->text(), result);
        // Looks for the entry instead of comparing the whole log, because the arrow keys also log
        // their key event first, such as "key 38 1000".
        QVERIFY(f.log.contains("change " + result));
    }

    // Typed characters are filtered; a typed comma becomes a full stop; pasted text is not
    // filtered.
    void typedAndPastedText()
    {
        Fixture f;
        QVERIFY(f.ready());
        f.field->setText("");
        f.focusField();
        // The x, the space and the a are dropped and the comma turns into a full stop, which
        // leaves 12.5e-3+E. as the text. The filter judges single characters and not whether the
        // result is a number.
        QTest::keyClicks(f.field, "1x2,5 e-3a+E.");
        QCOMPARE(f.field->text(), QString("12.5e-3+E."));

        f.field->setText("");
        QApplication::clipboard()->setText("12,5 Hz");
        // Calls the line edit's paste directly. The Ctrl+V route has its own test in
        // pasteShortcutIsNotFiltered.
        f.editor()->paste();
        QCOMPARE(f.field->text(), QString("12,5 Hz"));
    }

    // Whatever modifiers are held, whatever the key's text or an input method commits,
    // only the characters the field takes reach its text; the Control chords stay the
    // line edit's shortcuts, so pasting works and is not filtered.
    void everyTypedCharacterIsFiltered_data()
    {
        // Key, text and modifiers describe one event sent after "12" has been typed. "shown" is
        // the whole text afterwards, so "12" means that nothing got through.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("shown");
        // The modifiers column holds int, and a table value must have exactly the type of its
        // column.
        const int none = Qt::NoModifier;
        QTest::newRow("Alt+x") << int(Qt::Key_X) << "x" << int(Qt::AltModifier) << "12";
        QTest::newRow("Alt+y") << int(Qt::Key_Y) << "y" << int(Qt::AltModifier) << "12";
        QTest::newRow("Alt+digit") << int(Qt::Key_5) << "5" << int(Qt::AltModifier) << "125";
        // AltGr arrives as Control and Alt together. It has to count as typing, unlike Control
        // alone in the last row, and the comma is still turned into a full stop.
        QTest::newRow("AltGr comma")
            << int(Qt::Key_Comma) << "," << int(Qt::ControlModifier | Qt::AltModifier) << "12.";
        // One character outside the 16-bit range, so the event's text holds two QChars, a
        // surrogate pair. Neither half may reach the field.
        QTest::newRow("emoji") << int(Qt::Key_unknown) << QString::fromUtf8("\xF0\x9F\x98\x80")
                               << none << "12";
        QTest::newRow("zero-width space")
            << int(Qt::Key_unknown) << QString(QChar(0x200B)) << none << "12";
        QTest::newRow("soft hyphen")
            << int(Qt::Key_unknown) << QString(QChar(0x00AD)) << none << "12";
        QTest::newRow("word joiner")
            << int(Qt::Key_unknown) << QString(QChar(0x2060)) << none << "12";
        // The filter works on each character of the event's text: the 3 is kept and the a dropped,
        // which gives 123.
        QTest::newRow("two characters, one key") << int(Qt::Key_unknown) << "3a" << none << "123";
        // Unicode counts this as a digit too, so a test such as QChar::isDigit would let it
        // through. The field takes only 0 to 9.
        QTest::newRow("Arabic-Indic digit")
            << int(Qt::Key_unknown) << QString(QChar(0x0663)) << none << "12";
        QTest::newRow("fullwidth digit")
            << int(Qt::Key_unknown) << QString(QChar(0xFF13)) << none << "12";
        QTest::newRow("space") << int(Qt::Key_Space) << " " << none << "12";
        QTest::newRow("Shift and a sign")
            << int(Qt::Key_Plus) << "+" << int(Qt::ShiftModifier) << "12+";
        QTest::newRow("Ctrl+5 is a shortcut, not typing")
            << int(Qt::Key_5) << "5" << int(Qt::ControlModifier) << "12";
    }

    void everyTypedCharacterIsFiltered()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, modifiers);
        QFETCH(QString, shown);
        Fixture f;
        QVERIFY(f.ready());
        f.field->setText("");
        f.focusField();
        QTest::keyClicks(f.field, "12");
        // sendKeyEvent lets key, text and modifiers be chosen independently, while keyClick
        // derives the text from the key and could not produce most of these rows.
        QTest::sendKeyEvent(QTest::Press, f.field, Qt::Key(key), text,
                            Qt::KeyboardModifiers(modifiers));
        QTest::sendKeyEvent(QTest::Release, f.field, Qt::Key(key), text,
                            Qt::KeyboardModifiers(modifiers));
        QCOMPARE(f.field->text(), shown);
    }

    void inputMethodTextIsFiltered()
    {
        Fixture f;
        QVERIFY(f.ready());
        f.field->setText("");
        f.focusField();
        // The first argument is the text still being composed. Nothing is committed, so the field
        // must remain empty.
        QInputMethodEvent composing(QStringLiteral("4x"), {});
        QApplication::sendEvent(f.field, &composing);
        QCOMPARE(f.field->text(), QString()); // what is being composed is not text yet
        QInputMethodEvent commit;
        // Split into two literals because a hex escape takes in every hex digit after it, so the 0
        // would otherwise become part of \x8B. Of the committed text 1, the comma as a full stop,
        // 5 and 0 remain. The two decimals of 1.50 are typed ones and do not come from a rewrite.
        commit.setCommitString(QString::fromUtf8("1a,5\xE2\x80\x8B"
                                                 "0\xF0\x9F\x98\x80"));
        QApplication::sendEvent(f.field, &commit);
        QCOMPARE(f.field->text(), QString("1.50"));
    }

    void pasteShortcutIsNotFiltered()
    {
        Fixture f;
        QVERIFY(f.ready());
        f.field->setText("");
        f.focusField();
        QApplication::clipboard()->setText(QString::fromUtf8("12,5\xE2\x80\x8B Hz"));
        // Sends the real chord, so it also shows that the key filter lets Control shortcuts
        // through to the line edit.
        QTest::keyClick(f.field, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.field->text(), QString::fromUtf8("12,5\xE2\x80\x8B Hz"));
    }

    // Only the bare arrow keys step, by one; the wheel and the field's own arrows always
    // step by one, whatever modifiers are held.
    void steppingWithModifiers_data()
    {
        // Every row starts from "1000". A result of "1000" without decimals means that no step
        // took place, since a step always writes two decimals.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("result");
        QTest::newRow("Ctrl+Up") << "up key" << int(Qt::ControlModifier) << "1000";
        QTest::newRow("Shift+Up") << "up key" << int(Qt::ShiftModifier) << "1000";
        QTest::newRow("Alt+Down") << "down key" << int(Qt::AltModifier) << "1000";
        QTest::newRow("Page Up") << "page up" << int(Qt::NoModifier) << "1000";
        // The keypad modifier only says where the key sits. It is not a held key, so this still
        // counts as a bare arrow.
        QTest::newRow("keypad Up") << "up key" << int(Qt::KeypadModifier) << "1001.00";
        QTest::newRow("Ctrl+wheel") << "wheel up" << int(Qt::ControlModifier) << "1001.00";
        QTest::newRow("Shift+wheel") << "wheel up" << int(Qt::ShiftModifier) << "1001.00";
        // With Alt held, some platforms report the wheel as horizontal movement. The sideways
        // amount must then step like a vertical one.
        QTest::newRow("Alt+wheel, reported sideways")
            << "wheel sideways" << int(Qt::AltModifier) << "1001.00";
        // One notch is 120 units. Two events of 60 add up to one step, while a single 60 leaves
        // the text untouched.
        QTest::newRow("two half notches") << "half notches" << int(Qt::NoModifier) << "1001.00";
        QTest::newRow("one half notch") << "half notch" << int(Qt::NoModifier) << "1000";
        QTest::newRow("Ctrl+click on the up arrow")
            << "up arrow" << int(Qt::ControlModifier) << "1001.00";
    }

    void steppingWithModifiers()
    {
        QFETCH(QString, how);
        QFETCH(int, modifiers);
        QFETCH(QString, result);
        const auto held = Qt::KeyboardModifiers(modifiers);
        Fixture f;
        QVERIFY(f.ready());
        f.field->setText("1000");
        f.focusField();
        if (how == "up key")
            QTest::keyClick(f.field, Qt::Key_Up, held);
        else if (how == "down key")
            QTest::keyClick(f.field, Qt::Key_Down, held);
        else if (how == "page up")
            QTest::keyClick(f.field, Qt::Key_PageUp, held);
        else if (how == "wheel up")
            tonvara::test::turnWheelBy(f.field, QPoint(0, 120), held);
        else if (how == "wheel sideways")
            tonvara::test::turnWheelBy(f.field, QPoint(120, 0), held);
        else if (how == "half notches") {
            // Both events go to the same field, which has to remember the first 60 until the
            // second one completes the notch.
            tonvara::test::turnWheelBy(f.field, QPoint(0, 60), held);
            tonvara::test::turnWheelBy(f.field, QPoint(0, 60), held);
        } else if (how == "half notch")
            tonvara::test::turnWheelBy(f.field, QPoint(0, 60), held);
        else
            QTest::mouseClick(f.field, Qt::LeftButton, held, f.arrowPoint(QStyle::SC_SpinBoxUp));
        QCOMPARE(f.field->text(), result);
    }

    // No length limit of the field's own: a long pasted text is kept whole.
    void longPasteIsKept()
    {
        Fixture f;
        QVERIFY(f.ready());
        // 40001 characters, more than the 32767 a QLineEdit accepts by default. The closing x
        // shows that the end of the text survived as well.
        const QString pasted = QString("1").repeated(40000) + "x";
        QApplication::clipboard()->setText(pasted);
        f.field->setText("");
        f.focusField();
        f.editor()->paste();
        QCOMPARE(f.field->text(), pasted);
    }

    void sliderWrites_data()
    {
        // Each write starts from position 63. "position" is where the slider must end up, and
        // "raised" tells whether exactly one change event is expected.
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("raised");
        QTest::newRow("inside the range") << 100 << 100 << true;
        QTest::newRow("above: clamped") << 127 << 126 << true;
        QTest::newRow("below: clamped") << -5 << 0 << true;
        QTest::newRow("equal: nothing") << 63 << 63 << false;
        QTest::newRow("clamped to equal: nothing") << 63 << 63 << false;
    }

    void sliderWrites()
    {
        QFETCH(int, written);
        QFETCH(int, position);
        QFETCH(bool, raised);
        Fixture f;
        // The handler is taken off while the slider moves to its starting point, so that this move
        // is not logged. It is put back before the write under test.
        f.slider->setOnChange(nullptr);
        f.slider->setPosition(63);
        f.slider->setOnChange([&] { f.log << QString("slider %1").arg(f.slider->position()); });
        f.slider->setPosition(written);
        QCOMPARE(f.slider->position(), position);
        // The handler reads the slider's position, so a write of 127 must be logged as "slider
        // 126", the clamped value and not the written one.
        QCOMPARE(f.log, raised ? QStringList{QString("slider %1").arg(position)} : QStringList{});
    }

    void sliderKeysRaiseOncePerPosition()
    {
        Fixture f;
        QVERIFY(f.ready());
        f.slider->setFocus();
        // This write logs an entry of its own, so the log is cleared before the keys are sent.
        f.slider->setPosition(124);
        f.log.clear();
        QTest::keyClick(f.slider, Qt::Key_Right);
        QTest::keyClick(f.slider, Qt::Key_PageUp); // page step 2, clamped at 126
        QTest::keyClick(f.slider, Qt::Key_Right);  // at the end: no new position
        QCOMPARE(f.log, (QStringList{"slider 125", "slider 126"}));
        // The fixture sets nothing but the range, so the step sizes and the tick marks checked
        // here come from the slider itself.
        QCOMPARE(f.slider->singleStep(), 1);
        QCOMPARE(f.slider->pageStep(), 2);
        QCOMPARE(f.slider->tickPosition(), QSlider::TicksBelow);
    }
};

// Creates a full QApplication, which widgets need. The moc file is included below because a class
// with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_MAIN(TestNumberField)
#include "tst_number_field.moc"
