// SPDX-License-Identifier: MIT
#include "window/mixer_button.h"

#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>

#include "core/mixer_search.h"

namespace tonvara {

namespace {

constexpr int GlyphSize = 16;

// A path in the system's file name encoding, as Qt takes it.
QString localPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

bool isExecutableFile(const std::string& path)
{
    const QFileInfo info(localPath(path));
    return info.isFile() && info.isExecutable();
}

// The mixer's own icon from the desktop's icon theme, else the generic volume control
// icon; with no icon at all a plain glyph whose pixels are all transparent. The icon
// itself is kept, not a 16 x 16 picture of it, so the button takes it at its device size
// on every screen (32 x 32 pixels at a ratio of 2) from the theme's own sizes.
QIcon mixerGlyph(const QString& mixerName)
{
    QIcon icon = QIcon::fromTheme(mixerName);
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("multimedia-volume-control"));
    if (icon.isNull()) {
        QPixmap plain(GlyphSize, GlyphSize);
        plain.fill(Qt::transparent);
        icon = QIcon(plain);
    }
    return icon;
}

} // namespace

MixerButton::MixerButton(QPushButton* VolumeMixerButton) : m_button(VolumeMixerButton) {}

void MixerButton::SetUpMixerButton()
{
    // Resolved once, to an absolute path: a click starts exactly this file, never one
    // that a search through the working folder would find.
    m_mixerPath = findOnSearchPath(MixerNames, qgetenv("PATH").toStdString(), isExecutableFile);
    if (m_mixerPath.empty())
        return;
    m_button->setIconSize(QSize(GlyphSize, GlyphSize));
    m_button->setIcon(mixerGlyph(QFileInfo(localPath(m_mixerPath)).fileName()));
    m_button->setVisible(true);
}

void MixerButton::launch() const
{
    if (m_mixerPath.empty())
        return;
    // Started without a shell; whether it starts is not reported.
    QProcess::startDetached(localPath(m_mixerPath), {});
}

} // namespace tonvara
