#include "gameprocess.h"
#include "scores/filedescriptor.h"
#include "scores/profile.h"
#include "scores/scorefileaccess.h"
#include "scores/scorefileformat.h"
#include "testform.h"
#include "testutil.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <fcntl.h>
#include <numeric>
#include <random>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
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

    void resultEntersTheTable_data();
    void resultEntersTheTable();
    void recordingShowsAndSavesTheTable_data();
    void recordingShowsAndSavesTheTable();
    void startUpShowsTheFileAsTheTableHoldsIt();
    void missingFileShowsZeros();
    void tiesAreCutToWhatTheFileKeeps();
    void resultTheFileCouldNotTakeIsKept_data();
    void resultTheFileCouldNotTakeIsKept();
    void windowGoesOnWhileAnotherCopyHoldsTheLock();
    void triesBackOffWhileAnotherCopyHoldsTheLock();
    void failingSystemCallShowsTheBox_data();
    void failingSystemCallShowsTheBox();
    void rowsNeverReadAreNeverReplaced_data();
    void rowsNeverReadAreNeverReplaced();
    void copiesRecordingAtOnceLoseNothing_data();
    void copiesRecordingAtOnceLoseNothing();
    void startUpAsTheGameStarts_data();
    void startUpAsTheGameStarts();
    void windowStateDrivesTheFile_data();
    void windowStateDrivesTheFile();
    void resultRecordedWhileASaveRunsIsSaved();
    void anotherCopysSaveShows_data();
    void anotherCopysSaveShows();
    void unsyncedResultsEnterOnce();
    void failedBytesAreTriedAgain();

private:
    std::unique_ptr<QTemporaryDir> folder;
    QString path() const { return folder->filePath("scoa.ini"); }
    void writeFile(const QByteArray &bytes);
};

namespace {

QStringList labelRows(const Form1 &w)
{
    QStringList rows;
    for (int k = 0; k < 5; ++k)
        rows << w.Label3[k]->text() + ' ' + w.Label4[k]->text();
    return rows;
}

// What screen readers hear of the rows, each told whole by its rank label; and what they should
// hear where the labels show rows ("score name").
QStringList heardRows(const Form1 &w)
{
    QStringList rows;
    for (int k = 0; k < 5; ++k)
        rows << w.Label2[k]->accessibleName();
    return rows;
}

QStringList heardAs(const Form1 &w, const QStringList &rows)
{
    QStringList heard;
    for (int k = 0; k < rows.size(); ++k) {
        const QString name = rows[k].section(' ', 1);
        heard << w.Label2[k]->text() + (name.isEmpty() ? "" : ' ' + name) + ' '
                + rows[k].section(' ', 0, 0) + u"点"_s;
    }
    return heard;
}

// Closes each "書き込み失敗" box that shows while it lives, and counts them. The box is checked
// where it shows; a fault found there is reported by the test once the box is closed.
class BoxCounter : public QObject
{
public:
    BoxCounter()
    {
        connect(&m_watch, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            ++m_boxes;
            if (box->text() != "書き込み失敗" || box->windowTitle() != "ぬぴぽかり！"
                || box->icon() != QMessageBox::NoIcon)
                m_faults << box->windowTitle() + ": " + box->text();
            box->button(QMessageBox::Ok)->click();
        });
        m_watch.start(20);
    }
    int boxes() const { return m_boxes; }
    QStringList faults() const { return m_faults; }

private:
    QTimer m_watch;
    int m_boxes = 0;
    QStringList m_faults;
};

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
    QVERIFY(writeBytes(path(), bytes));
}

void TestHiscoa::resultEntersTheTable_data()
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

void TestHiscoa::resultEntersTheTable()
{
    QFETCH(Scores, scores);
    QFETCH(qint16, score);
    QFETCH(Scores, scoresAfter);
    QFETCH(Names, namesAfter);
    QFETCH(Placement, entry);

    Names names {"A", "B", "C", "D", "E"};
    if (scores == Scores {})
        names = {};
    FileTable table {{scores, names}, {}};
    QCOMPARE(enterResult(table, score, "P", FileEncoding::Ansi), entry);
    QCOMPARE(table.table.scores, scoresAfter);
    QCOMPARE(table.table.names, namesAfter);
}

