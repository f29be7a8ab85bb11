#pragma once

#include <QLocale>
#include <QStringList>
#include <QTranslator>

// The game's texts, and Qt's own, in the player's language, for as long as this lives. The
// texts in the code are the Japanese originals; a catalogue for each other language the game
// speaks is in the game's resources.
class Translations
{
public:
    static inline const QString catalogues = QStringLiteral(":/i18n");

    // Takes the first language in uiLanguages, most wanted first, that the game speaks, Japanese
    // included; English where only others are asked for, and Japanese where none is ("C").
    // Qt's own texts come from Qt's catalogues in the same language. A catalogue of the game's
    // that cannot be read leaves everything untranslated.
    explicit Translations(const QStringList &uiLanguages, const QString &folder = catalogues);
    ~Translations();
    Translations(const Translations &) = delete;
    Translations &operator=(const Translations &) = delete;

    // The languages with a catalogue in folder, as ISO 639 codes.
    static QStringList shipped(const QString &folder = catalogues);
    // The language the texts are in: "ja" where they are untranslated.
    QString language() const { return m_language; }

private:
    QLocale m_locale; // the default before
    QTranslator m_game;
    QTranslator m_qt;
    QString m_language = QStringLiteral("ja");
};
