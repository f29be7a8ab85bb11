#include "game/accessibility/soundcues.h"
#include "game/widgets/picturebox.h"
#include "testform.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <deque>
#include <optional>

// Whole games through the real window: the timer's tick, real clicks on the
// cells, and a scripted draw that says where each creature appears.
class TestGame : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void wholeGames_data();
    void wholeGames();
    void resultMessage_data();
    void resultMessage();
    void firstTickAfterStartNeverCharges();
    void missedCreatureCostsOneAtNextTick();
    void wrongClickThenNoHitCostsTwo();
    void everyHitOnOneCreatureCounts();
    void clicksThatDoNotHit_data();
    void clicksThatDoNotHit();
    void boardKeysByLetterWithoutScanCodes_data();
    void boardKeysByLetterWithoutScanCodes();
    void idleTickOnlyRestoresTheDoor();
    void startSoonAfterTheEndHitsTheLastCreature();
    void creatureOfTheEndingTickCannotBeHit();
    void levelMidGameStopsIt();
    void drawsNameOnlyTheSixteenCells_data();
    void drawsNameOnlyTheSixteenCells();
    void defaultDrawSpreadsEvenly();
    void countersStopAtTheSixteenBitEnds_data();
    void countersStopAtTheSixteenBitEnds();
    void tickDuringFailedSaveBoxOnlyRestoresTheDoor();
    void cuesTellTheGame();
    void angryPhaseHasItsCue();

private:
    void tick() { QVERIFY(QMetaObject::invokeMethod(w->Timer1, "timeout")); }
    void click(int cell) { QTest::mouseClick(w->Picture1[cell], Qt::LeftButton); }
    void start() { QTest::mouseClick(w->Command1, Qt::LeftButton); }
    // The next creatures appear in these cells, then in cell 0.
    void script(std::initializer_list<int> cells) { upcoming.assign(cells); }
    QString text() const { return w->Text1->toPlainText(); }
    // Turns the cues on, as a screen reader does, with no sound server to play them; gives what
    // they play from then on.
    std::unique_ptr<QSignalSpy> hearCues()
    {
        qputenv("PULSE_SERVER", "unix:/nonexistent/nupipokari-test");
        w->soundCues()->setEnabled(true);
        return std::make_unique<QSignalSpy>(w->soundCues(), &SoundCues::played);
    }
    static QStringList names(const QSignalSpy &spy)
    {
        QStringList names;
        for (const QList<QVariant> &arguments : spy)
            names << arguments.at(0).toString();
        return names;
    }

    std::unique_ptr<Form1> w;
    std::unique_ptr<QTemporaryDir> folder;
    std::deque<int> upcoming;
    int cycle = 0;
};

void TestGame::init()
{
    folder = std::make_unique<QTemporaryDir>();
    w = testForm(*folder);
    upcoming.clear();
    cycle = 0;
    // Unless scripted, creatures walk round the board so that consecutive
    // ones stand in different cells.
    w->draw = [this] {
        int cell = (cycle++ * 5) % 16;
        if (!upcoming.empty()) {
            cell = upcoming.front();
            upcoming.pop_front();
        }
        return (cell + 0.5) / 16;
    };
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
}

void TestGame::cleanup()
{
    w.reset();
    folder.reset();
}

void TestGame::wholeGames_data()
{
    QTest::addColumn<int>("hitFirst"); // creatures hit once in the first phase, from the first
    QTest::addColumn<int>("extraHits"); // further hits on the first creature
    QTest::addColumn<int>("hitSecond"); // creatures hit once in the second phase
    QTest::addColumn<int>("lastTick");
    QTest::addColumn<int>("saved");
    QTest::addColumn<int>("score");

    QTest::newRow("24 saved ends at tick 31") << 24 << 0 << 0 << 31 << 24 << 240 - 6;
    QTest::newRow("25 saved goes on to tick 61") << 25 << 0 << 0 << 61 << 25 << 250 - 5 - 30;
    QTest::newRow("repeat hits count towards 25") << 20 << 5 << 0 << 61 << 25 << 250 - 10 - 30;
    QTest::newRow("all saved in both phases") << 30 << 0 << 30 << 61 << 60 << 600;
    QTest::newRow("second phase ends whatever was saved")
        << 30 << 0 << 3 << 61 << 33 << 300 + 30 - 27;
    QTest::newRow("none saved") << 0 << 0 << 0 << 31 << 0 << -30;
}