void TestHiscoa::recordingShowsAndSavesTheTable_data()
{
    QTest::addColumn<QString>("player");
    QTest::addColumn<qint16>("score");
    QTest::addColumn<QStringList>("labelsAfter"); // "score name" per row

    QTest::newRow("entered") << u"ぬぴ"_s << qint16(35)
                             << QStringList {"50 A", "40 B", u"35 ぬぴ"_s, "30 C", "20 D"};
    QTest::newRow("too low: the file is still written")
        << u"ぬぴ"_s << qint16(10) << QStringList {"50 A", "40 B", "30 C", "20 D", "10 E"};
    // A tied player's name shows at once and reaches the file.
    QTest::newRow("tie") << u"ぬぴ"_s << qint16(40)
                         << QStringList {"50 A", u"40 Bぬぴ"_s, "30 C", "20 D", "10 E"};
    QTest::newRow("decomposed name composed")
        << u"か\u3099"_s << qint16(35) << QStringList {"50 A", "40 B", u"35 が"_s, "30 C", "20 D"};
    // As much of a name as the file reads back: the other rows stay readable.
    QTest::newRow("a megabyte pasted as the name")
        << QString(1100000, 'x') << qint16(35)
        << QStringList {"50 A", "40 B", "35 " + QString(255, 'x'), "30 C", "20 D"};
}

// The labels show the result at once; the file, written in the background, then holds the same.
void TestHiscoa::recordingShowsAndSavesTheTable()
{
    QFETCH(QString, player);
    QFETCH(qint16, score);
    QFETCH(QStringList, labelsAfter);
    writeFile("[scoa]\r\n0=50\r\n1=40\r\n2=30\r\n3=20\r\n4=10\r\n"
              "[name]\r\n0=A\r\n1=B\r\n2=C\r\n3=D\r\n4=E\r\n");
    const std::unique_ptr<Form1> window = testForm(*folder);
    Form1 &w = *window;
    w.playerName = player;
    const BoxCounter boxes;

    w.Hiscoa(score);
    QCOMPARE(labelRows(w), labelsAfter);
    QVERIFY(waitForSaves(w));
    QCOMPARE(labelRows(w), labelsAfter);
    QCOMPARE(fileRows(path()), labelsAfter);
    QCOMPARE(boxes.boxes(), 0);
}

// A stored score beyond 16 bits shows as the table holds it, as the next save writes it.
void TestHiscoa::startUpShowsTheFileAsTheTableHoldsIt()
{
    writeFile("[scoa]\r\n0=99999\r\n1=120\r\n2=-5\r\n4=-70000\r\n"
              "[name]\r\n0=\x82\xca\x82\xd2\x91\xbe\x98Y\r\n1=\xb6\xc0\xb6\xc5\r\n3=Solo\r\n");
    const std::unique_ptr<Form1> window = testForm(*folder);
    const QStringList rows {u"32767 ぬぴ太郎"_s, u"120 ｶﾀｶﾅ"_s, "-5 ", "0 Solo", "-32768 "};
    QCOMPARE(labelRows(*window), rows);
    QCOMPARE(window->hiScores, (Scores {32767, 120, -5, 0, -32768}));
    QCOMPARE(window->hiNames, (Names {u"ぬぴ太郎"_s, u"ｶﾀｶﾅ"_s, "", "Solo", ""}));
}

void TestHiscoa::missingFileShowsZeros()
{
    const std::unique_ptr<Form1> window = testForm(*folder);
    QCOMPARE(labelRows(*window), QStringList(5, "0 "));
    QCOMPARE(window->hiScores, Scores {});
    QVERIFY(!QFile::exists(path()));
}

// Repeated ties join names; the table keeps of each as much as the file does, 255 bytes.
void TestHiscoa::tiesAreCutToWhatTheFileKeeps()
{
    writeFile("[scoa]\r\n0=100\r\n[name]\r\n0=" + QByteArray(200, 'a') + "\r\n");
    const std::unique_ptr<Form1> window = testForm(*folder);
    Form1 &w = *window;
    w.playerName = QString(50, u'ぬ'); // two bytes each
    w.Hiscoa(100);
    // 255 bytes: the 200 letters and 27 whole characters, not half of the 28th.
    const QString kept = QString(200, 'a') + QString(27, u'ぬ');
    QCOMPARE(w.hiNames[0], kept);
    QVERIFY(waitForSaves(w));
    QCOMPARE(w.hiNames[0], kept);
    QCOMPARE(testForm(*folder)->hiNames[0], kept);
}

