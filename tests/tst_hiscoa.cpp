#include "scores/location.h"
#include "scores/profile.h"
#include "scores/scorefile.h"
#include "scores/scoretable.h"
#include "testform.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <numeric>
#include <random>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using Scores = std::array<qint16, 5>;
using Names = std::array<QString, 5>;
Q_DECLARE_METATYPE(Scores)
Q_DECLARE_METATYPE(Names)
Q_DECLARE_METATYPE(Placement)

// The five best: entering a result, showing the table and keeping it in the file.
class TestHiscoa : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enterScore_data();
    void enterScore();
    void recordingShowsAndSavesTheTable_data();
    void recordingShowsAndSavesTheTable();
    void startUpShowsTheFileAsRead();
    void missingFileShowsZeros();
    void repeatedTiesAreCutWhenReadBack();
    void failedSaveSaysSoOnceAndKeepsTheResult();
    void failingSystemCallShowsTheBox_data();
    void failingSystemCallShowsTheBox();
    void rowsNeverReadAreNeverReplaced_data();
    void rowsNeverReadAreNeverReplaced();
    void copiesRecordingAtOnceLoseNothing_data();
    void copiesRecordingAtOnceLoseNothing();
    void locationFollowsTheProgramFolder_data();
    void locationFollowsTheProgramFolder();
    void readOnlyProgramFolderGivesAFileOfThePlayers();

private:
    std::unique_ptr<QTemporaryDir> folder;
    QString path() const { return folder->filePath("scoa.ini"); }
    void writeFile(const QByteArray &bytes);
    int boxesDuring(const std::function<void()> &action);
};

namespace {

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// A sparse file one byte larger than a score file may be.
bool makeOversized(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("[scoa]\r\n0=1\r\n") > 0
        && file.resize(maxScoreFileSize + 1);
}

QStringList labelRows(const Form1 &w)
{
    QStringList rows;
    for (int k = 0; k < 5; ++k)
        rows << w.Label3[k]->text() + ' ' + w.Label4[k]->text();
    return rows;
}

} // namespace

void TestHiscoa::init()
{
    folder = std::make_unique<QTemporaryDir>();
}

void TestHiscoa::cleanup()
{
    folder.reset();
}

