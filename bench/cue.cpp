// The cue's latency as a player hears it: from the frame that shows the creature to the first
// sound of its cue at the sound server's output, over two games at the advanced level (30
// appearances each, none hit), against the floor: the least program playing the same cue
// through the same library.
//   bench_cue FLOOR_EXECUTABLE CUE_FILE
// A PulseAudio server of the benchmark's own, with a null sink, takes the sound; a thread with
// an X connection of its own watches the cell that shows next, every millisecond, and another
// records the sink's monitor.

#include "bench/eventloop.h"
#include "bench/report.h"
#include "bench/soundserver.h"
#include "game/accessibility/soundcues.h"
#include "game/form1.h"
#include "game/widgets/picturebox.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>

// Xlib's macros clash with Qt's names: it comes after every Qt header.
#include "bench/screen.h"

namespace {

const Target gameMedian {30, " ms", 0};
constexpr int games = 2;
constexpr int appearances = 30;

// The creature's cell at appearance k: never the same twice in a row.
int cellOf(int k)
{
    return k * 5 % 16;
}

// When each of the game's appearances reached the screen, 0 for one never seen.
std::vector<double> watch(const std::vector<QRect> &cells)
{
    Display *display = XOpenDisplay(nullptr);
    std::vector<std::string> before;
    for (const QRect &rect : cells)
        before.push_back(screenBytes(display, rect));
    std::vector<double> shown(cells.size(), 0.0);
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const double since = now();
        while (now() < since + 2.0) {
            if (screenBytes(display, cells[k]) != before[k]) {
                shown[k] = now();
                break;
            }
            usleep(1000);
        }
    }
    XCloseDisplay(display);
    return shown;
}

std::vector<double> playGames(const Onsets &onsets)
{
    QTemporaryDir folder;
    Form1 w;
    w.iniPath = folder.filePath(QStringLiteral("scoa.ini"));
    w.show();
    w.soundCues()->setEnabled(true);
    settle(1500);
    std::vector<double> latencies;
    for (int game = 0; game < games; ++game) {
        int drawn = 0;
        w.draw = [&drawn] {
            return (cellOf(drawn++) + 0.5) / 16;
        };
        std::vector<QRect> cells;
        for (int k = 0; k < appearances; ++k)
            cells.push_back(onScreen(w.Picture1[std::size_t(cellOf(k))]));
        w.mnuLv3->trigger();
        w.Command1->click();
        settle(50);
        std::vector<double> shown;
        QEventLoop loop;
        std::thread watcher([&] {
            shown = watch(cells);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        watcher.join();
        settle(1500); // the game's end, and the last cue recorded
        for (double time : shown)
            latencies.push_back(time ? (onsets.nearest(time, 0.3) - time) * 1e3 : NAN);
    }
    return latencies;
}

std::vector<double> runFloor(const char *floor, const char *cue)
{
    const std::string command
        = std::string(floor) + " '" + cue + "' " + std::to_string(games * appearances);
    std::vector<double> latencies;
    FILE *pipe = popen(command.c_str(), "r");
    double latency = 0;
    while (pipe && std::fscanf(pipe, "%lf", &latency) == 1)
        latencies.push_back(latency);
    if (pipe)
        pclose(pipe);
    return latencies;
}

// Sizes that count a cue never heard as infinitely late.
std::vector<double> heard(const std::vector<double> &latencies, int &missing)
{
    std::vector<double> values;
    missing = 0;
    for (double latency : latencies) {
        missing += std::isnan(latency);
        values.push_back(std::isnan(latency) ? INFINITY : latency);
    }
    return values;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FLOOR_EXECUTABLE CUE_FILE\n", argv[0]);
        return 2;
    }
    SoundServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "the sound server (package pulseaudio) did not start\n");
        return 1;
    }
    const std::vector<double> floor = runFloor(argv[1], argv[2]);
    QApplication app(argc, argv);
    std::vector<double> game;
    {
        Onsets onsets;
        if (!onsets.ok()) {
            std::fprintf(stderr, "the sound server's monitor cannot be recorded\n");
            return 1;
        }
        game = playGames(onsets);
    }
    std::fprintf(stderr, "cue latency, floor, ms: %s\n", joined(floor, 2).c_str());
    std::fprintf(stderr, "cue latency, game, ms: %s\n", joined(game, 2).c_str());
    int floorMissing = 0, gameMissing = 0;
    const std::vector<double> floorSizes = heard(floor, floorMissing);
    const std::vector<double> gameSizes = heard(game, gameMissing);
    row("cue latency, floor: median / worst (" + std::to_string(floor.size()) + ", "
            + std::to_string(floorMissing) + " unheard)",
        fixed(median(floorSizes), 2) + " / " + fixed(largest(floorSizes), 2) + " ms");
    row("cue latency, frame to sound, game: median / worst (" + std::to_string(game.size()) + ", "
            + std::to_string(gameMissing) + " unheard)",
        fixed(median(gameSizes), 2) + " / " + fixed(largest(gameSizes), 2) + " ms");
    row("cue latency, game median", median(gameSizes), gameMedian);
    row("cue latency, game median - floor median",
        fixed(median(gameSizes) - median(floorSizes), 2) + " ms");
    return 0;
}