void TestGame::wholeGames()
{
    QFETCH(int, hitFirst);
    QFETCH(int, extraHits);
    QFETCH(int, hitSecond);
    QFETCH(int, lastTick);
    QFETCH(int, saved);
    QFETCH(int, score);

    start();
    for (int t = 1; t <= lastTick; ++t) {
        QVERIFY2(w->playing == 1, qPrintable(QString("ended before tick %1").arg(t)));
        tick();
        const bool angry = t > 31 || (t == 31 && lastTick == 61);
        QCOMPARE(w->angry, qint16(angry));
        QCOMPARE(w->Label1->text(), QString(angry && t < lastTick ? "もう怒ったぞ！！" : ""));
        QCOMPARE(w->Timer1->interval(), angry ? 700 : 1000);
        if (t == lastTick)
            break;
        QVERIFY(w->Picture1[w->target]->image() == CellImage::Creature);
        const int creature = t <= 30 ? t : t - 30; // in its phase, from 1
        const int hits = t <= 30 ? (creature <= hitFirst) + (creature == 1 ? extraHits : 0)
                                 : creature <= hitSecond;
        for (int h = 0; h < hits; ++h)
            click(w->target);
    }
    QCOMPARE(w->playing, qint16(0));
    QCOMPARE(w->saved, qint16(saved));
    QCOMPARE(w->score, qint16(score));
    QVERIFY(w->Command1->isEnabled());
    QVERIFY(text().startsWith(
        QString("あなたが助けたヌピは%1匹です｡\n得点は%2").arg(saved).arg(score)));
    // The ending tick shows one more creature, which the next tick takes away.
    QVERIFY(w->Picture1[w->target]->image() == CellImage::Creature);
    tick();
    for (PictureBox *cell : w->Picture1)
        QVERIFY(cell->image() == CellImage::Door);
    // The result went into the table and the file.
    if (score > 0) {
        QCOMPARE(w->hiScores[0], qint16(score));
        QCOMPARE(w->Label3[0]->text(), QString::number(score));
        QCOMPARE(w->Label4[0]->text(), QString("NoName"));
    }
    QVERIFY(waitForSaves(*w));
    QVERIFY(QFile::exists(w->iniPath));
}

void TestGame::resultMessage_data()
{
    QTest::addColumn<int>("best"); // the table's best before the game
    QTest::addColumn<int>("hits");
    QTest::addColumn<int>("wrongClicks");
    QTest::addColumn<QString>("message");

    QTest::newRow("new best")
        << 100 << 24 << 0 << "あなたが助けたヌピは24匹です｡\n得点は234です。今までの最高得点です。";
    QTest::newRow("equal to the best")
        << 234 << 24 << 0 << "あなたが助けたヌピは24匹です｡\n得点は234です";
    QTest::newRow("below the best")
        << 300 << 24 << 0 << "あなたが助けたヌピは24匹です｡\n得点は234です";
    QTest::newRow("zero against an empty table")
        << 0 << 3 << 3 << "あなたが助けたヌピは3匹です｡\n得点は0です";
    QTest::newRow("negative") << 0 << 0 << 2 << "あなたが助けたヌピは0匹です｡\n得点は-32です";
}

void TestGame::resultMessage()
{
    QFETCH(int, best);
    QFETCH(int, hits);
    QFETCH(int, wrongClicks);
    QFETCH(QString, message);

    w->hiScores[0] = qint16(best);
    start();
    for (int t = 1; t <= 30; ++t) {
        tick();
        if (t <= hits)
            click(w->target);
        if (t <= wrongClicks)
            click((w->target + 1) % 16);
    }
    tick();
    QCOMPARE(w->playing, qint16(0));
    QCOMPARE(text(), message);
    QCOMPARE(w->Text1->document()->blockCount(), 2);
}

void TestGame::firstTickAfterStartNeverCharges()
{
    w->pending = 1;
    start();
    tick();
    QCOMPARE(w->score, qint16(0));
    QVERIFY(text().isEmpty());
    QCOMPARE(w->ticks, qint16(1));
    QCOMPARE(w->pending, qint16(1));
}

