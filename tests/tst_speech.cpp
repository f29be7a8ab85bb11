#include "game/accessibility/announcer.h"
#include "game/widgets/picturebox.h"
#include "testform.h"
#include "testutil.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <deque>

// What screen readers hear during a game, as the window's announcer tells it. How it reaches
// them over AT-SPI is tst_atspi's.
class TestSpeech : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newsInTheOrderTheWindowShowsIt_data();
    void newsInTheOrderTheWindowShowsIt();
    void tableASaveChangedIsToldAgain();
    void focusedCellIsToldWhileAGameRuns();

private:
    void tick()
    {
        QVERIFY(QMetaObject::invokeMethod(w->Timer1, "timeout"));
        QCoreApplication::processEvents();
    }
    // A hit that leaves the focus where it is, as a board key's does.
    void hit(int cell)
    {
        w->Picture1_Click(qint16(cell));
        QCoreApplication::processEvents();
    }
    // The next creatures appear in these cells, then in cell 1.
    void script(std::initializer_list<int> cells) { upcoming.assign(cells); }
    QStringList news() const;
    QString rows() const;

    std::unique_ptr<Form1> w;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<QSignalSpy> told;
    std::deque<int> upcoming;
};

void TestSpeech::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(writeBytes(folder->filePath("scoa.ini"),
                       QByteArray("[scoa]\r\n0=500\r\n1=400\r\n2=300\r\n3=200\r\n4=100\r\n")));
    w = testForm(*folder);
    upcoming.clear();
    w->draw = [this] {
        int cell = 1;
        if (!upcoming.empty()) {
            cell = upcoming.front();
            upcoming.pop_front();
        }
        return (cell + 0.5) / 16;
    };
    told = std::make_unique<QSignalSpy>(w->announcer(), &Announcer::announced);
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
}

void TestSpeech::cleanup()
{
    told.reset();
    w.reset();
    folder.reset();
}

QStringList TestSpeech::news() const
{
    QStringList texts;
    for (const QList<QVariant> &signal : *told)
        texts << signal.at(0).toString();
    return texts;
}

QString TestSpeech::rows() const
{
    QStringList rows;
    for (QLabel *rank : w->Label2)
        rows << rank->accessibleName();
    return rows.join('\n');
}

void TestSpeech::newsInTheOrderTheWindowShowsIt_data()
{
    QTest::addColumn<int>("hits"); // creatures hit in each phase, from the first
    QTest::addColumn<bool>("angry");
    QTest::addColumn<bool>("tableChanges");

    QTest::newRow("an angry game that enters the table") << 30 << true << true;
    QTest::newRow("a short game that enters the table") << 20 << false << true;
    QTest::newRow("a score the table leaves out") << 0 << false << false;
}

// The angry phase as it comes; at the end, the result with the table it changed, as one piece
// of news, so that the table does not cut the result short. Start, the hits and the save that
// follows tell nothing more; neither does a table the result left as it was.
void TestSpeech::newsInTheOrderTheWindowShowsIt()
{
    QFETCH(int, hits);
    QFETCH(bool, angry);
    QFETCH(bool, tableChanges);

    QTest::mouseClick(w->Command1, Qt::LeftButton);
    w->Text2->setFocus(); // no cell's news
    const int ticks = angry ? 61 : 31;
    for (int t = 1; t <= ticks; ++t) {
        tick();
        if (t == 31 && angry)
            QTRY_COMPARE(news(), QStringList("もう怒ったぞ！！"));
        if (t < ticks && (t <= 30 ? t : t - 30) <= hits)
            hit(w->target);
    }
    QCOMPARE(w->playing, qint16(0));
    QVERIFY(waitForSaves(*w));
    QStringList expected;
    if (angry)
        expected << "もう怒ったぞ！！";
    const QString result = w->Text1->toPlainText();
    QVERIFY(result.startsWith("あなたが助けたヌピは"));
    expected << (tableChanges ? result + '\n' + rows() : result);
    QTRY_COMPARE(news(), expected);
    QTest::qWait(2 * Announcer::newsGap);
    QCOMPARE(news(), expected);
    QCOMPARE(w->announcer()->text(), expected.back());
}

// Another copy of the game recorded a result meanwhile: the save enters both, and the table
// as it then shows is told after the result.
void TestSpeech::tableASaveChangedIsToldAgain()
{
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    w->Text2->setFocus();
    for (int t = 1; t <= 30; ++t) {
        tick();
        if (t <= 20)
            hit(w->target);
    }
    QVERIFY(writeBytes(folder->filePath("scoa.ini"),
                       QByteArray("[scoa]\r\n0=600\r\n1=500\r\n2=400\r\n3=300\r\n4=200\r\n"
                                  "[name]\r\n0=other\r\n")));
    tick();
    QCOMPARE(w->playing, qint16(0));
    const QString atTheEnd = w->Text1->toPlainText() + '\n' + rows();
    QTRY_COMPARE(news(), QStringList(atTheEnd));
    QVERIFY(waitForSaves(*w));
    QVERIFY2(rows().startsWith("１位 other 600点\n"), qPrintable(rows()));
    QTRY_COMPARE(news(), QStringList({atTheEnd, rows()}));
}

// The focused cell tells what it comes to show while a game runs: a creature, the creature
// saved, the door again; what it shows last within the news gap stands for what it showed
// before. The creature that shows as the game ends is none to hit, and the other cells leave
// their news to sounds.
void TestSpeech::focusedCellIsToldWhileAGameRuns()
{
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    w->Picture1[5]->setFocus();
    QVERIFY(w->Picture1[5]->hasFocus());
    // The news that comes next, or none.
    const auto heard = [this] {
        if (!QTest::qWaitFor([this] { return !told->isEmpty(); }))
            return QStringList();
        const QStringList news = this->news();
        told->clear();
        return news;
    };
    script({5, 5, 7, 5, 5});
    tick();
    QCOMPARE(heard(), QStringList("ヌピ"));
    hit(5);
    QCOMPARE(heard(), QStringList("正気に返ったヌピ"));
    tick(); // the door, then the creature again
    QCOMPARE(heard(), QStringList("ヌピ"));
    tick();
    QCOMPARE(heard(), QStringList("閉じた扉"));
    hit(7);
    tick();
    QCOMPARE(heard(), QStringList("ヌピ"));
    hit(5);
    tick(); // saved, the door, and the creature on 5 again, within the gap
    QCOMPARE(heard(), QStringList("ヌピ"));
    tick();
    QCOMPARE(heard(), QStringList("閉じた扉"));
    while (w->ticks < 30)
        tick();
    script({5});
    tick(); // the end
    QCOMPARE(w->playing, qint16(0));
    QVERIFY(w->Picture1[5]->image() == CellImage::Creature);
    QCOMPARE(heard(), QStringList(w->Text1->toPlainText()));
    QTest::qWait(2 * Announcer::newsGap);
    QCOMPARE(news(), QStringList());
}

QTEST_MAIN(TestSpeech)
#include "tst_speech.moc"
