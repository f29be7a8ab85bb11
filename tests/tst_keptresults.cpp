// A result that a failed save kept outlives the game that kept it: killed at any moment, the
// game's next start enters it, and enters it once.

#include "gameprocess.h"
#include "testutil.h"

#include "scores/scorefileaccess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>
#include <sys/stat.h>

class TestKeptResults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void killedGamesLoseNoKeptResult_data();
    void killedGamesLoseNoKeptResult();
    void anotherPlayersSaveBetweenLeavesOneEntry_data();
    void anotherPlayersSaveBetweenLeavesOneEntry();
    void aForeignOrBrokenJournalIsSetAside_data();
    void aForeignOrBrokenJournalIsSetAside();
    void aRunAsRootKeepsAsTheStateFoldersOwner();

private:
    QProcessEnvironment environment(const QString &fault = {}) const;
    QString tablePath() const { return top->filePath("game/scoa.ini"); }
    QString stateFolder() const { return top->filePath("state/nupipokari"); }
    QStringList journals(const QString &filter = "kept-*") const
    {
        return QDir(stateFolder()).entryList({filter}, QDir::AllEntries | QDir::System);
    }
    bool keep(qint16 score, const QString &name, bool &boxed, int killAfterMs = -1,
              int *boxMs = nullptr);
    bool startAndSettle();

    std::optional<QTemporaryDir> top;
};

void TestKeptResults::init()
{
    top.emplace();
    QVERIFY(top->isValid() && QDir(top->path()).mkdir("game"));
}

// The environment of a game whose state folder is the test's, with a fault injected.
QProcessEnvironment TestKeptResults::environment(const QString &fault) const
{
    QProcessEnvironment environment = fault.isEmpty() ? QProcessEnvironment::systemEnvironment()
                                                      : withFault(FAULTSHIM_PATH, fault);
    environment.insert("XDG_STATE_HOME", top->filePath("state"));
    return environment;
}

// A game whose saves fail on the disk records a result and is killed: once the box has shown,
// or killAfterMs after the result, at whatever stage the save is then. boxMs tells how long the
// box took to show.
bool TestKeptResults::keep(qint16 score, const QString &name, bool &boxed, int killAfterMs,
                           int *boxMs)
{
    GameProcess game;
    if (!game.start(top->filePath("game"), 10000, environment("fdatasync")))
        return false;
    const QByteArray command = "record " + QByteArray::number(score) + ' ' + name.toUtf8();
    if (killAfterMs < 0) {
        QElapsedTimer clock;
        clock.start();
        if (!game.ask(command, "box"))
            return false;
        if (boxMs)
            *boxMs = int(clock.elapsed());
    } else {
        if (!game.ask(command))
            return false;
        QTest::qSleep(killAfterMs);
    }
    game.process().kill();
    game.process().waitForFinished();
    boxed = game.lines("box") > 0;
    return game.errors().contains("faultshim: failed fdatasync") || !boxed;
}

// The game's next start, which runs until its saves end, and quits.
bool TestKeptResults::startAndSettle()
{
    GameProcess game;
    return game.start(top->filePath("game"), 10000, environment()) && game.ask("wait", "idle")
        && game.ask("quit") && game.process().waitForFinished(30000)
        && game.process().exitCode() == 0;
}

void TestKeptResults::killedGamesLoseNoKeptResult_data()
{
    QTest::addColumn<bool>("killAtTheNextStart");
    QTest::newRow("killed around a failed save") << false;
    QTest::newRow("killed as the next start enters the result") << true;
}