enum class Then { NextResult, TriedAgain, WindowClosed };
Q_DECLARE_METATYPE(Then)

void TestHiscoa::resultTheFileCouldNotTakeIsKept_data()
{
    QTest::addColumn<Then>("then");

    QTest::newRow("saved with the next result") << Then::NextResult;
    QTest::newRow("saved when tried again, with no other result") << Then::TriedAgain;
    QTest::newRow("saved as the window closes") << Then::WindowClosed;
}

// A save fails (the file is no score table) and the box says so; the result stays on the labels.
// Once the file is a score table again, another copy's rows in it, the result goes in with the
// next save: the next game's, the one tried again in the background, or the last one as the
// window closes.
void TestHiscoa::resultTheFileCouldNotTakeIsKept()
{
    QFETCH(Then, then);
    std::unique_ptr<Form1> window = testForm(*folder);
    Form1 &w = *window;
    QVERIFY(makeOversized(path()));
    const BoxCounter boxes;
    w.playerName = "P";
    w.Hiscoa(70);
    QVERIFY(waitForSaves(w));
    QTRY_COMPARE(boxes.boxes(), 1);
    QCOMPARE(labelRows(w), QStringList({"70 P", "0 ", "0 ", "0 ", "0 "}));

    QVERIFY(QFile::remove(path()));
    writeFile("[scoa]\r\n0=80\r\n1=60\r\n[name]\r\n0=other\r\n1=other\r\n");
    QStringList after {"80 other", "70 P", "60 other", "0 ", "0 "};
    switch (then) {
    case Then::NextResult:
        w.playerName = "Q";
        w.Hiscoa(65);
        after = QStringList {"80 other", "70 P", "65 Q", "60 other", "0 "};
        QVERIFY(waitForSaves(w));
        break;
    case Then::TriedAgain:
        QTRY_COMPARE_WITH_TIMEOUT(fileRows(path()), after, 15000);
        break;
    case Then::WindowClosed:
        window.reset();
        break;
    }
    QCOMPARE(fileRows(path()), after);
    if (window)
        QTRY_COMPARE(labelRows(w), after);
    QCOMPARE(boxes.boxes(), 1);
    QVERIFY2(boxes.faults().isEmpty(), qPrintable(boxes.faults().join('\n')));
}

// While another copy holds the lock, the save waits in the background: the window goes on
// taking events, and the result reaches the file when the lock frees.
void TestHiscoa::windowGoesOnWhileAnotherCopyHoldsTheLock()
{
    const std::unique_ptr<Form1> window = testForm(*folder);
    Form1 &w = *window;
    FileDescriptor lock = holdLock(path());
    QVERIFY(lock.isOpen());
    const BoxCounter boxes;
    w.playerName = "P";
    w.Hiscoa(70);
    QCOMPARE(labelRows(w).first(), QString("70 P"));

    // Events run while the save waits for the lock.
    int handled = 0;
    QTimer events;
    connect(&events, &QTimer::timeout, this, [&] {
        w.Picture1_Click(3);
        ++handled;
    });
    events.start(10);
    QTRY_VERIFY(handled >= 20);
    QVERIFY(w.scoreRecorder()->isSaving());
    QVERIFY(!QFile::exists(path()));
    QCOMPARE(w.Text1->toPlainText(), QString("今たたいても意味ないよ？"));

    lock.reset();
    QVERIFY(waitForSaves(w));
    QCOMPARE(fileRows(path()).first(), QString("70 P"));
    QCOMPARE(boxes.boxes(), 0);
}

