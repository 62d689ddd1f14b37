// The About page and the volume mixer button.

#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>

#include "core/build_stamp.h"
#include "core/version.h"
#include "core/about_lines.h"
#include "window/main_form.h"
#include "core/mixer_search.h"
#include "ui_main_form.h"

using namespace tonvara;

namespace {

constexpr int GlyphSize = 16;

// A path in the system's file name encoding, as Qt takes it.
QString localPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

bool isExecutableFile(const std::string& path) {
    const QFileInfo info(localPath(path));
    return info.isFile() && info.isExecutable();
}

// The mixer's own icon from the desktop's icon theme, else the generic volume control
// icon, drawn at (0, 0) on a 16 x 16 glyph whose other pixels stay transparent; with no
// icon at all the glyph stays plain.
QPixmap mixerGlyph(const QString& mixerName) {
    QIcon icon = QIcon::fromTheme(mixerName);
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("multimedia-volume-control"));
    QPixmap glyph(GlyphSize, GlyphSize);
    glyph.fill(Qt::transparent);
    if (!icon.isNull()) {
        QPainter painter(&glyph);
        icon.paint(&painter, QRect(0, 0, GlyphSize, GlyphSize));
    }
    return glyph;
}

} // namespace

void TMainForm::FillAboutPage() {
    m_state.ProductVersionText = std::string(ProductVersion);
    m_state.TargetPlatformText = TargetPlatformName();
    ui->AboutMemo->clear();
    const AboutLines lines = BuildAboutLines(m_state.ProductVersionText, m_state.TargetPlatformText,
                                             CompilationDate, CompilationHour, CompilationMinute);
    for (const std::string& line : lines)
        ui->AboutMemo->appendPlainText(QString::fromStdString(line));
}

void TMainForm::SetUpMixerButton() {
    // Resolved once, to an absolute path: a click starts exactly this file, never one
    // that a search through the working folder would find.
    m_mixerPath = findOnSearchPath(MixerNames, qgetenv("PATH").toStdString(), isExecutableFile);
    if (m_mixerPath.empty())
        return;
    QPushButton* button = ui->VolumeMixerButton;
    button->setIconSize(QSize(GlyphSize, GlyphSize));
    button->setIcon(QIcon(mixerGlyph(QFileInfo(localPath(m_mixerPath)).fileName())));
    button->setVisible(true);
}

void TMainForm::VolumeMixerButtonClick() {
    if (m_mixerPath.empty())
        return;
    // A new, independent process each time, started without a shell; whether it
    // starts is not reported.
    QProcess::startDetached(localPath(m_mixerPath), {});
}
