// SPDX-License-Identifier: MIT
#include "widgets/error_reporter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>

#include "core/message_text.h"

namespace tonvara {

namespace {

// Longest run of characters without a blank that a box shows on one line. A box wraps
// its text at blanks only, so a longer run would widen it beyond small screens.
constexpr int LongestRun = 60;

// Copies the text while counting characters since the last blank, and puts a line break before the
// one that would exceed LongestRun. A run of 61 becomes a line of 60 and a line of 1.
QString breakLongRuns(const QString& text)
{
    QString broken;
    broken.reserve(text.size() + text.size() / LongestRun);
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        run = c.isSpace() ? 0 : run + 1;
        // Breaking before a low surrogate would split a character stored as two units, so the
        // break waits for the next unit.
        if (run > LongestRun && !c.isLowSurrogate()) {
            broken += QLatin1Char('\n');
            // The character appended below is the first of the new line.
            run = 1;
        }
        broken += c;
    }
    return broken;
}

} // namespace

QString textForBox(const QString& text, int longest)
{
    // Shortening comes first: it turns line breaks into visible symbols, so breaks inserted
    // earlier would be lost.
    return breakLongRuns(shortenedText(text, longest));
}

QString shortenedText(const QString& text, int longest)
{
    // longest must not be negative, since the cast would make it a huge limit.
    return QString::fromStdU16String(
        tonvara::shortenedText(text.toStdU16String(), std::size_t(longest)));
}

namespace {

class StandardBoxes final : public ErrorReporter {
public:
    void showMessage(const QString& text) override
    {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(),
                        textForBox(text), QMessageBox::Ok, QApplication::activeWindow());
        // Without this Qt would guess the format and could render text that looks like markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }

    void showError(const QString& text, ErrorKind /*kind*/) override
    {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                        textForBox(text), QMessageBox::NoButton, QApplication::activeWindow());
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(
            QStringLiteral("Press Continue to go on working, or End program to close it at once."));
        QPushButton* carryOn = box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
        QPushButton* end = box.addButton(QStringLiteral("End program"), QMessageBox::RejectRole);
        box.setDefaultButton(carryOn);
        box.setEscapeButton(carryOn); // Escape must never end the program
        box.exec();
        // _Exit ends the process with status 1 at once, running no destructors or atexit handlers.
        if (box.clickedButton() == end)
            std::_Exit(1);
    }
};

StandardBoxes standardBoxes;
// Never null, because setErrorReporter replaces nullptr with the standard boxes.
ErrorReporter* current = &standardBoxes;

} // namespace

ErrorReporter& errorReporter()
{
    return *current;
}

void setErrorReporter(ErrorReporter* reporter)
{
    current = reporter ? reporter : &standardBoxes;
}

} // namespace tonvara
