// SPDX-License-Identifier: MIT
// The About page: version, description and build stamp.

#include <QPlainTextEdit>

#include "core/about_lines.h"
#include "core/build_stamp.h"
#include "core/version.h"
#include "ui_main_form.h"
#include "window/main_form.h"

namespace tonvara {

void TMainForm::FillAboutPage()
{
    m_state.ProductVersionText = std::string(ProductVersion);
    m_state.TargetPlatformText = TargetPlatformName();
    ui->AboutMemo->clear();
    const AboutLines lines = BuildAboutLines(m_state.ProductVersionText, m_state.TargetPlatformText,
                                             CompilationDate, CompilationHour, CompilationMinute);
    for (const std::string& line : lines)
        ui->AboutMemo->appendPlainText(QString::fromStdString(line));
    // Read line by line from the top: a caret the keys move (read-only text has none by
    // default), on the first line.
    ui->AboutMemo->setTextInteractionFlags(ui->AboutMemo->textInteractionFlags() |
                                           Qt::TextSelectableByKeyboard);
    ui->AboutMemo->moveCursor(QTextCursor::Start);
}

} // namespace tonvara
