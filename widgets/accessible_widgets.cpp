// SPDX-License-Identifier: MIT
#include "widgets/accessible_widgets.h"

#include <QAccessibleWidget>
#include <QFrame>
#include <QLineEdit>

#include "core/number_text.h"
#include "widgets/accessible_grid.h"
#include "widgets/float_spin_edit.h"
#include "widgets/string_grid.h"

namespace tonvara {

namespace {

// The number field: a spin button whose value is the number its text shows (none for a
// text that is no number), within the range the window gave it, in steps of one; its
// text is the text shown, with the caret and selection of its line edit.
class FloatSpinEditAccessible : public QAccessibleWidget,
                                public QAccessibleValueInterface,
                                public QAccessibleTextInterface {
public:
    explicit FloatSpinEditAccessible(FloatSpinEditEx* field)
        : QAccessibleWidget(field, QAccessible::SpinBox)
    {
    }

    FloatSpinEditEx* field() const { return static_cast<FloatSpinEditEx*>(widget()); }
    QLineEdit* editor() const { return field()->editor(); }

    // The line edit and the arrows are parts of the one control.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return field()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.selectableText = true;
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // Value
    QVariant currentValue() const override
    {
        const std::optional<double> value = tryTextToNumber(field()->text().toStdString());
        return value ? QVariant(*value) : QVariant();
    }
    void setCurrentValue(const QVariant& value) override
    {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (ok)
            field()->enterText(QString::fromStdString(fixedTwoDecimals(number)));
    }
    QVariant maximumValue() const override { return field()->maximumValue(); }
    QVariant minimumValue() const override { return field()->minimumValue(); }
    QVariant minimumStepSize() const override { return 1.0; }

    // Text
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !editor()->hasSelectedText())
            return;
        *startOffset = editor()->selectionStart();
        *endOffset = *startOffset + int(editor()->selectedText().size());
    }
    int selectionCount() const override { return editor()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            editor()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            editor()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return editor()->cursorPosition(); }
    void setCursorPosition(int position) override { editor()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override
    {
        return field()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(field()->text().size()); }
    QRect characterRect(int offset) const override
    {
        // The caret's rectangle at the offset, one character wide, on the screen.
        const QString shown = field()->text();
        const QFontMetrics metrics = editor()->fontMetrics();
        const QRect caret = editor()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int caretX = metrics.horizontalAdvance(shown.left(editor()->cursorPosition()));
        const int x = caret.center().x() - caretX + metrics.horizontalAdvance(shown.left(offset));
        const int width = offset < shown.size() ? metrics.horizontalAdvance(shown.at(offset)) : 1;
        const QRect local(x, caret.top(), width, caret.height());
        return QRect(editor()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return editor()->cursorPositionAt(editor()->mapFromGlobal(point));
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }
};

QAccessibleInterface* ourInterface(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("tonvara::FloatSpinEditEx"))
        return new FloatSpinEditAccessible(static_cast<FloatSpinEditEx*>(widget));
    if (className == QLatin1String("tonvara::StringGrid"))
        return newStringGridAccessible(static_cast<StringGrid*>(widget));
    // A plain widget shown as a window is a window (a frame to AT-SPI), as a main window
    // or a dialog is.
    if (className == QLatin1String("QWidget") && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
    // A plain frame inside a window is a panel that groups controls, not a window.
    if (className == QLatin1String("QFrame") && !widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Pane);
    return nullptr;
}

} // namespace

void installAccessibleInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(&ourInterface);
        return true;
    }();
    (void)installed;
}

} // namespace tonvara