// Another copy holds the lock for good, in a process of its own. Each try waits ten seconds for
// it and fails: the second comes ten seconds after the first began, the third twenty after the
// second, so they end at about 10, 20 and 40 s. Only the first says so in a box; the last try as
// the window closes, once the lock is free, saves the result.
void TestHiscoa::triesBackOffWhileAnotherCopyHoldsTheLock()
{
    QProcess holder;
    holder.start(
        "flock",
        {"--exclusive", "--no-fork", path() + ".lock", "--command", "echo held; exec sleep 300"});
    QVERIFY2(holder.waitForReadyRead(10000) && holder.readAll() == "held\n",
             qPrintable("flock held no lock: " + holder.readAllStandardError()));
    const auto endHolder = qScopeGuard([&holder] {
        holder.kill();
        holder.waitForFinished();
    });
    std::unique_ptr<Form1> window = testForm(*folder);
    Form1 &w = *window;
    const BoxCounter boxes;
    QElapsedTimer clock;
    QList<double> ended; // seconds
    connect(w.scoreRecorder(), &ScoreRecorder::tableChanged, this,
            [&] { ended << clock.elapsed() / 1000.0; });
    clock.start();
    w.playerName = "P";
    w.Hiscoa(70);
    QTRY_VERIFY_WITH_TIMEOUT(ended.size() >= 3, 60000);
    const QString times = QString("tries ended at %1, %2 and %3 s")
                              .arg(ended[0], 0, 'f', 1)
                              .arg(ended[1], 0, 'f', 1)
                              .arg(ended[2], 0, 'f', 1);
    qInfo().noquote() << times;
    QVERIFY2(ended[0] > 9.5 && ended[0] < 15, qPrintable(times));
    QVERIFY2(ended[1] - ended[0] > 9.5 && ended[1] - ended[0] < 15, qPrintable(times));
    // A retry's timer may fire up to 5 % early, as Qt's coarse timers do; one that did not double
    // would come 10 s after the last.
    QVERIFY2(ended[2] - ended[1] > 17 && ended[2] - ended[1] < 25, qPrintable(times));
    QCOMPARE(boxes.boxes(), 1);

    holder.kill();
    QVERIFY(holder.waitForFinished());
    window.reset();
    QCOMPARE(fileRows(path()).first(), QString("70 P"));
}

void TestHiscoa::failingSystemCallShowsTheBox_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("call"); // the call the fault library fails
    QTest::addColumn<bool>("box");
    QTest::addColumn<bool>("newBytes");

    QTest::newRow("fdatasync fails: the box, old file") << "fdatasync"
                                                        << "fdatasync" << true << false;
    QTest::newRow("close fails: the box, old file") << "close"
                                                    << "close" << true << false;
    QTest::newRow("folder cannot be synced (EINVAL): saved") << "folder-fsync-EINVAL"
                                                             << "fsync" << false << true;
    QTest::newRow("folder cannot be synced (ENOTSUP): saved") << "folder-fsync-ENOTSUP"
                                                              << "fsync" << false << true;
    QTest::newRow("folder sync fails (EIO): the box, as it may not be on the disk")
        << "folder-fsync-EIO"
        << "fsync" << true << true;
    QTest::newRow("over the file size limit: the box, no SIGXFSZ") << "file-size-limit"
                                                                   << "" << true << false;
}

// A game window in a process of its own records a result while a system call fails (through
// a preloaded library) or a file size limit stands; SIGXFSZ keeps its default action there.
void TestHiscoa::failingSystemCallShowsTheBox()
{
    QFETCH(QString, fault);
    QFETCH(QString, call);
    QFETCH(bool, box);
    QFETCH(bool, newBytes);
    const QByteArray oldBytes = "[scoa]\r\n0=5\r\n[name]\r\n0=old\r\n";
    writeFile(oldBytes);

    QProcess game;
    const bool limit = fault == "file-size-limit";
    game.setProcessEnvironment(limit ? QProcessEnvironment::systemEnvironment()
                                     : withFault(FAULTSHIM_PATH, fault));
    game.setChildProcessModifier([limit] {
        const rlimit size {16, RLIM_INFINITY};
        if (limit)
            ::setrlimit(RLIMIT_FSIZE, &size);
    });
    // One copy recording one result, the score 1 named "0-1".
    game.start(SCORESAVER_PATH, {"record", folder->path(), "1", "1", "0", "1"});
    QVERIFY(game.waitForFinished(30000));
    const QByteArray errors = game.readAllStandardError();
    if (!limit) {
        QVERIFY2(errors.contains("faultshim: loaded"),
                 qPrintable("The fault library was not loaded: " + errors));
        QVERIFY2(errors.contains("faultshim: failed " + call.toUtf8()),
                 qPrintable("The " + call + " call to fail never came: " + errors));
    }
    QCOMPARE(game.exitStatus(), QProcess::NormalExit);
    QCOMPARE(game.exitCode(), box ? 3 : 0);
    QCOMPARE(readBytes(path()),
             newBytes ? QByteArray("[scoa]\r\n0=5\r\n1=1\r\n2=0\r\n3=0\r\n4=0\r\n"
                                   "[name]\r\n0=old\r\n1=0-1\r\n2=\r\n3=\r\n4=\r\n")
                      : oldBytes);
    QCOMPARE(strayFiles(folder->path()), QStringList());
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
    QCOMPARE(labelRows(w), QStringList(5, "0 "));
    const QByteArray table = "[scoa]\r\n0=50\r\n1=40\r\n2=30\r\n3=20\r\n4=10\r\n"
                             "[name]\r\n0=A\r\n1=B\r\n2=C\r\n3=D\r\n4=E\r\n";
    if (readableAtTheEnd) {
        QVERIFY(QFile::remove(path()));
        writeFile(table);
    }
    const QByteArray before = readBytes(path());
    w.playerName = "P";
    const BoxCounter boxes;

    w.Hiscoa(35);
    QVERIFY(waitForSaves(w));
    QTRY_COMPARE(boxes.boxes(), readableAtTheEnd ? 0 : 1);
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
    QCOMPARE(fileRows(path()), best);
    qInfo("%d results from %d copies at once: the five best all in the file; %d whole reads",
          results, copies, reads);
}