void TestGame::missedCreatureCostsOneAtNextTick()
{
    start();
    script({4, 9});
    tick();
    click(4);
    QCOMPARE(text(), QString("ぬぴは正気に返った。"));
    tick(); // creature 1 was saved: no charge
    QCOMPARE(w->score, qint16(10));
    QCOMPARE(text(), QString("ぬぴは正気に返った。"));
    tick(); // creature 2 was missed
    QCOMPARE(w->score, qint16(9));
    QCOMPARE(text(), QString("まだまだあまいぜ・・・"));
}

void TestGame::wrongClickThenNoHitCostsTwo()
{
    start();
    script({4});
    tick();
    click(5);
    QCOMPARE(text(), QString("ケッケッケッはずしたな・・・"));
    QCOMPARE(w->score, qint16(-1));
    QCOMPARE(w->pending, qint16(1));
    QVERIFY(w->Picture1[5]->image() == CellImage::Door);
    QVERIFY(w->Picture1[4]->image() == CellImage::Creature);
    tick();
    QCOMPARE(w->score, qint16(-2));
}

void TestGame::everyHitOnOneCreatureCounts()
{
    start();
    script({6});
    tick();
    for (int n = 1; n <= 3; ++n) {
        click(6);
        QCOMPARE(w->score, qint16(10 * n));
        QCOMPARE(w->saved, qint16(n));
        QVERIFY(w->Picture1[6]->image() == CellImage::Saved);
    }
    // Judged by the index alone: a saved creature's cell still counts. A double
    // click through the window system is two presses and a double-click event:
    // two hits, not three.
    QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, {},
                       w->Picture1[6]->mapTo(w.get(), w->Picture1[6]->rect().center()));
    QCOMPARE(w->saved, qint16(5));
    tick();
    QVERIFY(w->Picture1[6]->image() == CellImage::Door);
    QCOMPARE(w->score, qint16(50));
}

void TestGame::clicksThatDoNotHit_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<QString>("message");
    QTest::newRow("left button while idle")
        << Qt::LeftButton << false << "今たたいても意味ないよ？";
    QTest::newRow("right button in a game") << Qt::RightButton << true << "";
    QTest::newRow("middle button while idle") << Qt::MiddleButton << false << "";
}

void TestGame::clicksThatDoNotHit()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, playing);
    QFETCH(QString, message);

    if (playing) {
        start();
        script({3});
        tick();
    } else {
        w->score = 42;
        w->saved = 4;
    }
    const qint16 score = w->score;
    QTest::mouseClick(w->Picture1[3], button);
    QCOMPARE(text(), message);
    QCOMPARE(w->score, score);
    QCOMPARE(w->saved, qint16(playing ? 0 : 4));
    QCOMPARE(w->playing, qint16(playing));
}

// Where the platform gives no scan code (here, the offscreen one) a board key goes by its letter.
// The real keyboard, by position, is tst_input's.
void TestGame::boardKeysByLetterWithoutScanCodes_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("creature");
    QTest::addColumn<int>("score");

    QTest::newRow("1 hits the top left cell, 0")
        << int(Qt::Key_1) << Qt::KeyboardModifiers() << 0 << 10;
    QTest::newRow("2 hits cell 3, second from the left")
        << int(Qt::Key_2) << Qt::KeyboardModifiers() << 3 << 10;
    QTest::newRow("4 hits cell 2, at the right")
        << int(Qt::Key_4) << Qt::KeyboardModifiers() << 2 << 10;
    QTest::newRow("Q hits cell 4") << int(Qt::Key_Q) << Qt::KeyboardModifiers() << 4 << 10;
    QTest::newRow("V hits cell 15") << int(Qt::Key_V) << Qt::KeyboardModifiers() << 15 << 10;
    QTest::newRow("V on a wrong door") << int(Qt::Key_V) << Qt::KeyboardModifiers() << 14 << -1;
    QTest::newRow("Ctrl+V is no board key")
        << int(Qt::Key_V) << Qt::KeyboardModifiers(Qt::ControlModifier) << 15 << 0;
    QTest::newRow("T is no board key") << int(Qt::Key_T) << Qt::KeyboardModifiers() << 15 << 0;
}

void TestGame::boardKeysByLetterWithoutScanCodes()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, creature);
    QFETCH(int, score);

    start();
    script({creature});
    tick();
    QTest::keyClick(w.get(), Qt::Key(key), modifiers);
    QCOMPARE(w->score, qint16(score));
}

