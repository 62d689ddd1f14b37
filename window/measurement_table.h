// SPDX-License-Identifier: MIT
#pragma once

// The measurement table: captured rows in the grid, clear, and copy to the clipboard.
// The grid is the only store of the rows: the copy reads the cells back.

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace tonvara {

class StringGrid;

class MeasurementTable {
public:
    // `fieldText(pair)` is the text a value field shows now.
    using FieldText = std::function<QString(int pair)>;
    // `NextTableRow` is the window's state: the grid row the next capture fills.
    MeasurementTable(StringGrid* grid, std::int32_t& NextTableRow, FieldText fieldText);

    // NextTableRow := 1 and the header texts of columns 1 to 6.
    void InitMeasurementTable();
    // Appends the six field texts as the next numbered row; returns its number.
    std::int32_t capture();
    // Empties the table: eight rows (the header and seven empty), numbering from 1 again.
    void clear();
    // The captured rows as the clipboard text (with its three closing NULs).
    std::string tableText() const;
    // Puts the table text on the clipboard, up to its first NUL.
    void copyToClipboard() const;

    // The buttons that capture, clear and copy: each tells a screen reader what it did,
    // in its description, before what it does.
    void setFeedbackButtons(QWidget* capture, QWidget* clear, QWidget* copy);

private:
    struct FeedbackButton {
        QWidget* button = nullptr;
        QString description; // what the button does
    };
    // Tells `news` by the button's description, followed by what the button does.
    static void tell(const FeedbackButton& target, const QString& news);

    FeedbackButton m_captureButton;
    FeedbackButton m_clearButton;
    FeedbackButton m_copyButton;
    StringGrid* m_grid;
    std::int32_t& m_nextTableRow;
    FieldText m_fieldText;
};

} // namespace tonvara
