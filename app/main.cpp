#include "app/sessionend.h"
#include "game/form1.h"
#include "game/translations.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const Translations translations(QLocale::system().uiLanguages());
    // The launcher's name, so that docks match the window to it (Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("net.nupipokari.NupiPokari"));
#ifdef NUPIPOKARI_SYSTEM_LAYOUT
    Form1 window({}, {}, InstallLayout::System);
#else
    Form1 window;
#endif
    SessionEnd session(window);
    window.show();
    return session.exec();
}
