/*
 * Checks the game's translations from outside and from inside. A probe program is started under
 * chosen locale variables and prints what it picked. Translations is built over catalogues that
 * cannot be read. A game's end writes its result under each language's plural rules. The .ts
 * sources in the tree are checked both by running lupdate over a copy and by comparing
 * placeholders. The messages helper turns a .ts file's XML into a list that both catalogue tests
 * read, and both share the one row list of .ts files. Tests that need a window build it with
 * testForm over a fresh temporary folder, so no scores carry from one row to the next.
 */
#include "game/translations.h"
#include "testform.h"
#include "testutil.h"

#include <QLibraryInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtTest>

// The game in the player's language: which one the desktop picks, what a catalogue that cannot
// be read leaves, the result's plural forms, and catalogues that hold every text whole.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void desktopPicksTheLanguage_data();
    void desktopPicksTheLanguage();
    void unreadableCatalogueLeavesJapanese_data();
    void unreadableCatalogueLeavesJapanese();
    void resultSpeaksInPluralForms_data();
    void resultSpeaksInPluralForms();
    void cataloguesHoldEveryTextOfTheCode_data();
    void cataloguesHoldEveryTextOfTheCode();
    void placeholdersMatchTheSource_data();
    void placeholdersMatchTheSource();
};

void TestTranslations::desktopPicksTheLanguage_data()
{
    // Each row is a list of NAME=VALUE settings for the probe's environment.
    QTest::addColumn<QStringList>("environment");
    // Going by the texts, each expected output has three lines: the language code, the quit
    // button's text, and Qt's own undo text from its catalogues.
    QTest::addColumn<QString>("expected");

    // Where no language is asked for, Qt's own texts are as Qt has them too.
    const QString none = "ja\n終わる？\n&Undo\n";
    // C and POSIX ask for no language, so the game keeps its Japanese source texts and Qt keeps
    // its English ones.
    QTest::newRow("C") << QStringList {"LANG=C"} << none;
    QTest::newRow("nothing set") << QStringList {} << none;
    // LC_ALL set to POSIX outranks the German LANG, so no language is asked for.
    QTest::newRow("POSIX") << QStringList {"LC_ALL=POSIX", "LANG=de_DE.UTF-8"} << none;
    // A LANGUAGE list that names nothing usable falls back to LANG, which here asks for no
    // language.
    QTest::newRow("junk LANGUAGE") << QStringList {"LANG=C.UTF-8", "LANGUAGE=%%junk::..@"} << none;
    // An unknown LANGUAGE entry over LANG=C still counts as no language, not as a language that
    // falls to English.
    QTest::newRow("unknown language") << QStringList {"LANGUAGE=xx", "LANG=C"} << none;
    // Asking for Japanese outright also loads Qt's Japanese texts, unlike the rows that ask for
    // nothing.
    QTest::newRow("Japanese") << QStringList {"LANG=ja_JP.UTF-8"} << "ja\n終わる？\n元に戻す(&U)\n";
    QTest::newRow("English") << QStringList {"LANG=en_US.UTF-8"} << "en\nQuit?\n&Undo\n";
    QTest::newRow("German") << QStringList {"LANG=de_DE.UTF-8"} << "de\nBeenden?\n&Rückgängig\n";
    QTest::newRow("Russian") << QStringList {"LANG=ru_RU.UTF-8"}
                             << "ru\nВыйти?\n&Отменить действие\n";
    QTest::newRow("French") << QStringList {"LANG=fr_FR.UTF-8"} << "fr\nQuitter\u00a0?\n&Annuler\n";
    // A language the game has no catalogue for falls to English, because some language was asked
    // for.
    QTest::newRow("Spanish gets English")
        << QStringList {"LANG=es_ES.UTF-8"} << "en\nQuit?\n&Undo\n";
    QTest::newRow("LC_MESSAGES over LANG")
        << QStringList {"LANG=de_DE.UTF-8", "LC_MESSAGES=fr_FR.UTF-8"}
        << "fr\nQuitter\u00a0?\n&Annuler\n";
    QTest::newRow("LC_ALL over LC_MESSAGES")
        << QStringList {"LC_MESSAGES=fr_FR.UTF-8", "LC_ALL=ru_RU.UTF-8"}
        << "ru\nВыйти?\n&Отменить действие\n";
    // LANGUAGE is tried entry by entry: es has no catalogue, so ru, the next entry, wins over de
    // and over LANG.
    QTest::newRow("first shipped in LANGUAGE")
        << QStringList {"LANG=en_US.UTF-8", "LANGUAGE=es:ru:de"}
        << "ru\nВыйти?\n&Отменить действие\n";
    // pt_BR is not shipped, so the ja entry wins even though LANG asks for German.
    QTest::newRow("Japanese in LANGUAGE")
        << QStringList {"LANG=de_DE.UTF-8", "LANGUAGE=pt_BR:ja"} << "ja\n終わる？\n元に戻す(&U)\n";
    // A regional locale such as de_AT is served by the plain de catalogue.
    QTest::newRow("regional German")
        << QStringList {"LANG=de_AT.UTF-8"} << "de\nBeenden?\n&Rückgängig\n";
}

