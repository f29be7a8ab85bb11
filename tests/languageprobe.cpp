// Prints, one a line, the language the game takes on this desktop as its main() does, the
// caption of its quit button and Qt's own text for undoing, for tst_translations.

#include "game/translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Translations translations(QLocale::system().uiLanguages());
    QTextStream(stdout) << translations.language() << '\n'
                        << QCoreApplication::translate("Form1", "終わる？") << '\n'
                        << QCoreApplication::translate("QWidgetTextControl", "&Undo") << '\n';
    return 0;
}