void TestGame::idleTickOnlyRestoresTheDoor()
{
    w->target = 9;
    w->Picture1[9]->showImageOf(w->Picture3);
    w->pending = 1;
    w->score = 7;
    tick();
    QVERIFY(w->Picture1[9]->image() == CellImage::Door);
    QCOMPARE(w->target, qint16(9));
    QCOMPARE(w->score, qint16(7));
    QCOMPARE(w->ticks, qint16(0));
    QVERIFY(text().isEmpty());
}

void TestGame::startSoonAfterTheEndHitsTheLastCreature()
{
    start();
    for (int t = 1; t <= 30; ++t)
        tick();
    script({11});
    tick(); // the game ends and one more creature shows in cell 11
    QCOMPARE(w->playing, qint16(0));
    start();
    QVERIFY(w->Picture1[11]->image() == CellImage::Creature);
    click(11);
    QCOMPARE(w->saved, qint16(1));
    QCOMPARE(w->score, qint16(10));
}

void TestGame::creatureOfTheEndingTickCannotBeHit()
{
    start();
    for (int t = 1; t <= 31; ++t)
        tick();
    const qint16 score = w->score;
    click(w->target);
    QCOMPARE(text(), QString("今たたいても意味ないよ？"));
    QCOMPARE(w->score, score);
}

void TestGame::levelMidGameStopsIt()
{
    start();
    for (int t = 1; t <= 31; ++t) {
        tick();
        click(w->target);
    }
    QCOMPARE(w->Label1->text(), QString("もう怒ったぞ！！"));
    w->mnuLv2->trigger();
    QCOMPARE(w->playing, qint16(0));
    QVERIFY(w->Command1->isEnabled());
    QCOMPARE(w->Label1->text(), QString("もう怒ったぞ！！"));
    const qint16 cell = w->target;
    tick(); // takes the creature away and records nothing
    QVERIFY(w->Picture1[cell]->image() == CellImage::Door);
    QVERIFY(text().isEmpty());
    QVERIFY(!QFile::exists(w->iniPath));
}

void TestGame::drawsNameOnlyTheSixteenCells_data()
{
    QTest::addColumn<double>("r");
    QTest::addColumn<int>("cell");
    QTest::newRow("zero") << 0.0 << 0;
    QTest::newRow("just below a sixteenth") << std::nextafter(1.0 / 16, 0.0) << 0;
    QTest::newRow("a sixteenth") << 1.0 / 16 << 1;
    QTest::newRow("middle") << 0.5 << 8;
    QTest::newRow("just below one") << std::nextafter(1.0, 0.0) << 15;
    QTest::newRow("one, from a generator that rounds up") << 1.0 << 15;
}

void TestGame::drawsNameOnlyTheSixteenCells()
{
    QFETCH(double, r);
    QFETCH(int, cell);
    w->draw = [r] {
        return r;
    };
    start();
    tick();
    QCOMPARE(w->target, qint16(cell));
    QVERIFY(w->Picture1[cell]->image() == CellImage::Creature);
}

void TestGame::defaultDrawSpreadsEvenly()
{
    const Form1 fresh(folder->path());
    std::array<int, 16> counts {};
    const int draws = 32000;
    for (int i = 0; i < draws; ++i) {
        const double r = fresh.draw();
        QVERIFY(r >= 0.0 && r < 1.0);
        ++counts[std::size_t(16 * r)];
    }
    double chiSquare = 0;
    for (int count : counts)
        chiSquare += std::pow(count - draws / 16.0, 2) / (draws / 16.0);
    // 15 degrees of freedom: above 60 happens by chance less than once in 10^6 runs.
    QVERIFY2(chiSquare < 60, qPrintable(QString::number(chiSquare)));
}

void TestGame::countersStopAtTheSixteenBitEnds_data()
{
    QTest::addColumn<int>("score");
    QTest::addColumn<int>("saved");
    QTest::addColumn<bool>("hit");
    QTest::addColumn<int>("scoreAfter");
    QTest::addColumn<int>("savedAfter");
    QTest::newRow("score at the top") << 32765 << 100 << true << 32767 << 101;
    QTest::newRow("saved at the top") << 100 << 32767 << true << 110 << 32767;
    QTest::newRow("score at the bottom") << -32768 << 0 << false << -32768 << 0;
}

void TestGame::countersStopAtTheSixteenBitEnds()
{
    QFETCH(int, score);
    QFETCH(int, saved);
    QFETCH(bool, hit);
    QFETCH(int, scoreAfter);
    QFETCH(int, savedAfter);
    start();
    script({2});
    tick();
    w->score = qint16(score);
    w->saved = qint16(saved);
    click(hit ? 2 : 3);
    QCOMPARE(w->score, qint16(scoreAfter));
    QCOMPARE(w->saved, qint16(savedAfter));
}

