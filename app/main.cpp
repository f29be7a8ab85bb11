#include "game/form1.h"
#include "game/sessionend.h"
#include "game/translations.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const Translations translations(QLocale::system().uiLanguages());
    // The launcher's name, so that docks match the window to it (Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("net.nupipokari.NupiPokari"));
    Form1 window;
    SessionEnd session(window);
    window.show();
    return session.exec();
}
