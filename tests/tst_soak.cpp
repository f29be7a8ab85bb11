#include "bench/procstatus.h"
#include "game/widgets/picturebox.h"
#include "scores/codepage.h"
#include "scores/scorefile.h"
#include "testform.h"

#include <QAction>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <random>

// A long, random session through the real window: ticks, clicks on the board,
// starts, level changes and new names in any order, with the game's invariants
// checked after every step and the score file read back after every game.
class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void randomPlayKeepsTheGameConsistent();
};

namespace {

constexpr int tickCount = 100000;
constexpr int earlyTick = 10000;
// Growth allowed between the early and the last tick: about 100 bytes a tick.
constexpr qint64 allowedGrowthKiB = 9000;

bool sanitized()
{
#ifdef NUPIPOKARI_SANITIZED
    return true;
#else
    return false;
#endif
}

bool isBit(qint16 value)
{
    return value == 0 || value == 1;
}

} // namespace

void TestSoak::randomPlayKeepsTheGameConsistent()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::unique_ptr<Form1> window = testForm(folder);
    Form1 &w = *window;
    w.yomikomi();

    std::mt19937 random(20240607);
    auto chance = [&random](double p) {
        return std::uniform_real_distribution<>()(random) < p;
    };
    auto pick = [&random](int n) {
        return std::uniform_int_distribution<>(0, n - 1)(random);
    };
    w.draw = [&random] {
        return std::uniform_real_distribution<>()(random);
    };

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // A save that fails opens a modal box; close it and fail rather than hang.
    bool saveFailed = false;
    QTimer boxWatch;
    connect(&boxWatch, &QTimer::timeout, this, [&saveFailed] {
        if (QWidget *box = QApplication::activeModalWidget()) {
            saveFailed = true;
            box->close();
        }
    });
    boxWatch.start(50);

    // Names that the file keeps as they are, ties joining them into long ones.
    const QStringList names {QStringLiteral("NoName"), QStringLiteral("ぬぴ"),
                             QStringLiteral("Player 1"), QStringLiteral(" 空白 "),
                             QStringLiteral("ﾇﾋﾟ～")};
    const std::array<QAction *, 3> levels {w.mnuLv1, w.mnuLv2, w.mnuLv3};
    double skill = 0.9;
    int games = 0;
    int secondPhases = 0;
    qint64 earlyResident = 0;

    for (int tick = 1; tick <= tickCount; ++tick) {
        if (w.Command1->isEnabled() && chance(0.8)) {
            QTest::mouseClick(w.Command1, Qt::LeftButton);
            QCOMPARE(w.playing, qint16(1));
            skill = std::array<double, 4> {0.3, 0.8, 0.95, 1.0}[pick(4)];
        }
        if (chance(0.0005))
            levels[pick(3)]->trigger();
        if (chance(0.0005))
            w.Text2->setPlainText(names[pick(names.size())]);

        const qint16 wasPlaying = w.playing;
        const qint16 wasAngry = w.angry;
        QVERIFY(QMetaObject::invokeMethod(w.Timer1, "timeout"));
        if (w.angry > wasAngry)
            ++secondPhases;

        for (int clicks = pick(3); clicks > 0; --clicks)
            QTest::mouseClick(w.Picture1[chance(skill) ? w.target : pick(16)], Qt::LeftButton);
        if (tick % 4 == 0)
            QCoreApplication::processEvents();

        QVERIFY2(isBit(w.playing) && isBit(w.pending) && isBit(w.angry),
                 qPrintable(QStringLiteral("tick %1").arg(tick)));
        QVERIFY(w.target >= 0 && w.target <= 15);
        QVERIFY(w.playing == 0 || (w.ticks >= 0 && w.ticks <= 30));
        QCOMPARE(w.Command1->isEnabled(), w.playing == 0);
        for (int k = 0; k < 16; ++k) {
            if (k != w.target)
                QCOMPARE(w.Picture1[k]->image(), CellImage::Door);
        }
        const CellImage shown = w.Picture1[w.target]->image();
        const PictureBox *holder = shown == CellImage::Creature ? w.Picture3
            : shown == CellImage::Saved                         ? w.Picture2
                                                                : w.Picture4;
        QCOMPARE(w.Picture1[w.target]->pixmap().cacheKey(), holder->pixmap().cacheKey());
        QVERIFY(std::is_sorted(w.hiScores.rbegin(), w.hiScores.rend()));

        if (wasPlaying == 1 && w.playing == 0) {
            ++games;
            QVERIFY2(!saveFailed, qPrintable(QStringLiteral("game %1").arg(games)));
            QVERIFY(waitForSaves(w));
            const ScoreTable stored = loadScoreFile(w.iniPath);
            QCOMPARE(w.hiScores, stored.scores);
            QCOMPARE(w.hiNames, stored.names);
            for (int k = 0; k < 5; ++k) {
                QCOMPARE(w.Label3[k]->text(), QString::number(w.hiScores[k]));
                QCOMPARE(w.Label4[k]->text(), w.hiNames[k]);
                // The file keeps at most 255 bytes of a name, which ties join into long ones.
                QVERIFY(toCp932(w.hiNames[k]).size() <= 255);
            }
        }
        if (tick == earlyTick)
            earlyResident = procKiB("/proc/self/status", "VmRSS:");
    }
    const qint64 lastResident = procKiB("/proc/self/status", "VmRSS:");
    qInfo("%d ticks, %d games, %d second phases; resident %lld KiB at tick %d, %lld KiB at "
          "tick %d",
          tickCount, games, secondPhases, earlyResident, earlyTick, lastResident, tickCount);
    QVERIFY(games > 1000);
    QVERIFY(secondPhases > 100);
    // The sanitizer's quarantine keeps freed memory resident; it checks leaks itself.
    if (!sanitized())
        QVERIFY(lastResident - earlyResident < allowedGrowthKiB);
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
