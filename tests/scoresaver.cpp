// The score file from processes of their own, for tst_scorefile and tst_hiscoa:
//   scoresaver loop PATH S0 N0 … S4 N4
//     saves two tables in turn until it is killed: the one found in PATH and the one given; it
//     prints a line once it has started saving;
//   scoresaver once PATH S0 N0 … S4 N4
//     saves the given table once; exit status 0 when saved, 1 when not;
//   scoresaver record FOLDER SEED COPIES INDEX COUNT
//     records, through a game window keeping its file in FOLDER, the results that are this
//     copy's (each INDEX-th of COPIES) among COUNT distinct scores shuffled by SEED, named
//     "<INDEX>-<score>"; exit status 3 if the window ever shows a box.

#include "scores/scorefile.h"
#include "testform.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>

namespace {

ScoreTable givenTable(char *argv[])
{
    ScoreTable table;
    for (int row = 0; row < 5; ++row) {
        table.scores[row] = static_cast<qint16>(std::atoi(argv[2 * row]));
        table.names[row] = QString::fromLocal8Bit(argv[1 + 2 * row]);
    }
    return table;
}

int record(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const int seed = std::atoi(argv[3]);
    const int copies = std::atoi(argv[4]);
    const int index = std::atoi(argv[5]);
    const int count = std::atoi(argv[6]);
    std::vector<int> scores(static_cast<size_t>(count));
    std::iota(scores.begin(), scores.end(), 1);
    std::shuffle(scores.begin(), scores.end(), std::mt19937(unsigned(seed)));

    const std::unique_ptr<Form1> window = testForm(folder);
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [] {
        if (QApplication::activeModalWidget())
            std::_Exit(3);
    });
    boxWatch.start(50);
    for (int k = index; k < count; k += copies) {
        window->playerName = QString::number(index) + '-' + QString::number(scores[size_t(k)]);
        window->Hiscoa(qint16(scores[size_t(k)]));
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 7 && std::strcmp(argv[1], "record") == 0)
        return record(argc, argv);
    if (argc != 13)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[2]);
    const ScoreTable given = givenTable(argv + 3);
    if (std::strcmp(argv[1], "once") == 0)
        return saveScoreFile(path, given.scores, given.names) ? 0 : 1;

    std::array<qint16, 5> foundScores {};
    std::array<QString, 5> foundNames;
    const std::array<StoredRow, 5> found = loadScoreFile(path);
    for (int row = 0; row < 5; ++row) {
        foundScores[row] = static_cast<qint16>(found[row].score);
        foundNames[row] = found[row].name;
    }
    std::puts("saving");
    std::fflush(stdout);
    for (;;) {
        if (!saveScoreFile(path, given.scores, given.names)
            || !saveScoreFile(path, foundScores, foundNames))
            return 1;
    }
}
