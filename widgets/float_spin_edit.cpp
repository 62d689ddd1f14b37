// SPDX-License-Identifier: MIT
#include "widgets/float_spin_edit.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/field_text.h"
#include "core/number_text.h"
#include "widgets/accessible_widgets.h"
#include "widgets/error_reporter.h"

namespace tonvara {

namespace {

// Qt's line edit inserts no text for a key pressed with Control (alone or with Shift):
// those are its shortcuts (copy, paste, undo, select all, ...), left to it.
bool isShortcutChord(Qt::KeyboardModifiers modifiers)
{
    const auto chord = modifiers & ~Qt::KeypadModifier;
    return chord == Qt::ControlModifier || chord == (Qt::ControlModifier | Qt::ShiftModifier);
}

// A key's text that the line edit would insert: anything but control characters (Enter,
// Backspace, Escape, Delete and the Control chords carry those).
bool insertsText(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() != QChar::Other_Control; });
}

QString typedText(const QString& text)
{
    return QString::fromStdString(typedFieldText(text.toStdU32String()));
}

} // namespace

FloatSpinEditEx::FloatSpinEditEx(QWidget* parent) : QAbstractSpinBox(parent)
{
    installAccessibleInterfaces();
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setAccelerated(false);
    setKeyboardTracking(true);
    // No limit of our own on the text's length: whatever the user pastes is kept.
    lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    // The initial value 0 in the field's own two-decimal form.
    lineEdit()->setText(QStringLiteral("0.00"));
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] { userEdited(); });
}

void FloatSpinEditEx::setText(const QString& text)
{
    if (text == lineEdit()->text())
        return;
    writeText(text);
    if (m_onChange)
        m_onChange();
}

void FloatSpinEditEx::writeText(const QString& text)
{
    const bool wasBlocked = lineEdit()->blockSignals(true);
    lineEdit()->setText(text);
    lineEdit()->blockSignals(wasBlocked);
    update();
    announceValue();
}

void FloatSpinEditEx::setValueRange(double minimum, double maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
}

void FloatSpinEditEx::announceValue()
{
    // Typed characters are echoed by the screen reader itself; a value the program
    // writes, a step or Enter is told as a new value while the field has the focus. The
    // rewrite on leaving is not: the focus is on its way to the next control.
    if (!QAccessible::isActive() || !hasFocus())
        return;
    const std::optional<double> value = tryTextToNumber(text().toStdString());
    QAccessibleValueChangeEvent event(this, value ? QVariant(*value) : QVariant(text()));
    QAccessible::updateAccessibility(&event);
}

void FloatSpinEditEx::userEdited()
{
    guarded([this] {
        if (m_onChange)
            m_onChange();
    });
}

QValidator::State FloatSpinEditEx::validate(QString&, int&) const
{
    // Every text may stand in the field; the program decides what it accepts.
    return QValidator::Acceptable;
}

void FloatSpinEditEx::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled FloatSpinEditEx::stepEnabled() const
{
    return StepUpEnabled | StepDownEnabled;
}

void FloatSpinEditEx::stepBy(int steps)
{
    // Every step is one: Qt asks for ten with Control held on the arrows, or for a page.
    if (steps == 0)
        return;
    guarded([&] {
        setText(QString::fromStdString(steppedText(text().toStdString(), steps > 0 ? 1 : -1)));
    });
}

bool FloatSpinEditEx::raiseKeyDown(QKeyEvent* event)
{
    const std::uint16_t code = virtualKeyCode(event->key(), event->modifiers());
    std::uint16_t key = code;
    if (m_onKeyDown)
        guarded([&] { m_onKeyDown(key, event->modifiers()); });
    return !(code != 0 && key == 0);
}

bool FloatSpinEditEx::event(QEvent* event)
{
    // Text an input method commits is typed text too; the spin box hands input method
    // events to its line edit from here. What it shows while composing (the preedit) is
    // not part of the field's text.
    if (event->type() == QEvent::InputMethod) {
        auto* input = static_cast<QInputMethodEvent*>(event);
        if (!input->commitString().isEmpty()) {
            QInputMethodEvent filtered(input->preeditString(), input->attributes());
            filtered.setCommitString(typedText(input->commitString()), input->replacementStart(),
                                     input->replacementLength());
            const bool handled = QAbstractSpinBox::event(&filtered);
            event->setAccepted(filtered.isAccepted());
            return handled;
        }
    }
    // Tab moves the focus before keyPressEvent would see it; it is a key like any other.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            if (!raiseKeyDown(key)) {
                event->accept();
                return true;
            }
        }
    }
    return QAbstractSpinBox::event(event);
}