// As the game starts: Qt's reading of LANGUAGE, LC_ALL, LC_MESSAGES and LANG, the first language
// the game speaks, English for any other, the Japanese texts where no language is asked for.
void TestTranslations::desktopPicksTheLanguage()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, expected);
    // The third output line comes from Qt's installed qtbase catalogues, so without them every
    // translated row would fail on that line alone.
    QVERIFY2(QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm"),
             "Qt's own catalogues are missing: install qt6-translations-l10n");
    QProcess probe;
    // The probe starts from an empty environment, so none of the runner's own locale variables
    // leak in, and the "nothing set" row really has none.
    QProcessEnvironment variables;
    for (const QString &variable : environment)
        variables.insert(variable.section('=', 0, 0), variable.section('=', 1));
    probe.setProcessEnvironment(variables);
    probe.start(LANGUAGEPROBE_PATH, QStringList());
    // With a 30-second limit, a hung probe fails the row instead of stalling the run.
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()), expected);
}

void TestTranslations::unreadableCatalogueLeavesJapanese_data()
{
    QTest::addColumn<QByteArray>("catalogue");

    // The cut rows below are built from the real German catalogue, so their headers and early
    // bytes are genuine.
    QFile german(Translations::catalogues + "/nupipokari_de.qm");
    QVERIFY(german.open(QIODevice::ReadOnly));
    const QByteArray whole = german.readAll();
    // A null array marks the missing row, where no file is written at all. The empty row below
    // writes a file of zero bytes.
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("junk") << QByteArray(4096, '\xa5');
    QTest::newRow("cut short") << whole.left(whole.size() / 2);
    // Sixteen bytes leave a header with nothing after it.
    QTest::newRow("no more than its header") << whole.left(16);
}

// A catalogue that is not there or cannot be read gives the Japanese texts, Qt's own left as Qt
// has them, whatever the player asked for.
void TestTranslations::unreadableCatalogueLeavesJapanese()
{
    QFETCH(QByteArray, catalogue);
    QTemporaryDir folder;
    // isNull, not isEmpty, tells the missing row from the empty one.
    if (!catalogue.isNull()) {
        // The same bytes go under both the German and the English name, so neither the asked-for
        // language nor its English fallback can load.
        for (const char *name : {"nupipokari_de.qm", "nupipokari_en.qm"})
            QVERIFY(writeBytes(folder.filePath(name), catalogue));
    }
    // The catalogues are looked for in the temporary folder instead of the game's own, with de-DE
    // asked first and then de.
    const Translations translations({"de-DE", "de"}, folder.path());
    QCOMPARE(translations.language(), QString("ja"));
    // Qt's own undo text stays English: a failed game catalogue loads no Qt catalogue either.
    QCOMPARE(QCoreApplication::translate("QWidgetTextControl", "&Undo"), QString("&Undo"));
    QTemporaryDir scores;
    // The window is built only after the failed load, so its texts show what the load left.
    const auto window = testForm(scores);
    QCOMPARE(window->Command2->text(), QString("終わる？"));
    QCOMPARE(window->windowTitle(), QString("ぬぴぽかり！"));
}