void TestHiscoa::writeFile(const QByteArray &bytes)
{
    QFile file(path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Closes each "書き込み失敗" box that action opens and counts them.
int TestHiscoa::boxesDuring(const std::function<void()> &action)
{
    int boxes = 0;
    bool done = false;
    std::function<void()> dismiss = [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            ++boxes;
            QCOMPARE(box->text(), QString("書き込み失敗"));
            QCOMPARE(box->windowTitle(), QString("ぬぴぽかり！"));
            QCOMPARE(box->icon(), QMessageBox::NoIcon);
            box->button(QMessageBox::Ok)->click();
        }
        if (!done)
            QTimer::singleShot(20, this, dismiss);
    };
    QTimer::singleShot(0, this, dismiss);
    action();
    QTest::qWait(200);
    done = true;
    QTest::qWait(50);
    return boxes;
}

void TestHiscoa::enterScore_data()
{
    QTest::addColumn<Scores>("scores");
    QTest::addColumn<qint16>("score");
    QTest::addColumn<Scores>("scoresAfter");
    QTest::addColumn<Names>("namesAfter");
    QTest::addColumn<Placement>("entry");

    const Scores table {50, 40, 30, 20, 10};
    const Names names {"A", "B", "C", "D", "E"};
    const Scores empty {};
    QTest::newRow("equal to the last row stays out")
        << table << qint16(10) << table << names << Placement::Below;
    QTest::newRow("first positive into an empty table")
        << empty << qint16(5) << Scores {5, 0, 0, 0, 0} << Names {"P", "", "", "", ""}
        << Placement::Entered;
    QTest::newRow("zero stays out of an empty table")
        << empty << qint16(0) << empty << Names {} << Placement::Below;
    QTest::newRow("below zero stays out of an empty table")
        << empty << qint16(-3) << empty << Names {} << Placement::Below;
    QTest::newRow("new best pushes every row down")
        << table << qint16(60) << Scores {60, 50, 40, 30, 20} << Names {"P", "A", "B", "C", "D"}
        << Placement::Entered;
    QTest::newRow("between two rows") << table << qint16(35) << Scores {50, 40, 35, 30, 20}
                                      << Names {"A", "B", "P", "C", "D"} << Placement::Entered;
    QTest::newRow("just above the last row")
        << table << qint16(11) << Scores {50, 40, 30, 20, 11} << Names {"A", "B", "C", "D", "P"}
        << Placement::Entered;
    QTest::newRow("tie adds the name to the row")
        << table << qint16(30) << table << Names {"A", "B", "CP", "D", "E"} << Placement::Tie;
    QTest::newRow("tie with several rows goes to the topmost")
        << Scores {50, 30, 30, 30, 10} << qint16(30) << Scores {50, 30, 30, 30, 10}
        << Names {"A", "BP", "C", "D", "E"} << Placement::Tie;
    QTest::newRow("negative rows")
        << Scores {-10, -20, -30, -40, -50} << qint16(-25) << Scores {-10, -20, -25, -30, -40}
        << Names {"A", "B", "P", "C", "D"} << Placement::Entered;
}

void TestHiscoa::enterScore()
{
    QFETCH(Scores, scores);
    QFETCH(qint16, score);
    QFETCH(Scores, scoresAfter);
    QFETCH(Names, namesAfter);
    QFETCH(Placement, entry);

    Names names {"A", "B", "C", "D", "E"};
    if (scores == Scores {})
        names = {};
    QCOMPARE(::enterScore(scores, names, score, "P"), entry);
    QCOMPARE(scores, scoresAfter);
    QCOMPARE(names, namesAfter);
}

void TestHiscoa::recordingShowsAndSavesTheTable_data()
{
    QTest::addColumn<QString>("player");
    QTest::addColumn<qint16>("score");
    QTest::addColumn<QStringList>("labelsAfter"); // "score name" per row

    QTest::newRow("entered") << "ぬぴ" << qint16(35)
                             << QStringList {"50 A", "40 B", "35 ぬぴ", "30 C", "20 D"};
    QTest::newRow("too low: the file is still written")
        << "ぬぴ" << qint16(10) << QStringList {"50 A", "40 B", "30 C", "20 D", "10 E"};
    // A tied player's name shows at once and reaches the file.
    QTest::newRow("tie") << "ぬぴ" << qint16(40)
                         << QStringList {"50 A", "40 Bぬぴ", "30 C", "20 D", "10 E"};
    QTest::newRow("decomposed name composed")
        << "か\u3099" << qint16(35) << QStringList {"50 A", "40 B", "35 が", "30 C", "20 D"};
}

void TestHiscoa::recordingShowsAndSavesTheTable()
{
    QFETCH(QString, player);
    QFETCH(qint16, score);
    QFETCH(QStringList, labelsAfter);

    const std::unique_ptr<Form1> window = testForm(*folder);
    Form1 &w = *window;
    w.hiScores = {50, 40, 30, 20, 10};
    w.hiNames = {"A", "B", "C", "D", "E"};
    for (int k = 0; k < 5; ++k) {
        w.Label3[k]->setText(QString::number(w.hiScores[k]));
        w.Label4[k]->setText(w.hiNames[k]);
    }
    w.playerName = player;

    w.Hiscoa(score);

    const std::array<StoredRow, 5> stored = loadScoreFile(path());
    for (int k = 0; k < 5; ++k) {
        QCOMPARE(w.Label3[k]->text() + " " + w.Label4[k]->text(), labelsAfter[k]);
        QCOMPARE(QString::number(stored[k].score) + " " + stored[k].name, labelsAfter[k]);
    }
}

void TestHiscoa::startUpShowsTheFileAsRead()
{
    writeFile("[scoa]\r\n0=99999\r\n1=120\r\n2=-5\r\n4=-70000\r\n"
              "[name]\r\n0=\x82\xca\x82\xd2\x91\xbe\x98Y\r\n1=\xb6\xc0\xb6\xc5\r\n3=Solo\r\n");
    const std::unique_ptr<Form1> window = testForm(*folder);
    Form1 &w = *window;
    const QStringList scores {"99999", "120", "-5", "0", "-70000"};
    const QStringList names {"ぬぴ太郎", "ｶﾀｶﾅ", "", "Solo", ""};
    const Scores table {32767, 120, -5, 0, -32768};
    for (int k = 0; k < 5; ++k) {
        QCOMPARE(w.Label3[k]->text(), scores[k]);
        QCOMPARE(w.Label4[k]->text(), names[k]);
        QCOMPARE(w.hiNames[k], names[k]);
    }
    QCOMPARE(w.hiScores, table);
}

void TestHiscoa::missingFileShowsZeros()
{
    const std::unique_ptr<Form1> window = testForm(*folder);
    Form1 &w = *window;
    for (int k = 0; k < 5; ++k) {
        QCOMPARE(w.Label3[k]->text(), QString("0"));
        QVERIFY(w.Label4[k]->text().isEmpty());
    }
    QCOMPARE(w.hiScores, Scores {});
    QVERIFY(!QFile::exists(path()));
}

void TestHiscoa::repeatedTiesAreCutWhenReadBack()
{
    const std::unique_ptr<Form1> window = testForm(*folder);
    Form1 &w = *window;
    w.hiScores = {100, 0, 0, 0, 0};
    w.hiNames = {QString(200, 'a'), "", "", "", ""};
    w.playerName = QString(50, QChar(0x306C)); // ぬ, two bytes each
    w.Hiscoa(100);
    QCOMPARE(w.hiNames[0].size(), 250);

    const std::unique_ptr<Form1> later = testForm(*folder);
    // 255 bytes: the 200 letters and 27 whole characters, not half of the 28th.
    QCOMPARE(later->hiNames[0], QString(200, 'a') + QString(27, QChar(0x306C)));
}

void TestHiscoa::failedSaveSaysSoOnceAndKeepsTheResult()
{
    writeFile("not a folder");
    const std::unique_ptr<Form1> window = testForm(*folder);
    Form1 &w = *window;
    w.iniPath = path() + "/scoa.ini";
    w.playerName = "P";
    const int boxes = boxesDuring([&] { w.Hiscoa(70); });
    QCOMPARE(boxes, 1);
    QCOMPARE(w.hiScores[0], qint16(70));
    QCOMPARE(w.Label3[0]->text(), QString("70"));
    QCOMPARE(w.Label4[0]->text(), QString("P"));
}

void TestHiscoa::failingSystemCallShowsTheBox_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("box");
    QTest::addColumn<bool>("newBytes");

    QTest::newRow("fdatasync fails: the box, old file") << "fdatasync" << true << false;
    QTest::newRow("close fails: the box, old file") << "close" << true << false;
    QTest::newRow("folder cannot be synced (EINVAL): saved")
        << "folder-fsync-EINVAL" << false << true;
    QTest::newRow("folder cannot be synced (ENOTSUP): saved")
        << "folder-fsync-ENOTSUP" << false << true;
    QTest::newRow("folder sync fails (EIO): the box, as it may not be on the disk")
        << "folder-fsync-EIO" << true << true;
    QTest::newRow("over the file size limit: the box, no SIGXFSZ")
        << "file-size-limit" << true << false;
}