enum class Home { DataHome, NoDataHome, RelativeDataHome };
Q_DECLARE_METATYPE(Home)

void TestHiscoa::startUpAsTheGameStarts_data()
{
    QTest::addColumn<bool>("programFolderWritable");
    QTest::addColumn<Home>("home");
    QTest::addColumn<QString>("file"); // where the score file is, under the test's folder

    QTest::newRow("program folder writable: the file beside the program")
        << true << Home::DataHome << "program/scoa.ini";
    QTest::newRow("program folder not writable: $XDG_DATA_HOME/nupipokari, seeded")
        << false << Home::DataHome << "data/nupipokari/scoa.ini";
    QTest::newRow("no XDG_DATA_HOME: ~/.local/share/nupipokari, seeded")
        << false << Home::NoDataHome << "home/.local/share/nupipokari/scoa.ini";
    QTest::newRow("a relative XDG_DATA_HOME is ignored")
        << false << Home::RelativeDataHome << "home/.local/share/nupipokari/scoa.ini";
}

// The game started as a player starts it: a copy of a program that makes its window as the game
// does, in a folder of its own, run by an ordinary user. It removes what killed saves left
// beside the file it uses, shows that file (or, for a file of the player's own not made yet, the
// one beside the program, in its encoding) and records into it, never into that seed.
void TestHiscoa::startUpAsTheGameStarts()
{
    QFETCH(bool, programFolderWritable);
    QFETCH(Home, home);
    QFETCH(QString, file);
    QVERIFY(QFile::setPermissions(folder->path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadOther | QFile::ExeOther));
    QDir top(folder->path());
    QVERIFY(top.mkdir("program") && top.mkdir("home") && top.mkdir("work") && top.mkdir("data"));
    for (const char *made : {"program", "home", "work", "data"}) {
        const QByteArray path = QFile::encodeName(top.filePath(made));
        QVERIFY(::chown(path.constData(), ordinaryUser(), gid_t(-1)) == 0);
    }
    const QString program = top.filePath("program/nupipokari");
    QVERIFY(QFile::copy(SCORESAVER_PATH, program));
    const QString seed = top.filePath("program/scoa.ini");
    QStringEncoder utf16(QStringConverter::Utf16LE);
    const QByteArray seedBytes = "\xFF\xFE"
        + QByteArray(utf16.encode(u"[x]\r\nkept=1\r\n[scoa]\r\n0=50\r\n1=40\r\n[name]\r\n"
                                  "0=ぬぴ\r\n1=B\r\n"_s));
    QVERIFY(writeBytes(seed, seedBytes));
    const QString scoreFile = top.filePath(file);
    // What a killed save left beside the file (its temporary file and the lock file every save
    // makes), and files that merely look like its own.
    const QString leftover = scoreFile + ".nupipokari-Ab12Cd";
    const QStringList foreign {scoreFile + ".backup", scoreFile + ".nupipokari-123"};
    QVERIFY(top.mkpath(QFileInfo(scoreFile).path()));
    QVERIFY(::chown(QFile::encodeName(QFileInfo(scoreFile).path()).constData(), ordinaryUser(),
                    gid_t(-1))
            == 0);
    for (const QString &path : foreign + QStringList {leftover, scoreFile + ".lock"})
        QVERIFY(writeBytes(path, "x"));
    QVERIFY(::chown(QFile::encodeName(scoreFile + ".lock").constData(), ordinaryUser(), gid_t(-1))
            == 0);
    if (!programFolderWritable)
        QVERIFY(QFile::setPermissions(top.filePath("program"),
                                      QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther
                                          | QFile::ExeOther));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", top.filePath("home"));
    environment.remove("XDG_DATA_HOME");
    if (home == Home::DataHome)
        environment.insert("XDG_DATA_HOME", top.filePath("data"));
    if (home == Home::RelativeDataHome)
        environment.insert("XDG_DATA_HOME", "data");
    // Started once to look, then again to record a result.
    const auto play = [&](const QStringList &arguments) {
        QProcess game;
        game.setProcessEnvironment(environment);
        game.setWorkingDirectory(top.filePath("work"));
        runAsOrdinaryUser(game);
        game.start(program, arguments);
        if (!game.waitForFinished(30000) || game.exitStatus() != QProcess::NormalExit
            || game.exitCode() != 0)
            return QStringList {"failed: " + game.readAllStandardError()};
        return QString::fromLocal8Bit(game.readAllStandardOutput()).split('\n');
    };

    const QStringList shown = play({"start"});
    QCOMPARE(shown.value(0), "path " + scoreFile);
    QCOMPARE(shown.mid(1, 5),
             QStringList({u"row 50 ぬぴ"_s, "row 40 B", "row 0 ", "row 0 ", "row 0 "}));
    QVERIFY(!QFile::exists(leftover));
    for (const QString &path : foreign)
        QVERIFY2(QFile::exists(path), qPrintable(path));

    QCOMPARE(play({"start", "45", "P"}).value(0), "path " + scoreFile);
    const QString table = u"[scoa]\r\n0=50\r\n1=45\r\n2=40\r\n3=0\r\n4=0\r\n"
                          "[name]\r\n0=ぬぴ\r\n1=P\r\n2=B\r\n3=\r\n4=\r\n"_s;
    QCOMPARE(readBytes(scoreFile),
             "\xFF\xFE" + QByteArray(utf16.encode(u"[x]\r\nkept=1\r\n"_s + table)));
    if (!programFolderWritable)
        QCOMPARE(readBytes(seed), seedBytes);
    QVERIFY(
        QDir(top.filePath("work")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

enum class Place { StartUp, Elsewhere };
Q_DECLARE_METATYPE(Place)

void TestHiscoa::windowStateDrivesTheFile_data()
{
    QTest::addColumn<Place>("place"); // of iniPath when the result comes
    QTest::addColumn<QByteArray>("file"); // there, before; empty: none
    QTest::addColumn<bool>("tableSet"); // hiScores and hiNames set in the window
    QTest::addColumn<QStringList>("after"); // the file's rows and the labels after Hiscoa(35)

    const QByteArray other = "[scoa]\r\n0=80\r\n1=60\r\n[name]\r\n0=X\r\n1=Y\r\n";
    QTest::newRow("no file: the result enters the window's table")
        << Place::StartUp << QByteArray() << true
        << QStringList {"50 A", "40 B", "35 P", "30 C", "20 D"};
    QTest::newRow("iniPath moved to no file: the window's table goes there")
        << Place::Elsewhere << QByteArray() << true
        << QStringList {"50 A", "40 B", "35 P", "30 C", "20 D"};
    QTest::newRow("iniPath moved to a file: yomikomi shows it, the result enters it")
        << Place::Elsewhere << other << false << QStringList {"80 X", "60 Y", "35 P", "0 ", "0 "};
    QTest::newRow("a file's table wins over one set in the window")
        << Place::StartUp << other << true << QStringList {"80 X", "60 Y", "35 P", "0 ", "0 "};
}

// The window's fields drive the file: yomikomi() reads the file that iniPath names, Hiscoa saves
// to it, and where that file holds no table the result enters the window's hiScores and hiNames.
void TestHiscoa::windowStateDrivesTheFile()
{
    QFETCH(Place, place);
    QFETCH(QByteArray, file);
    QFETCH(bool, tableSet);
    QFETCH(QStringList, after);
    const QString target
        = place == Place::StartUp ? path() : folder->filePath("elsewhere/scores.ini");
    QVERIFY(QDir(folder->path()).mkdir("elsewhere"));
    if (!file.isEmpty())
        QVERIFY(writeBytes(target, file));
    const std::unique_ptr<Form1> window = testForm(*folder);
    Form1 &w = *window;
    if (place == Place::Elsewhere) {
        w.iniPath = target;
        w.yomikomi();
    }
    QCOMPARE(labelRows(w), file.isEmpty() ? QStringList(5, "0 ") : fileRows(target));
    if (tableSet) {
        w.hiScores = {50, 40, 30, 20, 10};
        w.hiNames = {"A", "B", "C", "D", "E"};
    }
    w.playerName = "P";
    w.Hiscoa(35);
    QVERIFY(waitForSaves(w));
    QCOMPARE(fileRows(target), after);
    QCOMPARE(labelRows(w), after);
    if (place == Place::Elsewhere)
        QVERIFY(!QFile::exists(path()));
}

// A result that comes while a save waits for the lock goes into the file by a save of its own
// once that save ends, entered into the table as another copy left it; the window shows the file
// and screen readers hear it.
void TestHiscoa::resultRecordedWhileASaveRunsIsSaved()
{
    const std::unique_ptr<Form1> window = testForm(*folder);
    Form1 &w = *window;
    FileDescriptor lock = holdLock(path());
    QVERIFY(lock.isOpen());
    w.playerName = "P";
    w.Hiscoa(70);
    QVERIFY(w.scoreRecorder()->isSaving());
    w.playerName = "Q";
    w.Hiscoa(60);
    QCOMPARE(labelRows(w), QStringList({"70 P", "60 Q", "0 ", "0 ", "0 "}));
    // The copy that holds the lock saves its result, then lets go.
    writeFile("[scoa]\r\n0=80\r\n[name]\r\n0=other\r\n");
    lock.reset();

    QVERIFY(waitForSaves(w));
    const QStringList after {"80 other", "70 P", "60 Q", "0 ", "0 "};
    QCOMPARE(fileRows(path()), after);
    QCOMPARE(labelRows(w), after);
    QCOMPARE(heardRows(w), heardAs(w, after));
}

enum class DataFolder { There, MadeByThisCopy, MadeByTheOther, MovedAndCopiedBack };
Q_DECLARE_METATYPE(DataFolder)

void TestHiscoa::anotherCopysSaveShows_data()
{
    QTest::addColumn<DataFolder>("dataFolder");

    QTest::newRow("the file's folder there at start-up") << DataFolder::There;
    QTest::newRow("no data folder at start-up, this copy's first save makes it")
        << DataFolder::MadeByThisCopy;
    QTest::newRow("no data folder at start-up, the other copy's save makes it")
        << DataFolder::MadeByTheOther;
    QTest::newRow("the file's folder moved away and a copy put back in its place")
        << DataFolder::MovedAndCopiedBack;
}

// Another copy saves: within a second or two the window shows the file's table and screen
// readers hear it, read in the background; also on a first run, where the player's data folder
// does not exist at start-up and the first save, either copy's, makes it. A file beside the
// program that then goes away leaves the table shown.
void TestHiscoa::anotherCopysSaveShows()
{
    QFETCH(DataFolder, dataFolder);
    const QByteArray table = "[scoa]\r\n0=50\r\n[name]\r\n0=A\r\n";
    // Where the folder is there, the file is beside the program; else the program's folder is
    // not writable, and the file beside it seeds the player's own.
    const bool beside
        = dataFolder == DataFolder::There || dataFolder == DataFolder::MovedAndCopiedBack;
    const QString program = folder->filePath("program");
    const QString data = folder->filePath("home/.local/share/nupipokari");
    QVERIFY(QDir(folder->path()).mkdir("program"));
    QVERIFY(writeBytes(program + "/scoa.ini", table));
    const auto writable = qScopeGuard([&program] {
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    if (!beside) {
        QVERIFY(::chown(QFile::encodeName(program).constData(), ordinaryUser(), gid_t(-1)) == 0);
        QVERIFY(QFile::setPermissions(
            program, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    }
    const std::unique_ptr<Form1> window = std::make_unique<Form1>(program, data);
    Form1 &w = *window;
    w.Timer1->stop();
    const QString file = beside ? program + "/scoa.ini" : data + "/scoa.ini";
    QCOMPARE(w.iniPath, file);
    QVERIFY(!QFileInfo::exists(folder->filePath("home")));
    QCOMPARE(labelRows(w).first(), "50 A");
    QStringList after {"90 X", "50 A", "0 ", "0 ", "0 "};
    if (dataFolder == DataFolder::MadeByThisCopy) {
        w.playerName = "B";
        w.Hiscoa(40);
        QVERIFY(waitForSaves(w));
        QCOMPARE(fileRows(file).value(1), "40 B");
        after[2] = "40 B";
    }
    if (dataFolder == DataFolder::MovedAndCopiedBack) {
        // As a player restores a backup: the path names another folder from now on.
        QVERIFY(QDir(folder->path()).rename("program", "program-moved"));
        QVERIFY(QDir(folder->path()).mkdir("program"));
        QVERIFY(QFile::copy(folder->filePath("program-moved/scoa.ini"), file));
        QTest::qWait(1000);
    }

    QProcess other;
    other.start(SCORESAVER_PATH, {"own", file, beside ? "" : program + "/scoa.ini", "90", "X"});
    QVERIFY(other.waitForFinished(30000) && other.exitCode() == 0);
    QCOMPARE(fileRows(file), after);
    QTRY_COMPARE_WITH_TIMEOUT(labelRows(w), after, 5000);
    QCOMPARE(heardRows(w), heardAs(w, after));
    QCOMPARE(w.hiNames[0], "X");
    if (beside) {
        QVERIFY(QFile::remove(file));
        QTest::qWait(1000);
        QCOMPARE(labelRows(w), after);
    }
}

// Where the folder cannot be synced, a save puts its results in the file all the same (the box
// says that they may not be on the disk): the next save does not enter them again.
void TestHiscoa::unsyncedResultsEnterOnce()
{
    GameProcess game;
    QVERIFY(game.start(folder->path(), 10000, withFault(FAULTSHIM_PATH, "folder-fsync-EIO")));
    QVERIFY2(game.ask("record 70 P", "recorded") && game.ask("wait", "idle"), game.errors());
    QVERIFY2(game.ask("record 60 Q", "recorded") && game.ask("wait", "idle"), game.errors());
    QVERIFY(game.ask("quit"));
    QVERIFY(game.process().waitForFinished(30000));
    QVERIFY2(game.errors().contains("faultshim: failed fsync"),
             "the folder's sync to fail never came: " + game.errors());
    QCOMPARE(game.lines("box"), 2);
    QCOMPARE(fileRows(path()), QStringList({"70 P", "60 Q", "0 ", "0 ", "0 "}));
}

// Every write fails on the disk. The result's save tries once and the box says so; the quiet
// retry ten seconds on writes the very same bytes again, since whatever failed may have passed. A
// new result always tries, and so does the last try as the game closes. Each failed try leaves
// nothing behind.
void TestHiscoa::failedBytesAreTriedAgain()
{
    GameProcess game;
    QVERIFY(game.start(folder->path(), 10000, withFault(FAULTSHIM_PATH, "fdatasync")));
    const auto tries = [&game] {
        return game.errors().count("faultshim: failed fdatasync");
    };
    QVERIFY2(game.ask("record 70 P", "box"), game.errors());
    QCOMPARE(tries(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(tries(), 2, 15000);
    QVERIFY2(game.ask("record 60 Q", "box"), game.errors());
    QCOMPARE(tries(), 3);
    QVERIFY(game.ask("quit"));
    QVERIFY(game.process().waitForFinished(30000));
    QCOMPARE(tries(), 4);
    QCOMPARE(game.lines("box"), 2);
    QVERIFY(!QFile::exists(path()));
    QCOMPARE(strayFiles(folder->path()), QStringList());
}

QTEST_MAIN(TestHiscoa)
#include "tst_hiscoa.moc"