void TestTranslations::resultSpeaksInPluralForms_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("saved");
    QTest::addColumn<int>("score");
    QTest::addColumn<int>("best"); // the table's best score before
    QTest::addColumn<QString>("message");

    // A four-digit count and a negative score: numbers are written in plain decimal, with no
    // grouping.
    QTest::newRow("ja 1000") << "ja" << 1000 << -1234 << 0
                             << "あなたが助けたヌピは1000匹です｡\n得点は-1234です";
    // A score above the table's best before (here 1234 over 0) adds the best-yet sentence; in the
    // "en 2" row, 8 under 100 adds none.
    QTest::newRow("ja best")
        << "ja" << 24 << 1234 << 0
        << "あなたが助けたヌピは24匹です｡\n得点は1234です。今までの最高得点です。";
    QTest::newRow("en 1") << "en" << 1 << -20 << 0 << "You saved 1 nupi.\nScore: -20.";
    QTest::newRow("en 2") << "en" << 2 << 8 << 100 << "You saved 2 nupis.\nScore: 8.";
    QTest::newRow("en 0") << "en" << 0 << -31 << 0 << "You saved 0 nupis.\nScore: -31.";
    QTest::newRow("en best 1000") << "en" << 1000 << 12345 << 0
                                  << "You saved 1000 nupis.\nScore: 12345, your best yet!";
    QTest::newRow("de 1") << "de" << 1 << -20 << 0 << "Du hast 1 Nupi gerettet.\nPunkte: -20.";
    QTest::newRow("de 2") << "de" << 2 << -8 << 0 << "Du hast 2 Nupis gerettet.\nPunkte: -8.";
    // Russian forms go by the count's last digits: 1 and 21 take one form, 2 and 24 another, and 5
    // and 11, like the other teens, a third.
    QTest::newRow("ru 1") << "ru" << 1 << -20 << 0 << "1 нупик спасён.\nОчки: -20.";
    QTest::newRow("ru 2") << "ru" << 2 << -8 << 0 << "2 нупика спасены.\nОчки: -8.";
    QTest::newRow("ru 5") << "ru" << 5 << 22 << 300 << "5 нупиков спасено.\nОчки: 22.";
    QTest::newRow("ru 11") << "ru" << 11 << 80 << 300 << "11 нупиков спасено.\nОчки: 80.";
    QTest::newRow("ru 21") << "ru" << 21 << 180 << 300 << "21 нупик спасён.\nОчки: 180.";
    QTest::newRow("ru 24 best") << "ru" << 24 << 234 << 0
                                << "24 нупика спасены.\nОчки: 234 — рекорд!";
    // The text box gives its no-break spaces as spaces.
    QTest::newRow("fr 0") << "fr" << 0 << -31 << 0 << "Tu as sauvé 0 nupi.\nScore : -31.";
    QTest::newRow("fr 2 best") << "fr" << 2 << 8 << 0
                               << "Tu as sauvé 2 nupis.\nScore : 8, ton record !";
}

// The result as a game's end writes it: whole sentences in the language's own plural forms,
// numbers in plain decimal.
void TestTranslations::resultSpeaksInPluralForms()
{
    QFETCH(QString, language);
    QFETCH(int, saved);
    QFETCH(int, score);
    QFETCH(int, best);
    QFETCH(QString, message);
    // The Translations object lives to the end of the row, so its texts stay in force while the
    // window is built and writes its result.
    const Translations translations({language});
    QCOMPARE(translations.language(), language);
    QTemporaryDir scores;
    const auto window = testForm(scores);
    // These fields set up the last tick of the second phase, so the single Timer1_Timer call ends
    // the game and writes the result into Text1.
    window->playing = 1;
    window->ticks = 30;
    window->angry = 1;
    window->saved = qint16(saved);
    window->score = qint16(score);
    // hiScores[0] is the top of the table, the score the best-yet sentence is judged against.
    window->hiScores[0] = qint16(best);
    window->Timer1_Timer();
    QCOMPARE(window->Text1->toPlainText(), message);
    // Waits for the saves the game's end started, before the scores folder and the window go away.
    QVERIFY(waitForSaves(*window));
}

namespace {

// One message element of a .ts file, as messages reads it.
struct Message
{
    QString source;
    // The translation element's type attribute; it is empty when the translation is finished and
    // still found in the code.
    QString type;
    QStringList translations; // one per plural form
};

// Reads a .ts file element by element. Each message element starts a new entry. Source,
// translation and numerusform fill the last entry, and elements before the first message are
// skipped. It returns an empty list when the file cannot be opened or the XML is broken, so
// callers treat an empty result as a failure.
QList<Message> messages(const QString &path)
{
    QFile file(path);
    QList<Message> found;
    if (!file.open(QIODevice::ReadOnly))
        return found;
    QXmlStreamReader xml(&file);
    bool numerus = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("message")) {
            found.append(Message());
            // The numerus flag holds until the next message element and decides where the plural
            // forms are taken from.
            numerus = xml.attributes().value("numerus") == QLatin1String("yes");
        } else if (found.isEmpty()) {
            continue;
        } else if (xml.name() == QLatin1String("source")) {
            found.back().source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            found.back().type = xml.attributes().value("type").toString();
            // A plural translation holds numerusform children, and reading it as plain text would
            // stop at them. It is skipped here, and the loop goes on into the children.
            if (!numerus)
                found.back().translations << xml.readElementText();
        } else if (xml.name() == QLatin1String("numerusform")) {
            found.back().translations << xml.readElementText();
        }
    }
    // A parse error gives no messages at all, never a partial list.
    return xml.hasError() ? QList<Message>() : found;
}

