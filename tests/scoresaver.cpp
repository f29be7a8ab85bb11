// The score file from processes of their own, for tst_scorefile and tst_hiscoa:
//   scoresaver loop PATH S0 N0 … S4 N4
//     saves two tables in turn until it is killed: the given one first, then the one found in
//     PATH; it prints "saving" once it has started;
//   scoresaver step PATH S0 N0 … S4 N4
//     the same, but after each save it prints "saved" and waits for a line on its input;
//   scoresaver once PATH S0 N0 … S4 N4
//     saves the given table once; exit status 0 when saved, 1 when not;
//   scoresaver own PATH SEED SCORE NAME
//     records SCORE for NAME in the player's own file PATH, made with its folders and seeded by
//     SEED as the game makes it; exit status 0 when written, 1 when not;
//   scoresaver record FOLDER SEED COPIES INDEX COUNT
//     records, through a game window keeping its file in FOLDER, the results that are this
//     copy's (each INDEX-th of COPIES) among COUNT distinct scores shuffled by SEED, named
//     "<INDEX>-<score>", each saved before the next; exit status 3 if the window ever shows a
//     box, 4 if a save never ends;
//   scoresaver start [SCORE NAME]
//     starts a game window as the game does, beside this executable, prints its score file's
//     path ("path PATH") and rows ("row SCORE NAME"), and records SCORE for NAME if given; exit
//     status as for record;
//   scoresaver play FOLDER CLOSE_MS
//     a game window keeping its file in FOLDER, on the platform QT_QPA_PLATFORM names (offscreen
//     where unset), that runs and ends as the game does, with CLOSE_MS for its last try. It
//     takes commands on its input, one a line: "record SCORE NAME" records a result and prints
//     "recorded"; "wait" prints "idle" once no save runs and no box shows; "quit" presses 終わる？.
//     It closes each box that shows and prints "box".

#include "app/sessionend.h"
#include "scores/scorefile.h"
#include "scores/scorefileaccess.h"
#include "testform.h"

#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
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

// Exits with status 3 as soon as a window shows a box.
void exitOnBox(QTimer &watch)
{
    QObject::connect(&watch, &QTimer::timeout, [] {
        if (QApplication::activeModalWidget())
            std::_Exit(3);
    });
    watch.start(50);
}

int start(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTimer boxWatch;
    exitOnBox(boxWatch);
    Form1 window;
    window.Timer1->stop();
    std::printf("path %s\n", qPrintable(window.iniPath));
    for (int k = 0; k < 5; ++k)
        std::printf("row %d %s\n", window.hiScores[k], qPrintable(window.hiNames[k]));
    std::fflush(stdout);
    if (argc == 4) {
        window.playerName = QString::fromLocal8Bit(argv[3]);
        window.Hiscoa(qint16(std::atoi(argv[2])));
        if (!waitForSaves(window))
            return 4;
    }
    return 0;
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
    exitOnBox(boxWatch);
    for (int k = index; k < count; k += copies) {
        window->playerName = QString::number(index) + '-' + QString::number(scores[size_t(k)]);
        window->Hiscoa(qint16(scores[size_t(k)]));
        if (!waitForSaves(*window))
            return 4;
    }
    return 0;
}

void say(const char *line)
{
    std::puts(line);
    std::fflush(stdout);
}

int play(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::unique_ptr<Form1> window = testForm(QString::fromLocal8Bit(argv[2]));
    SessionEnd session(*window, std::chrono::milliseconds(std::atoi(argv[3])));
    window->show();

    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [] {
        if (QWidget *box = QApplication::activeModalWidget()) {
            box->close();
            say("box");
        }
    });
    boxWatch.start(20);
    QTimer idleWatch;
    QObject::connect(&idleWatch, &QTimer::timeout, [&] {
        if (!window->scoreRecorder()->isSaving() && !QApplication::activeModalWidget()) {
            idleWatch.stop();
            say("idle");
        }
    });
    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            commands.setEnabled(false);
            return;
        }
        input.append(buffer, got);
        for (qsizetype end; (end = input.indexOf('\n')) >= 0;) {
            const QList<QByteArray> words = input.first(end).split(' ');
            input.remove(0, end + 1);
            if (words.value(0) == "record" && words.size() == 3) {
                window->playerName = QString::fromLocal8Bit(words[2]);
                window->Hiscoa(qint16(words[1].toInt()));
                say("recorded");
            } else if (words.value(0) == "wait") {
                idleWatch.start(10);
            } else if (words.value(0) == "quit") {
                window->Command2->click();
            }
        }
    });
    return session.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "play") == 0)
        return play(argc, argv);
    if (argc == 7 && std::strcmp(argv[1], "record") == 0)
        return record(argc, argv);
    if ((argc == 2 || argc == 4) && std::strcmp(argv[1], "start") == 0)
        return start(argc, argv);
    if (argc == 6 && std::strcmp(argv[1], "own") == 0) {
        const Recorded recorded
            = recordScores(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), {},
                           {{qint16(std::atoi(argv[4])), QString::fromLocal8Bit(argv[5])}});
        return recorded.status == Recorded::Status::NotWritten ? 1 : 0;
    }
    if (argc != 13)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[2]);
    const ScoreTable given = givenTable(argv + 3);
    if (std::strcmp(argv[1], "once") == 0)
        return saveScoreFile(path, given.scores, given.names) ? 0 : 1;

    const ScoreTable found = loadScoreFile(path);
    const bool step = std::strcmp(argv[1], "step") == 0;
    std::puts("saving");
    std::fflush(stdout);
    for (int turn = 0;; ++turn) {
        const ScoreTable &table = turn % 2 == 0 ? given : found;
        if (!saveScoreFile(path, table.scores, table.names))
            return 1;
        if (step) {
            std::puts("saved");
            std::fflush(stdout);
            char line[16];
            if (!std::fgets(line, sizeof line, stdin))
                return 0;
        }
    }
}
