#include "widgets/error_reporter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>

namespace tonvara {

namespace {

class StandardBoxes final : public ErrorReporter {
public:
    void showMessage(const QString& text) override
    {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                        QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    }

    void showError(const QString& text) override
    {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text,
                        QMessageBox::NoButton, QApplication::activeWindow());
        box.setInformativeText(QStringLiteral(
            "Press Continue to go on working, or End program to close it at once."));
        QPushButton* carryOn = box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
        QPushButton* end = box.addButton(QStringLiteral("End program"), QMessageBox::RejectRole);
        box.setDefaultButton(carryOn);
        box.setEscapeButton(carryOn); // Escape must never end the program
        box.exec();
        if (box.clickedButton() == end)
            std::_Exit(1);
    }
};

StandardBoxes standardBoxes;
ErrorReporter* current = &standardBoxes;

} // namespace

ErrorReporter& errorReporter() { return *current; }

void setErrorReporter(ErrorReporter* reporter) { current = reporter ? reporter : &standardBoxes; }

} // namespace tonvara