void FloatSpinEditEx::keyPressEvent(QKeyEvent* event)
{
    if (!raiseKeyDown(event)) {
        // The handler consumed the key: the field does not act on it.
        event->accept();
        return;
    }

    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Only the bare arrow keys step, and by one; with a modifier held they do nothing.
        if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier)
            stepBy(event->key() == Qt::Key_Up ? 1 : -1);
        event->accept();
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        event->accept();
        return;
    default:
        break;
    }

    // Every character a key would put into the text is filtered, whatever the modifiers
    // or the length of the key's text: a comma becomes a full stop, and only what the
    // field takes gets in.
    if (!isShortcutChord(event->modifiers()) && insertsText(event->text())) {
        const QString kept = typedText(event->text());
        if (!kept.isEmpty())
            lineEdit()->insert(kept);
        event->accept();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void FloatSpinEditEx::wheelEvent(QWheelEvent* event)
{
    // One step per notch whatever the modifiers; fine-grained wheels add up to a notch.
    // Qt reports a wheel turned with Alt held as horizontal.
    const QPoint delta = event->angleDelta();
    m_wheelRemainder += delta.y() != 0 ? delta.y() : delta.x();
    const int notches = m_wheelRemainder / WheelNotch;
    m_wheelRemainder -= notches * WheelNotch;
    for (int i = 0; i < std::abs(notches); ++i)
        stepBy(notches > 0 ? 1 : -1);
    event->accept();
}

void FloatSpinEditEx::enterText(const QString& text)
{
    // The very events the keyboard would bring, handed to this field's own handling, so
    // the key-down handler, the typing filter and the change events run as for the hands;
    // then what moving to another control does. The focus stays where it is.
    lineEdit()->selectAll();
    for (const char32_t c : text.toStdU32String()) {
        const QString typed = QString::fromStdU32String(std::u32string(1, c));
        const int key = c >= U'a' && c <= U'z' ? int(c - U'a' + U'A')
                        : c > U' ' && c < 0x7F ? int(c)
                                               : int(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
        keyPressEvent(&press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, typed);
        keyReleaseEvent(&release);
    }
    leave(true);
}

void FloatSpinEditEx::keyReleaseEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !event->isAutoRepeat()) {
        const QString typed = text();
        guarded(
            [this] { setText(QString::fromStdString(endOfEditingText(text().toStdString()))); });
        // A value entered as it is typed is told as well.
        if (text() == typed)
            announceValue();
    }
    QAbstractSpinBox::keyReleaseEvent(event);
}

void FloatSpinEditEx::focusOutEvent(QFocusEvent* event)
{
    const auto reason = event->reason();
    // Another window taking the focus is not leaving the field for another control.
    const bool leftForControl =
        reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
    if (leftForControl)
        leave(window()->isActiveWindow());
    QAbstractSpinBox::focusOutEvent(event);
}

void FloatSpinEditEx::leave(bool rewrite)
{
    if (rewrite)
        guarded(
            [this] { setText(QString::fromStdString(endOfEditingText(text().toStdString()))); });
    guarded([this] {
        if (m_onExit)
            m_onExit();
    });
}

std::uint16_t FloatSpinEditEx::virtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers)
{
    const bool keypad = modifiers & Qt::KeypadModifier;
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return static_cast<std::uint16_t>((keypad ? 0x60 : 0x30) + (qtKey - Qt::Key_0));
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return static_cast<std::uint16_t>(0x41 + (qtKey - Qt::Key_A));
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return static_cast<std::uint16_t>(0x70 + (qtKey - Qt::Key_F1));
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
        return 18;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    case Qt::Key_Meta:
        return 91;
    case Qt::Key_Plus:
        return keypad ? 0x6B : 0xBB;
    case Qt::Key_Minus:
        return keypad ? 0x6D : 0xBD;
    case Qt::Key_Period:
        return keypad ? 0x6E : 0xBE;
    case Qt::Key_Comma:
        return 0xBC;
    default:
        return 0;
    }
}

} // namespace tonvara