// A game window in a process of its own records a result while a system call fails (through
// a preloaded library) or a file size limit stands; SIGXFSZ keeps its default action there.
void TestHiscoa::failingSystemCallShowsTheBox()
{
    QFETCH(QString, fault);
    QFETCH(bool, box);
    QFETCH(bool, newBytes);
    const QByteArray oldBytes = "[scoa]\r\n0=5\r\n[name]\r\n0=old\r\n";
    writeFile(oldBytes);

    QProcess game;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const bool limit = fault == "file-size-limit";
    if (!limit) {
        environment.insert("LD_PRELOAD", FAULTSHIM_PATH);
        environment.insert("NUPIPOKARI_FAULT", fault);
    }
    game.setProcessEnvironment(environment);
    game.setChildProcessModifier([limit] {
        const rlimit size {16, RLIM_INFINITY};
        if (limit)
            ::setrlimit(RLIMIT_FSIZE, &size);
    });
    // One copy recording one result, the score 1 named "0-1".
    game.start(SCORESAVER_PATH, {"record", folder->path(), "1", "1", "0", "1"});
    QVERIFY(game.waitForFinished(30000));
    const QByteArray errors = game.readAllStandardError();
    if (!limit && !errors.contains("fault injected"))
        QSKIP(qPrintable("The failing call could not be injected: " + errors));
    QCOMPARE(game.exitStatus(), QProcess::NormalExit);
    QCOMPARE(game.exitCode(), box ? 3 : 0);
    QCOMPARE(readBytes(path()),
             newBytes ? QByteArray("[scoa]\r\n0=5\r\n1=1\r\n2=0\r\n3=0\r\n4=0\r\n"
                                   "[name]\r\n0=old\r\n1=0-1\r\n2=\r\n3=\r\n4=\r\n")
                      : oldBytes);
    QStringList others = QDir(folder->path()).entryList(QDir::Files | QDir::Hidden);
    others.removeOne("scoa.ini");
    others.removeOne("scoa.ini.lock");
    QCOMPARE(others, QStringList());
}

