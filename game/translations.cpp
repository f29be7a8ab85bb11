#include "game/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>

namespace {

const QString prefix = QStringLiteral("nupipokari_");

// The language the player's list asks for: the first one the game speaks, else English for any
// real language; empty where the list names none (the "C" locale, or junk).
QString chosen(const QStringList &uiLanguages, const QStringList &shipped)
{
    bool asked = false;
    for (const QString &name : uiLanguages) {
        const QLocale::Language language = QLocale(name).language();
        if (language == QLocale::C || language == QLocale::AnyLanguage)
            continue;
        if (language == QLocale::Japanese)
            return QStringLiteral("ja");
        const QString code = QLocale::languageToCode(language);
        if (shipped.contains(code))
            return code;
        asked = true;
    }
    return asked ? QStringLiteral("en") : QString();
}

} // namespace

Translations::Translations(const QStringList &uiLanguages, const QString &folder)
{
    const QString language = chosen(uiLanguages, shipped(folder));
    // Where no language is asked for, Qt's own texts stay as Qt has them, and so does the
    // window; a Japanese desktop gets Qt's in Japanese. The game's texts need no catalogue then.
    if (language.isEmpty())
        return;
    if (language != m_language) {
        // A catalogue cut short after its header reads as one that holds nothing.
        if (!m_game.load(QDir(folder).filePath(prefix + language + QStringLiteral(".qm")))
            || m_game.isEmpty())
            return;
        QCoreApplication::installTranslator(&m_game);
        m_language = language;
    }
    // The window writes each language in its own script's faces.
    QLocale::setDefault(QLocale(language));
    // Qt's catalogues are a package of their own; the game speaks as well without them.
    if (m_qt.load(QStringLiteral("qtbase_") + language,
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&m_qt);
}

Translations::~Translations()
{
    QLocale::setDefault(m_locale);
    QCoreApplication::removeTranslator(&m_qt);
    QCoreApplication::removeTranslator(&m_game);
}

QStringList Translations::shipped(const QString &folder)
{
    QStringList languages;
    const QStringList files
        = QDir(folder).entryList({prefix + QStringLiteral("*.qm")}, QDir::Files);
    for (const QString &file : files)
        languages << file.mid(prefix.size()).chopped(3);
    return languages;
}