// Each round records a result above all others, so that it shows in the table if it is in, and
// kills a game at a random moment: the game that keeps it, around its failed save, or the next
// start, as it enters it (slowed before it clears the journal, so that some kills come between
// the replace of the file and the journal's clearing). A third start then runs to its end. A
// result whose box showed is in the file; none is in twice; nothing is kept at the end.
void TestKeptResults::killedGamesLoseNoKeptResult()
{
    QFETCH(bool, killAtTheNextStart);
    constexpr int rounds = 60;
    int boxes = 0;
    int lost = 0;
    int twice = 0;
    int betweenReplaceAndClearing = 0;
    int boxMs = 0; // how long the box takes to show, as the first round finds
    int nextStartMs = 0; // how long the next start takes to reach the journal's clearing
    QRandomGenerator random(QRandomGenerator::global()->generate());
    for (int round = 0; round < rounds; ++round) {
        // Marked on both sides, so that no name is part of another, and a result entered twice
        // as a tie with itself shows as its name twice in its row.
        const QString name = QStringLiteral("#%1#").arg(round);
        bool boxed = false;
        const int killAfterMs
            = killAtTheNextStart || round == 0 ? -1 : int(random.bounded(2 * boxMs + 1));
        QVERIFY2(keep(qint16(round + 1), name, boxed, killAfterMs, &boxMs),
                 "the save's fault was never injected");
        if (killAtTheNextStart) {
            GameProcess next;
            QElapsedTimer clock;
            clock.start();
            QVERIFY(next.start(top->filePath("game"), 10000, environment("unlinkat-kept-slow")));
            if (round == 0) {
                QTRY_VERIFY_WITH_TIMEOUT(next.errors().contains("faultshim: pausing unlinkat"),
                                         30000);
                nextStartMs = int(clock.elapsed());
            }
            QTest::qSleep(int(random.bounded(nextStartMs / 2, nextStartMs + 150)));
            next.process().kill();
            next.process().waitForFinished();
            if (next.errors().contains("faultshim: pausing unlinkat") && !journals().isEmpty())
                ++betweenReplaceAndClearing;
        }
        QVERIFY(startAndSettle());
        const ScoreTable table = loadScoreFile(tablePath());
        int times = 0;
        for (const QString &row : table.names)
            times += int(row.count(name));
        boxes += boxed;
        lost += boxed && times == 0;
        twice += times > 1;
        QCOMPARE(journals(), QStringList());
    }
    qInfo("%d kills, %d after the box, %d between the replace and the journal's clearing: %d "
          "results lost, %d entered twice",
          killAtTheNextStart ? 2 * rounds : rounds, boxes, betweenReplaceAndClearing, lost, twice);
    QCOMPARE(lost, 0);
    QCOMPARE(twice, 0);
    QCOMPARE(QDir(stateFolder()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
    if (killAtTheNextStart) {
        QVERIFY2(betweenReplaceAndClearing >= 3,
                 "too few kills came between the replace and the journal's clearing");
    } else {
        QVERIFY2(boxes >= 5 && boxes <= rounds - 5, "the kills missed either side of the box");
    }
}

void TestKeptResults::anotherPlayersSaveBetweenLeavesOneEntry_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("killedAt");
    QTest::addColumn<int>("times");
    QTest::newRow("killed after the replace, before the journal's clearing")
        << "unlinkat-kept-slow" << QByteArray("faultshim: pausing unlinkat") << 1;
    // The first sync is the journal's marking, the second the score file's.
    QTest::newRow("killed after the marking, before the replace")
        << "fdatasync-slow" << QByteArray("faultshim: stalling fdatasync") << 2;
}

// A start that enters a kept result is killed at a given point; another player, whose journal is
// their own, saves the file before this player's next start. That start finds the file matching
// neither mark and tells by its rows whether the result is in: it is, once.
void TestKeptResults::anotherPlayersSaveBetweenLeavesOneEntry()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, killedAt);
    QFETCH(int, times);
    bool boxed = false;
    QVERIFY(keep(50, "#r#", boxed));
    GameProcess next;
    QProcessEnvironment environment = this->environment(fault);
    environment.insert("NUPIPOKARI_STALL_SECONDS", "2");
    QVERIFY(next.start(top->filePath("game"), 10000, environment));
    QTRY_VERIFY_WITH_TIMEOUT(next.errors().count(killedAt) >= times, 30000);
    next.process().kill();
    next.process().waitForFinished();
    QVERIFY2(journals().size() == 1, "the kill came after the journal's clearing");

    QProcess other;
    QProcessEnvironment others = QProcessEnvironment::systemEnvironment();
    others.insert("XDG_STATE_HOME", top->filePath("other"));
    other.setProcessEnvironment(others);
    other.start(SCORESAVER_PATH, {"own", tablePath(), "", "90", "#o#"});
    QVERIFY(other.waitForFinished(30000) && other.exitCode() == 0);

    QVERIFY(startAndSettle());
    const ScoreTable table = loadScoreFile(tablePath());
    QCOMPARE(table.names[0], "#o#");
    QCOMPARE(QStringList(table.names.begin(), table.names.end()).join(QString()).count("#r#"), 1);
    QCOMPARE(journals(), QStringList());
}

