#include "game/form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The launcher's name, so that docks match the window to it (Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("net.nupipokari.NupiPokari"));
    Form1 window;
    window.show();
    return app.exec();
}
