// SPDX-License-Identifier: MIT
#include "window/mixer_button.h"

#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <algorithm>
#include <cmath>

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

// The level as a percentage the way the desktop's mixers show it: PulseAudio's volume
// scale, which pavucontrol, pavucontrol-qt and pwvucontrol use, is the cube root of the
// linear factor (a factor of 0.125 is their 50 %).
int mixerPercent(double linearVolume)
{
    return static_cast<int>(std::lround(std::cbrt(std::max(linearVolume, 0.0)) * 100));
}

} // namespace

MixerButton::MixerButton(QPushButton* VolumeMixerButton)
    : m_button(VolumeMixerButton), m_toolTip(VolumeMixerButton->toolTip())
{
}

void MixerButton::showStreamLevel(const std::optional<SoundService::StreamLevel>& level)
{
    const int percent = level ? mixerPercent(level->volume) : 100;
    QString state;
    if (level && level->muted)
        state = percent == 100 ? QStringLiteral("is muted")
                               : QStringLiteral("is muted and at %1 %").arg(percent);
    else if (percent != 100)
        state = QStringLiteral("is at %1 %").arg(percent);
    m_button->setToolTip(
        state.isEmpty()
            ? m_toolTip
            : QStringLiteral("%1 \u2014 Tonvara's stream %2 in the mixer").arg(m_toolTip, state));
}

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
