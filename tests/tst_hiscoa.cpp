#include "scores/scorefile.h"
#include "scores/scoretable.h"
#include "testform.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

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

private:
    std::unique_ptr<QTemporaryDir> folder;
    QString path() const { return folder->filePath("scoa.ini"); }
    void writeFile(const QByteArray &bytes);
};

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
    QTest::addColumn<qint16>("score");
    QTest::addColumn<QStringList>("labelsAfter"); // "score name" per row

    QTest::newRow("entered") << qint16(35)
                             << QStringList {"50 A", "40 B", "35 ぬぴ", "30 C", "20 D"};
    QTest::newRow("too low: the file is still written")
        << qint16(10) << QStringList {"50 A", "40 B", "30 C", "20 D", "10 E"};
    // A tied player's name shows at once and reaches the file.
    QTest::newRow("tie") << qint16(40) << QStringList {"50 A", "40 Bぬぴ", "30 C", "20 D", "10 E"};
}

void TestHiscoa::recordingShowsAndSavesTheTable()
{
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
    w.playerName = "ぬぴ";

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
    int boxes = 0;
    std::function<void()> dismiss = [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            ++boxes;
            QCOMPARE(box->text(), QString("書き込み失敗"));
            QCOMPARE(box->windowTitle(), QString("ぬぴぽかり！"));
            QCOMPARE(box->icon(), QMessageBox::NoIcon);
            box->button(QMessageBox::Ok)->click();
        }
        if (boxes < 5)
            QTimer::singleShot(20, this, dismiss);
    };
    QTimer::singleShot(0, this, dismiss);
    w.Hiscoa(70);
    QTest::qWait(200);
    QCOMPARE(boxes, 1);
    QCOMPARE(w.hiScores[0], qint16(70));
    QCOMPARE(w.Label3[0]->text(), QString("70"));
    QCOMPARE(w.Label4[0]->text(), QString("P"));
}

QTEST_MAIN(TestHiscoa)
#include "tst_hiscoa.moc"
