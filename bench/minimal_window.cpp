// SPDX-License-Identifier: MIT
// The baseline for start-up figures: the least a Qt Widgets program does to show a
// window of the same size (no layout file, no sound server, no tone).

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Baseline"));
    window.resize(798, 522);
    window.show();
    return QApplication::exec();
}