void TestHiscoa::rowsNeverReadAreNeverReplaced_data()
{
    QTest::addColumn<bool>("readableAtTheEnd");

    QTest::newRow("readable again at the game's end: its rows kept") << true;
    QTest::newRow("still no score table: left alone, the box") << false;
}

// A file that could not be read as a score table at start-up shows the defaults; the game's end
// enters the result into the file as it then stands, or leaves it alone.
void TestHiscoa::rowsNeverReadAreNeverReplaced()
{
    QFETCH(bool, readableAtTheEnd);
    QVERIFY(makeOversized(path()));
    const std::unique_ptr<Form1> window = testForm(*folder);
    Form1 &w = *window;
    QCOMPARE(labelRows(w), QStringList({"0 ", "0 ", "0 ", "0 ", "0 "}));
    const QByteArray table = "[scoa]\r\n0=50\r\n1=40\r\n2=30\r\n3=20\r\n4=10\r\n"
                             "[name]\r\n0=A\r\n1=B\r\n2=C\r\n3=D\r\n4=E\r\n";
    if (readableAtTheEnd) {
        QVERIFY(QFile::remove(path()));
        writeFile(table);
    }
    const QByteArray before = readBytes(path());
    w.playerName = "P";

    QCOMPARE(boxesDuring([&] { w.Hiscoa(35); }), readableAtTheEnd ? 0 : 1);
    if (readableAtTheEnd) {
        const QStringList after {"50 A", "40 B", "35 P", "30 C", "20 D"};
        QCOMPARE(labelRows(w), after);
        QCOMPARE(labelRows(*testForm(*folder)), after);
    } else {
        QCOMPARE(labelRows(w), QStringList({"35 P", "0 ", "0 ", "0 ", "0 "}));
        QCOMPARE(readBytes(path()), before);
    }
}

void TestHiscoa::copiesRecordingAtOnceLoseNothing_data()
{
    QTest::addColumn<int>("copies");
    QTest::addColumn<int>("results");

    QTest::newRow("2 copies, 1000 results") << 2 << 1000;
    QTest::newRow("4 copies, 1000 results") << 4 << 1000;
}

