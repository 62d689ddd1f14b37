// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractSpinBox>
#include <cstdint>
#include <functional>

class QLineEdit;

namespace tonvara {

// A text field for a floating-point number with up/down arrows at its right. Its
// handlers are plain callables that the window can detach (set to none) and attach:
//  - OnChange: on every change of the text, by the user, by the field's own rewrite
//    or stepping, or by setText; synchronous; nothing when the text stays the same;
//  - OnKeyDown: for every key pressed, before the field acts, with the virtual key code
//    (Enter is 13);
//  - OnExit: when the focus moves to another control of the window.
// Enter released, or leaving the field while the window is active, rewrites the text
// in two-decimal form (before OnExit). The bare Up/Down keys, the wheel and the arrows
// step by 1, without limit, whatever modifiers are held; other keys do not step. Every
// typed character (keys with any modifier, text of any length, input methods) is
// filtered to digits, + - E e and ".", a comma becoming "."; pasted text is not filtered.
// The text has no length limit. Assistive technologies read the field as a spin button
// whose value is the number shown, within the range set by setValueRange; they hear of
// each new value the program writes, a step and Enter.
class FloatSpinEditEx : public QAbstractSpinBox {
    Q_OBJECT

public:
    using ChangeHandler = std::function<void()>;
    using ExitHandler = std::function<void()>;
    using KeyDownHandler = std::function<void(std::uint16_t& key, Qt::KeyboardModifiers shift)>;

    explicit FloatSpinEditEx(QWidget* parent = nullptr);

    // Programmatic write. When the text differs and OnChange is attached, OnChange runs
    // before this returns; an error it raises propagates to the caller.
    void setText(const QString& text);

    // Types `text` over the whole text and leaves the field, through the same handling as
    // the keyboard's keys and a move of the focus to another control (key-down handler,
    // filter, change events, the rewrite in two-decimal form, OnExit), without taking or
    // moving the focus. Enter alone would not do: a text already in two-decimal form
    // applies only when the field is left, which a person's next click does.
    void enterText(const QString& text);

    // The range the field's values belong in, as assistive technologies are told; the
    // field itself takes any text.
    void setValueRange(double minimum, double maximum);
    double minimumValue() const { return m_minimum; }
    double maximumValue() const { return m_maximum; }

    // The line edit inside, for the field's accessible interface.
    QLineEdit* editor() const { return lineEdit(); }

    void setOnChange(ChangeHandler handler) { m_onChange = std::move(handler); }
    bool hasOnChange() const { return static_cast<bool>(m_onChange); }
    void setOnExit(ExitHandler handler) { m_onExit = std::move(handler); }
    void setOnKeyDown(KeyDownHandler handler) { m_onKeyDown = std::move(handler); }

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void stepBy(int steps) override;

    // Windows-style virtual key code of a Qt key, 0 where there is none.
    static std::uint16_t virtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers);

protected:
    StepEnabled stepEnabled() const override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Raises OnKeyDown; false when the handler consumed the key.
    bool raiseKeyDown(QKeyEvent* event);
    void userEdited();
    // What leaving the field for another control does: the rewrite, then OnExit.
    void leave(bool rewrite);
    void writeText(const QString& text);
    void announceValue();

    // Angle of one wheel notch, in eighths of a degree.
    static constexpr int WheelNotch = 120;
    int m_wheelRemainder = 0;
    double m_minimum = 0;
    double m_maximum = 0;

    ChangeHandler m_onChange;
    ExitHandler m_onExit;
    KeyDownHandler m_onKeyDown;
};

} // namespace tonvara