QStringList tsFiles()
{
    // Only the file names are returned; callers join them to TRANSLATIONS_DIR themselves.
    return QDir(TRANSLATIONS_DIR).entryList({"*.ts"}, QDir::Files);
}

} // namespace

void TestTranslations::cataloguesHoldEveryTextOfTheCode_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files = tsFiles();
    // At least four catalogues are expected; the folder is shown when fewer are found.
    QVERIFY2(files.size() >= 4, TRANSLATIONS_DIR);
    for (const QString &file : files)
        QTest::newRow(qPrintable(file)) << file;
}

// Each catalogue is in the game, and Qt's lupdate, run over the code as the build runs it, finds
// no text unfinished, and none gone from the code: nothing ships half translated.
void TestTranslations::cataloguesHoldEveryTextOfTheCode()
{
    QFETCH(QString, file);
    // The language code is taken from the file name: nupipokari_de.ts gives "de.ts" after the
    // first '_', then "de" once the ".ts" is chopped. A name like nupipokari_pt_BR.ts would give
    // "pt_BR".
    const QString language = file.section('_', 1).chopped(3);
    QVERIFY2(Translations::shipped().contains(language),
             qPrintable(file + " is not in the game's resources: list it in game/CMakeLists.txt"));
    // lupdate rewrites the catalogue it is given, so it works on a copy and the file in the tree
    // stays as it is.
    QTemporaryDir work;
    const QString copy = work.filePath(file);
    QVERIFY(QFile::copy(QDir(TRANSLATIONS_DIR).filePath(file), copy));
    QProcess lupdate;
    // lupdate scans the game's sources with Japanese as the source language and merges them into
    // the copy. Texts new in the code come back marked unfinished, and texts gone from the code
    // come back marked vanished or obsolete.
    lupdate.start(
        LUPDATE_PATH,
        {"-silent", "-locations", "none", "-source-language", "ja_JP", GAME_DIR, "-ts", copy});
    QVERIFY2(lupdate.waitForFinished(60000), LUPDATE_PATH);
    // lupdate's error output becomes the failure message.
    QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
             lupdate.readAllStandardError().constData());
    QStringList failures;
    const QList<Message> found = messages(copy);
    QVERIFY(!found.isEmpty());
    for (const Message &message : found) {
        // Any type attribute at all, whether unfinished, vanished or obsolete, counts as a
        // failure.
        if (!message.type.isEmpty())
            failures << QString("%1 \"%2\"").arg(message.type, message.source);
    }
    QVERIFY2(failures.isEmpty(), qPrintable(file + ": " + failures.join("; ")));
}

void TestTranslations::placeholdersMatchTheSource_data()
{
    // The same one row per .ts file as the lupdate check.
    cataloguesHoldEveryTextOfTheCode_data();
}

// A translation says every number and name its source says, once each: %n, %1, %2.
void TestTranslations::placeholdersMatchTheSource()
{
    QFETCH(QString, file);
    // Matches %n and %1 to %99, with an optional L. captured(1) drops the L, so %L1 and %1 count
    // the same.
    const QRegularExpression placeholder("%L?(n|[1-9][0-9]?)");
    auto placeholders = [&placeholder](const QString &text) {
        QStringList found;
        for (const QRegularExpressionMatch &match : placeholder.globalMatch(text))
            found << match.captured(1);
        // The lists are sorted, so a translation may move placeholders around but must keep each
        // one as often as the source has it: "%1 %1" against "%1" fails.
        found.sort();
        return found;
    };
    QStringList failures;
    // The placeholder check reads the tree's own file, not an lupdate copy.
    const QList<Message> found = messages(QDir(TRANSLATIONS_DIR).filePath(file));
    QVERIFY(!found.isEmpty());
    for (const Message &message : found) {
        const QStringList wanted = placeholders(message.source);
        // Each plural form is checked on its own. An empty, unfinished translation has no
        // placeholders, so it fails against a source that has any.
        for (const QString &translation : message.translations) {
            if (placeholders(translation) != wanted)
                failures << QString("\"%1\" has %2 in \"%3\"")
                                .arg(message.source, placeholders(translation).join(' '),
                                     translation);
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(file + ": " + failures.join("; ")));
}

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