void TestKeptResults::aForeignOrBrokenJournalIsSetAside_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("a byte changed") << "byte";
    QTest::newRow("cut short") << "cut";
    QTest::newRow("whole, but another score file's") << "foreign";
    QTest::newRow("another program's file") << "other";
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a link to a whole journal") << "link";
}

// A journal that the game did not write for this file, whole, is renamed aside and its results
// are never entered; the start goes on as if nothing were kept.
void TestKeptResults::aForeignOrBrokenJournalIsSetAside()
{
    QFETCH(QString, damage);
    bool boxed = false;
    QVERIFY(keep(50, "K", boxed));
    QCOMPARE(journals().size(), 1);
    const QString journal = QDir(stateFolder()).filePath(journals().first());
    QByteArray bytes = readBytes(journal);
    QVERIFY(QFile::remove(journal));
    if (damage == "byte") {
        bytes[bytes.indexOf("\"K\"") + 1] = 'J';
    } else if (damage == "cut") {
        bytes.chop(bytes.size() / 2);
    } else if (damage == "foreign") {
        const qsizetype json = bytes.indexOf('\n', bytes.indexOf('\n') + 1) + 1;
        QByteArray text = bytes.sliced(json).replace("/game/scoa.ini", "/other/scoa.ini");
        bytes = bytes.first(bytes.indexOf('\n') + 1)
            + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex() + '\n' + text;
    } else if (damage == "other") {
        bytes = "[kept]\nK=50\n";
    }
    if (damage == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(journal).constData(), 0600), 0);
    } else if (damage == "link") {
        QVERIFY(writeBytes(top->filePath("whole"), bytes));
        QVERIFY(QFile::link(top->filePath("whole"), journal));
    } else {
        QVERIFY(writeBytes(journal, bytes));
    }

    QVERIFY(startAndSettle());
    const ScoreTable table = loadScoreFile(tablePath());
    QVERIFY2(std::count(table.scores.begin(), table.scores.end(), 50) == 0,
             "the kept result was entered");
    QCOMPARE(journals(), QStringList({QFileInfo(journal).fileName() + ".broken"}));
}

// A run through sudo keeps results in the player's state folder as the player, so that the
// player's own next run can enter them and clear the journal.
void TestKeptResults::aRunAsRootKeepsAsTheStateFoldersOwner()
{
    if (!isRoot())
        QSKIP("A run as another user's folder's owner takes root");
    const QByteArray stateHome = QFile::encodeName(top->filePath("state"));
    QVERIFY(::chmod(QFile::encodeName(top->path()).constData(), 0755) == 0
            && ::mkdir(stateHome.constData(), 0700) == 0
            && ::chown(stateHome.constData(), nobody, nobody) == 0);
    bool boxed = false;
    QVERIFY(keep(50, "K", boxed));
    QCOMPARE(journals().size(), 1);
    for (const QString &made : {stateFolder(), stateFolder() + '/' + journals().first()}) {
        struct stat status = {};
        QVERIFY(::stat(QFile::encodeName(made).constData(), &status) == 0);
        QVERIFY2(status.st_uid == nobody, qPrintable(made + " is not the player's"));
    }
    QVERIFY(startAndSettle());
    QCOMPARE(journals(), QStringList());
    QCOMPARE(loadScoreFile(tablePath()).scores[0], 50);
}

QTEST_MAIN(TestKeptResults)
#include "tst_keptresults.moc"