// The ending tick runs to its end while the save goes on in the background; the box of a failed
// save comes after it, and a tick delivered while the box shows finds the game over and only puts
// the door back. A timer of the test's own sees the box from inside its event loop and closes it;
// the checks come after, so that a failure ends the test rather than leaving the box open.
void TestGame::tickDuringFailedSaveBoxOnlyRestoresTheDoor()
{
    QVERIFY(QDir(folder->path()).mkdir("scoa.ini")); // nothing can replace a folder
    start();
    for (int t = 1; t <= 30; ++t)
        tick();
    script({13, 5});
    tick();
    QCOMPARE(w->playing, qint16(0));
    QVERIFY(text().startsWith("あなたが助けたヌピは"));
    QCOMPARE(w->target, qint16(13));
    QVERIFY(w->Picture1[13]->image() == CellImage::Creature);
    QCOMPARE(w->ticks, qint16(31));
    QVERIFY(w->Label1->text().isEmpty());

    struct Seen
    {
        QString text;
        QString title;
        QMessageBox::Icon icon = QMessageBox::Question;
        qsizetype buttons = 0;
        CellImage cellAfterTick = CellImage::Creature;
        qint16 target = -1;
        qint16 ticks = -1;
    };
    std::optional<Seen> seen;
    int otherBoxes = 0; // such as one that the tick in the box opened
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && seen) {
            ++otherBoxes;
            box->close();
        }
        if (!box || seen)
            return;
        seen = Seen {box->text(), box->windowTitle(), box->icon(), box->buttons().size()};
        QMetaObject::invokeMethod(w->Timer1, "timeout");
        seen->cellAfterTick = w->Picture1[13]->image();
        seen->target = w->target;
        seen->ticks = w->ticks;
        box->button(QMessageBox::Ok)->click();
    });
    watch.start(10);
    QTRY_VERIFY(seen.has_value());
    QCOMPARE(seen->text, QString("書き込み失敗"));
    QCOMPARE(seen->title, QString("ぬぴぽかり！"));
    QCOMPARE(seen->icon, QMessageBox::NoIcon);
    QCOMPARE(seen->buttons, 1);
    QVERIFY(seen->cellAfterTick == CellImage::Door);
    QCOMPARE(seen->target, qint16(13));
    QCOMPARE(seen->ticks, qint16(31));
    QCOMPARE(otherBoxes, 0);
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestGame)
#include "tst_game.moc"

void TestGame::cuesTellTheGame()
{
    // No screen reader: nothing plays.
    QSignalSpy silent(w->soundCues(), &SoundCues::played);
    start();
    tick();
    click(w->target);
    click((w->target + 1) % 16);
    QCOMPARE(silent.count(), 0);
    w->mnuLv1->trigger();

    const auto cues = hearCues();
    start();
    script({1, 6, 6});
    tick(); // cell 1 stands in the top row's third column
    click(1);
    click(1);
    tick();
    click(7);
    tick(); // the same cell again: a cue of its own
    QStringList expected {"appear-0-2", "hit", "hit", "appear-1-2", "miss", "appear-1-2"};
    QCOMPARE(names(*cues), expected);
    cues->clear();
    for (int t = 4; t <= 30; ++t)
        tick();
    QCOMPARE(cues->count(), 27);
    // The creature shown as the game ends cannot be hit: the end cue stands for it.
    tick();
    QCOMPARE(w->playing, qint16(0));
    QVERIFY(w->Picture1[w->target]->image() == CellImage::Creature);
    QCOMPARE(cues->count(), 28);
    QCOMPARE(names(*cues).last(), QString("end"));
    click(w->target);
    QCOMPARE(text(), QString("今たたいても意味ないよ？"));
    QCOMPARE(cues->count(), 28);
}

void TestGame::angryPhaseHasItsCue()
{
    const auto cues = hearCues();
    start();
    for (int t = 1; t <= 30; ++t) {
        tick();
        click(w->target);
    }
    cues->clear();
    script({15});
    tick();
    QCOMPARE(w->Label1->text(), QString("もう怒ったぞ！！"));
    QCOMPARE(names(*cues), QStringList({"angry", "appear-3-3"}));
}
