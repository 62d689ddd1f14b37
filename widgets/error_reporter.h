// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <exception>

#include "core/number_text.h"

namespace tonvara {

// Where the program's two kinds of message go: the modal box with an OK button that
// the tone builder uses for a refused frequency, and the application-wide error box
// that reports an error a handler did not finish. Tests install a recorder instead.
class ErrorReporter {
public:
    // What ended a handler: a text that is not a number (its message is the one the user
    // meets), or anything else, a fault of the program itself. The box is the same; a
    // script is told which it was.
    enum class ErrorKind { InvalidNumber, Internal };

    virtual ~ErrorReporter() = default;
    virtual void showMessage(const QString& text) = 0;
    virtual void showError(const QString& text, ErrorKind kind) = 0;
};

// A text as a message box shows it, so the box never grows beyond the screen: control
// characters (line breaks, tabs) as their visible symbols, and a text longer than
// `longest` characters as its start and its end with an ellipsis between, so the message
// still says which text it is about; a run of more than 60 characters without a blank
// is broken into lines, since a box wraps at blanks only.
QString textForBox(const QString& text, int longest = 200);
// The same without the line breaks, for a message that is not shown in a box (an error
// sent back to a script): core/message_text.h for a QString.
QString shortenedText(const QString& text, int longest = 200);

// The reporter in use; the standard boxes unless a test installed another.
ErrorReporter& errorReporter();
// nullptr restores the standard boxes. The caller keeps ownership.
void setErrorReporter(ErrorReporter* reporter);

// Installs a reporter for its own lifetime and puts the one before back however the
// scope is left, an exception included.
class ErrorReporterSwap {
public:
    explicit ErrorReporterSwap(ErrorReporter& reporter) : m_previous(&errorReporter())
    {
        setErrorReporter(&reporter);
    }
    ~ErrorReporterSwap() { setErrorReporter(m_previous); }
    ErrorReporterSwap(const ErrorReporterSwap&) = delete;
    ErrorReporterSwap& operator=(const ErrorReporterSwap&) = delete;

private:
    ErrorReporter* m_previous;
};

// Every entry from Qt (signal, event override, timer) runs its handler through this:
// an error ends the handler and is reported, and never crosses a Qt frame.
template <class F> void guarded(F&& handler) noexcept
{
    using Kind = ErrorReporter::ErrorKind;
    try {
        handler();
    } catch (const ConversionError& e) {
        errorReporter().showError(QString::fromUtf8(e.what()), Kind::InvalidNumber);
    } catch (const std::exception& e) {
        errorReporter().showError(QString::fromUtf8(e.what()), Kind::Internal);
    } catch (...) {
        errorReporter().showError(QStringLiteral("Unknown error"), Kind::Internal);
    }
}

} // namespace tonvara