// Real processes, each a game window recording its share of distinct scores in turns that
// interleave with the others'; meanwhile the file is read over and over.
void TestHiscoa::copiesRecordingAtOnceLoseNothing()
{
    QFETCH(int, copies);
    QFETCH(int, results);
    const int seed = 11;
    std::vector<std::unique_ptr<QProcess>> savers;
    for (int index = 0; index < copies; ++index) {
        savers.push_back(std::make_unique<QProcess>());
        savers.back()->start(SCORESAVER_PATH,
                             {"record", folder->path(), QString::number(seed),
                              QString::number(copies), QString::number(index),
                              QString::number(results)});
    }
    std::vector<ProfileKey> keys;
    for (const char *section : {"scoa", "name"}) {
        for (int row = 0; row < 5; ++row)
            keys.push_back({section, QByteArray::number(row)});
    }
    int reads = 0;
    const auto running = [&] {
        return std::any_of(savers.begin(), savers.end(), [](const auto &saver) {
            return saver->state() != QProcess::NotRunning;
        });
    };
    QElapsedTimer clock;
    clock.start();
    while (running()) {
        QVERIFY2(clock.elapsed() < 120000, "the copies did not finish");
        QFile file(path());
        if (file.open(QIODevice::ReadOnly)) {
            const auto values = profileValues(file.readAll(), keys);
            QVERIFY2(
                std::all_of(values.begin(), values.end(), [](const auto &v) { return bool(v); }),
                "a file read while copies saved was not a whole table");
            ++reads;
        }
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    for (const auto &saver : savers) {
        QCOMPARE(saver->exitStatus(), QProcess::NormalExit);
        QCOMPARE(saver->exitCode(), 0);
    }

    std::vector<int> scores(static_cast<size_t>(results));
    std::iota(scores.begin(), scores.end(), 1);
    std::shuffle(scores.begin(), scores.end(), std::mt19937(unsigned(seed)));
    QStringList best;
    for (int score = results; score > results - 5; --score) {
        const auto at = std::find(scores.begin(), scores.end(), score) - scores.begin();
        best << QString::number(score) + ' ' + QString::number(at % copies) + '-'
                + QString::number(score);
    }
    const std::array<StoredRow, 5> stored = loadScoreFile(path());
    QStringList inFile;
    for (const StoredRow &row : stored)
        inFile << QString::number(row.score) + ' ' + row.name;
    QCOMPARE(inFile, best);
    qInfo("%d results from %d copies at once: the five best all in the file; %d whole reads",
          results, copies, reads);
}

void TestHiscoa::locationFollowsTheProgramFolder_data()
{
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("seedPath");

    QTest::newRow("writable: beside the executable") << true << "/opt/game/scoa.ini"
                                                     << "";
    QTest::newRow("not writable: the player's, seeded from beside the executable")
        << false << "/home/p/.local/share/nupipokari/scoa.ini"
        << "/opt/game/scoa.ini";
}

void TestHiscoa::locationFollowsTheProgramFolder()
{
    QFETCH(bool, writable);
    QFETCH(QString, path);
    QFETCH(QString, seedPath);
    const ScoreFileLocation location
        = scoreFileLocation("/opt/game", "/home/p/.local/share/nupipokari", writable);
    QCOMPARE(location.path, path);
    QCOMPARE(location.seedPath, seedPath);
}

// Installed where the player cannot write: root is stopped only by a read-only mount, others by
// the permission bits. The player's file starts as a copy of the one beside the executable, in
// its encoding, and that one is never written.
void TestHiscoa::readOnlyProgramFolderGivesAFileOfThePlayers()
{
    const QString program = folder->filePath("program");
    const QString user = folder->filePath("user");
    QVERIFY(QDir(folder->path()).mkdir("program"));
    const QString seed = program + "/scoa.ini";
    QStringEncoder utf16(QStringConverter::Utf16LE);
    const QByteArray seedBytes = "\xFF\xFE"
        + QByteArray(utf16.encode(u"[x]\r\nkept=1\r\n[scoa]\r\n0=50\r\n1=40\r\n[name]\r\n"
                                  "0=ぬぴ\r\n1=B\r\n"_qs));
    {
        QFile file(seed);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(seedBytes) == seedBytes.size());
    }
    const QByteArray programPath = QFile::encodeName(program);
    bool mounted = false;
    const auto restore = qScopeGuard([&] {
        if (mounted)
            ::umount(programPath.constData());
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    if (::geteuid() == 0) {
        mounted
            = ::mount(programPath.constData(), programPath.constData(), nullptr, MS_BIND, nullptr)
            == 0;
        if (!mounted
            || ::mount(nullptr, programPath.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                       nullptr)
                != 0)
            QSKIP("This machine cannot mount a folder read-only");
    } else {
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
    }
    QVERIFY(!isWritableFolder(program));

    const auto window = std::make_unique<Form1>(program, user);
    window->Timer1->stop();
    QCOMPARE(window->iniPath, user + "/scoa.ini");
    QCOMPARE(labelRows(*window), QStringList({"50 ぬぴ", "40 B", "0 ", "0 ", "0 "}));
    window->playerName = "P";
    QCOMPARE(boxesDuring([&] { window->Hiscoa(45); }), 0);

    QCOMPARE(labelRows(*window), QStringList({"50 ぬぴ", "45 P", "40 B", "0 ", "0 "}));
    QCOMPARE(readBytes(user + "/scoa.ini"),
             "\xFF\xFE"
                 + QByteArray(utf16.encode(
                     u"[x]\r\nkept=1\r\n[scoa]\r\n0=50\r\n1=45\r\n2=40\r\n3=0\r\n4=0\r\n"
                     "[name]\r\n0=ぬぴ\r\n1=P\r\n2=B\r\n3=\r\n4=\r\n"_qs)));
    QCOMPARE(readBytes(seed), seedBytes);
}

QTEST_MAIN(TestHiscoa)
#include "tst_hiscoa.moc"
