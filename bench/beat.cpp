// The beat as the player sees it: every appearance of the creature through a
// whole game at the advanced level (31 ticks of 800 ms, then 30 of 600 ms, each
// creature hit as soon as it shows, the result saved at the end), read back
// from the screen and set against the ideal schedule, beside the floor's cell
// lit by its own 1 s timer, measured the same way at the same time:
//   bench_beat          an idle run, then one under a standard load; then, under the
//                       load, the game-over tick of 10 games each in a process of its
//                       own, beside the floor, without and with a screen reader's status
//   bench_beat game|ending|floor X Y APPEARANCES
//                       one program with its window at X, Y (the floor lighting
//                       APPEARANCES cells, the others ignoring it), printing
//                       "due_s period_ms screen_ms timer_ms handled_ms" for each
//                       appearance: when it was due on the monotonic clock, its
//                       period, and its error on the screen, at its timer event
//                       and when the program had handled that event
//
// The standard load is one busy loop per core and one writer that syncs a file
// in a loop, at the same nice as the programs. The programs' schedule starts
// when their timer is (re)started: by the menu and by the game itself for the
// second phase, by the floor's start. A second thread with its own X
// connection knows which cell shows next and watches it from the moment the
// appearance before it showed, so that one that comes early, or a second one
// in the same period, is seen when it comes.

#include "bench/eventloop.h"
#include "bench/floorwindow.h"
#include "bench/report.h"
#include "bench/sessionbus.h"
#include "game/accessibility/soundcues.h"
#include "game/form1.h"
#include "game/widgets/picturebox.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Xlib's macros clash with Qt's names: it comes after every Qt header.
#include "bench/screen.h"

namespace {

const Target idleMedian {2, " ms", 0};
const Target idleWorstOverFloor {1, " ms", 0};
const Target loadedP99OverFloor {1, " ms", 0};
const Target gameOverOverFloor {1, " ms", 0};
const Target offBeatAppearances {0, "", 0};

constexpr int gameAppearances = 61;
constexpr int firstPhaseAppearances = 31;
constexpr int floorAppearances = 43; // as long as the game's
constexpr int endingGames = 10;
// The floor beside the endings outlasts them, so that its own end falls on none of them.
constexpr int floorBesideEndings = 55;
// The creature's cell at appearance k, as the game's draw below picks it.
int gameCell(int k)
{
    return k * 5 % 16;
}

void sleepUntil(double time)
{
    timespec until {time_t(time), long((time - std::floor(time)) * 1e9)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

// What a program tells the prober: where each appearance shows on the screen, when
// appearance k is due (0 while unknown) and its period, and what to do once it has shown.
struct Schedule
{
    std::vector<QRect> cells;
    std::function<double(int)> due;
    std::function<double(int)> period;
    std::function<void(int)> shown;
};

// Watches for each appearance from the moment the one before showed: every millisecond until
// just before it is due, then without pause. An appearance is its cell looking other than it
// did before the run. One that never reached the screen, its cell drawn over within one frame,
// is given up when the next one shows. Gives when each showed, 0 for none.
std::vector<double> probe(const Schedule &schedule)
{
    Display *display = XOpenDisplay(nullptr);
    const std::size_t count = schedule.cells.size();
    std::vector<std::string> before;
    for (const QRect &rect : schedule.cells)
        before.push_back(screenBytes(display, rect));
    const auto showing = [&](std::size_t k) {
        return k < count && screenBytes(display, schedule.cells[k]) != before[k];
    };
    std::vector<double> shown(count, 0.0);
    for (std::size_t k = 0; k < count; ++k) {
        const double since = now();
        for (;;) {
            const bool appeared = showing(k);
            const double time = now();
            if (appeared) {
                shown[k] = time;
                break;
            }
            const double due = schedule.due(int(k));
            if (showing(k + 1) || (due == 0 ? time > since + 2.0 : time > due + 1.0))
                break;
            if (due == 0 || time < due - 0.003)
                sleepUntil(time + 0.001);
        }
        if (shown[k] != 0)
            schedule.shown(int(k));
    }
    XCloseDisplay(display);
    return shown;
}

// Stamps the timer events of a timer when they reach it, and when the program's own
// handlers of its timeout, connected before, are done.
class TimerStamps : public QObject
{
public:
    std::vector<double> times;
    std::vector<double> handled;

    void watch(QTimer *timer)
    {
        timer->installEventFilter(this);
        connect(timer, &QTimer::timeout, this, [this] { handled.push_back(now()); });
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            times.push_back(now());
        return false;
    }
};

// Runs the schedule's prober beside the event loop and prints one line per appearance.
void runAndPrint(const Schedule &schedule, const TimerStamps &stamps)
{
    std::vector<double> shown;
    QEventLoop loop;
    std::thread prober([&] {
        shown = probe(schedule);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    prober.join();
    const auto after = [&](const std::vector<double> &times, std::size_t k, double due) {
        return k < times.size() && times[k] ? (times[k] - due) * 1e3 : NAN;
    };
    for (std::size_t k = 0; k < schedule.cells.size(); ++k) {
        const double due = schedule.due(int(k));
        std::printf("%.6f %.1f %.3f %.3f %.3f\n", due, schedule.period(int(k)) * 1e3,
                    after(shown, k, due), after(stamps.times, k, due),
                    after(stamps.handled, k, due));
    }
}

int playGame(QPoint position)
{
    QTemporaryDir folder(QStringLiteral("/var/tmp/nupipokari-beat-XXXXXX"));
    // The game's folder, writable, holds its score file from the start, as a player's would.
    Form1 w(folder.path());
    w.move(position);
    w.show();
    // The cues on, as for a player with a screen reader: scripts/bench.sh gives them no sound
    // server, and the beat must not care.
    w.soundCues()->setEnabled(true);
    settle(1000);

    std::atomic<double> phaseStarts[2] = {0.0, 0.0};
    int drawn = 0;
    w.draw = [&] {
        if (w.angry == 1 && phaseStarts[1] == 0)
            phaseStarts[1] = now();
        return (gameCell(drawn++) + 0.5) / 16;
    };
    TimerStamps stamps;
    stamps.watch(w.Timer1);
    Schedule schedule;
    for (int k = 0; k < gameAppearances; ++k)
        schedule.cells.push_back(onScreen(w.Picture1[std::size_t(gameCell(k))]));
    schedule.due = [&](int k) -> double {
        if (k < firstPhaseAppearances)
            return phaseStarts[0] + 0.8 * (k + 1);
        return phaseStarts[1] == 0 ? 0.0 : phaseStarts[1] + 0.6 * (k + 1 - firstPhaseAppearances);
    };
    schedule.period = [](int k) {
        return k < firstPhaseAppearances ? 0.8 : 0.6;
    };
    schedule.shown = [&](int k) {
        QMetaObject::invokeMethod(&w, [&w, k] { w.Picture1_Click(qint16(gameCell(k))); });
    };
    phaseStarts[0] = now();
    w.mnuLv3->trigger();
    w.Command1->click();
    // The prober takes the board as it looks before the first tick, after Start's repaint.
    settle(50);
    runAndPrint(schedule, stamps);
    // Reported, not fatal: a fault that makes the game miss its creatures shows in the figures.
    if (w.saved != gameAppearances - 1 || w.playing != 0)
        std::fprintf(stderr, "the game did not run its two phases with every creature hit: %d\n",
                     int(w.saved));
    return 0;
}

// A game brought to its game-over tick, the one that records the result, in a process of its
// own as a player's first game is: started at 上級, and put at the end of its second phase once
// its first creatures have shown, so that the tick after them ends it. Prints the line of that
// tick. The cues and speech are on only when the accessibility bus says a screen reader runs, as
// for a player.
int endGame(QPoint position)
{
    constexpr int ticksBefore = 2;
    QTemporaryDir folder(QStringLiteral("/var/tmp/nupipokari-beat-XXXXXX"));
    Form1 w(folder.path());
    w.move(position);
    w.show();
    settle(1000);
    int drawn = 0;
    w.draw = [&drawn] {
        return (gameCell(drawn++) + 0.5) / 16;
    };
    TimerStamps stamps;
    stamps.watch(w.Timer1);
    int ticks = 0;
    QObject::connect(w.Timer1, &QTimer::timeout, &w, [&] {
        if (++ticks == ticksBefore) {
            w.ticks = 30;
            w.angry = 1;
            // The line is the next tick's.
            stamps.times.clear();
            stamps.handled.clear();
        }
    });
    double started = 0;
    Schedule schedule;
    schedule.cells.push_back(onScreen(w.Picture1[std::size_t(gameCell(ticksBefore))]));
    schedule.due = [&](int) {
        return started + 0.8 * (ticksBefore + 1);
    };
    schedule.period = [](int) {
        return 0.8;
    };
    schedule.shown = [](int) {
    };
    started = now();
    w.mnuLv3->trigger();
    w.Command1->click();
    settle(50);
    runAndPrint(schedule, stamps);
    if (w.playing != 0)
        std::fprintf(stderr, "the game did not end at its tick\n");
    return 0;
}

int runFloor(QPoint position, int appearances)
{
    FloorWindow floor;
    // Every cell unlit until the schedule starts: the prober knows the board by that look.
    floor.timer->stop();
    floor.move(position);
    floor.show();
    settle(1000);
    TimerStamps stamps;
    stamps.watch(floor.timer);
    std::atomic<double> started = 0;
    const int firstCell = (floor.lit + 1) % 16;
    Schedule schedule;
    for (int k = 0; k < appearances; ++k)
        schedule.cells.push_back(onScreen(floor.cells[std::size_t((firstCell + k) % 16)]));
    schedule.due = [&](int k) {
        return started + 1.0 * (k + 1);
    };
    schedule.period = [](int) {
        return 1.0;
    };
    schedule.shown = [](int) {
    };
    started = now();
    floor.timer->start();
    settle(50);
    runAndPrint(schedule, stamps);
    return 0;
}

// The standard load: a busy loop per core and a writer that syncs, until stopped.
std::vector<pid_t> startLoad()
{
    std::vector<pid_t> load;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long k = 0; k <= cores; ++k) {
        const pid_t pid = fork();
        // The load ends with the benchmark, however that ends.
        if (pid == 0)
            prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (pid == 0 && k < cores) {
            for (volatile unsigned long spin = 0;; spin = spin + 1) { }
        }
        if (pid == 0) {
            char path[] = "/var/tmp/nupipokari-load-XXXXXX";
            const int file = mkstemp(path);
            unlink(path);
            static char block[64 * 1024];
            for (;;) {
                if (pwrite(file, block, sizeof block, 0) < 0 || fsync(file) != 0)
                    _exit(1);
            }
        }
        load.push_back(pid);
    }
    return load;
}

void stopLoad(const std::vector<pid_t> &load)
{
    for (pid_t pid : load) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

struct Run
{
    std::vector<double> due; // when each appearance was due, s
    std::vector<double> period; // its period, ms
    std::vector<double> screen; // its error on the screen, ms, NaN for never
    std::vector<double> timer; // at its timer event
    std::vector<double> handled; // when the program's handlers were done
    bool finished = false;
};

// Starts this program on a role and reads its lines; the pipe stays open until read. The floor
// lights its cells that many times.
FILE *startRole(const char *self, const char *role, int x, int appearances = floorAppearances)
{
    const std::string command = std::string(self) + " " + role + " " + std::to_string(x) + " 0 "
        + std::to_string(appearances);
    return popen(command.c_str(), "r");
}

Run readRole(FILE *pipe)
{
    Run run;
    double due = 0, period = 0, screen = 0, timer = 0, handled = 0;
    while (std::fscanf(pipe, "%lf %lf %lf %lf %lf", &due, &period, &screen, &timer, &handled)
           == 5) {
        run.due.push_back(due);
        run.period.push_back(period);
        run.screen.push_back(screen);
        run.timer.push_back(timer);
        run.handled.push_back(handled);
    }
    run.finished = pclose(pipe) == 0;
    return run;
}

// The beat over every appearance: the sizes of their errors, one never seen counting as
// infinite, and those off the beat: early or late by half their period or more, less than
// half a period after the one before (two in one period), or never seen.
struct Beat
{
    double p50 = 0, p99 = 0, worst = 0;
    int offBeat = 0;
};

Beat beatOf(const Run &run, std::size_t count)
{
    Beat beat;
    std::vector<double> sizes;
    for (std::size_t k = 0; k < count; ++k) {
        const double error = run.screen[k];
        const double half = run.period[k] / 2;
        const bool seen = !std::isnan(error);
        const bool crowded = seen && k > 0 && !std::isnan(run.screen[k - 1])
            && (run.due[k] - run.due[k - 1]) * 1e3 + error - run.screen[k - 1] < half;
        if (!seen || std::abs(error) >= half || crowded)
            ++beat.offBeat;
        sizes.push_back(seen ? std::abs(error) : INFINITY);
    }
    beat.p50 = median(sizes);
    beat.p99 = percentile(sizes, 99);
    beat.worst = largest(sizes);
    return beat;
}

std::string shown(const Beat &beat)
{
    return fixed(beat.p50, 2) + " / " + fixed(beat.p99, 2) + " / " + fixed(beat.worst, 2) + " ms, "
        + std::to_string(beat.offBeat) + " off the beat";
}

// One run of the game and the floor side by side.
struct Beats
{
    Run game;
    Beat gameBeat;
    Beat gameBeforeEnd; // without the game-over tick, the one that records the result
    Beat floorBeat;
};

// Runs the game and the floor side by side; false if either failed.
bool measure(const char *self, const char *name, Beats &beats)
{
    FILE *pipes[2] = {startRole(self, "game", 0), startRole(self, "floor", 640)};
    const Run runs[2] = {readRole(pipes[0]), readRole(pipes[1])};
    for (int which = 0; which < 2; ++which) {
        std::fprintf(stderr, "%s, %s, on the screen, ms: %s\n", name, which ? "floor" : "game",
                     joined(runs[which].screen, 2).c_str());
        std::fprintf(stderr, "%s, %s, timer events, ms: %s\n", name, which ? "floor" : "game",
                     joined(runs[which].timer, 2).c_str());
        std::fprintf(stderr, "%s, %s, handled, ms: %s\n", name, which ? "floor" : "game",
                     joined(runs[which].handled, 2).c_str());
    }
    if (!runs[0].finished || !runs[1].finished || runs[0].screen.size() != gameAppearances
        || runs[1].screen.size() != floorAppearances) {
        std::fprintf(stderr, "%s: a program did not finish its run\n", name);
        return false;
    }
    beats.game = runs[0];
    beats.gameBeat = beatOf(runs[0], gameAppearances);
    beats.gameBeforeEnd = beatOf(runs[0], gameAppearances - 1);
    beats.floorBeat = beatOf(runs[1], floorAppearances);
    return true;
}

// The game-over tick in games of their own, each a process's first, its size on the screen; and
// the floor's beat measured beside them.
struct Endings
{
    std::vector<double> screen;
    Beat floorBeat;
};

bool measureEndings(const char *self, const char *name, Endings &endings)
{
    FILE *floorPipe = startRole(self, "floor", 640, floorBesideEndings);
    Run floor;
    std::thread floorReader([&] { floor = readRole(floorPipe); });
    bool finished = true;
    // The first game is not counted: it is the first to use what the run has just started (its
    // accessibility bus and registry), which a player's game finds running.
    for (int k = 0; k <= endingGames && finished; ++k) {
        const Run ending = readRole(startRole(self, "ending", 0));
        finished = ending.finished && ending.screen.size() == 1;
        if (finished && k > 0)
            endings.screen.push_back(std::isnan(ending.screen[0]) ? INFINITY
                                                                  : std::abs(ending.screen[0]));
    }
    floorReader.join();
    std::fprintf(stderr, "%s, game-over ticks, on the screen, ms: %s\n", name,
                 joined(endings.screen, 2).c_str());
    std::fprintf(stderr, "%s, floor beside them, on the screen, ms: %s\n", name,
                 joined(floor.screen, 2).c_str());
    if (!finished || !floor.finished || floor.screen.size() != floorBesideEndings) {
        std::fprintf(stderr, "%s: a program did not finish its run\n", name);
        return false;
    }
    endings.floorBeat = beatOf(floor, floorBesideEndings);
    return true;
}

// Under the standard load: the game-over tick of many first games against the floor's p99.
bool reportEndings(const char *self, const std::string &name)
{
    Endings endings;
    const std::vector<pid_t> load = startLoad();
    const bool measured = measureEndings(self, name.c_str(), endings);
    stopLoad(load);
    if (!measured)
        return false;
    const std::string of = std::to_string(endingGames);
    row("game-over tick on screen, " + name + ", p50 / p99 / worst of " + of,
        fixed(median(endings.screen), 2) + " / " + fixed(percentile(endings.screen, 99), 2) + " / "
            + fixed(largest(endings.screen), 2) + " ms; floor p99 "
            + fixed(endings.floorBeat.p99, 2) + " ms");
    row("game-over tick, " + name + ", p99 - floor p99",
        percentile(endings.screen, 99) - endings.floorBeat.p99, gameOverOverFloor);
    return true;
}

// The game-over tick against the schedule: at its timer event, its handlers done, on the screen.
std::string gameOverTick(const Run &game)
{
    return fixed(game.timer.back(), 2) + " / " + fixed(game.handled.back(), 2) + " / "
        + fixed(game.screen.back(), 2) + " ms";
}

int orchestrate(const char *self)
{
    Beats idle;
    if (!measure(self, "idle", idle))
        return 1;
    const std::string of
        = " (" + std::to_string(gameAppearances) + " / " + std::to_string(floorAppearances) + ")";
    row("beat on screen, idle, game p50 / p99 / worst" + of, shown(idle.gameBeat));
    row("beat on screen, idle, floor p50 / p99 / worst", shown(idle.floorBeat));
    row("beat, idle, game median", idle.gameBeat.p50, idleMedian);
    row("beat, idle, game worst - floor worst", idle.gameBeat.worst - idle.floorBeat.worst,
        idleWorstOverFloor);
    row("beat, idle, game appearances off the beat", idle.gameBeat.offBeat, offBeatAppearances, 0);

    const std::vector<pid_t> load = startLoad();
    Beats loaded;
    const bool measured = measure(self, "loaded", loaded);
    stopLoad(load);
    if (!measured)
        return 1;
    row("beat on screen, loaded, game p50 / p99 / worst", shown(loaded.gameBeat));
    row("beat on screen, loaded, floor p50 / p99 / worst", shown(loaded.floorBeat));
    row("beat, loaded, game p99 - floor p99", loaded.gameBeat.p99 - loaded.floorBeat.p99,
        loadedP99OverFloor);
    row("beat, loaded, game appearances off the beat", loaded.gameBeat.offBeat, offBeatAppearances,
        0);
    row("game-over tick, timer / handled / screen, idle", gameOverTick(idle.game));
    row("game-over tick, timer / handled / screen, loaded", gameOverTick(loaded.game));
    row("game-over tick on screen, loaded, - floor p99, this game",
        fixed(loaded.game.screen.back() - loaded.floorBeat.p99, 2) + " ms");
    row("without it: game worst idle / loaded, p99 - floor p99 loaded",
        fixed(idle.gameBeforeEnd.worst, 2) + " / " + fixed(loaded.gameBeforeEnd.worst, 2) + ", "
            + fixed(loaded.gameBeforeEnd.p99 - loaded.floorBeat.p99, 2) + " ms");

    if (!reportEndings(self, "loaded"))
        return 1;
    // The same with a screen reader's status on a session bus of the run's own.
    SessionBus bus;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    if (bus.address.empty() || !setScreenReader(true)) {
        std::fprintf(stderr,
                     "no session bus with a screen reader's status (dbus-daemon, "
                     "at-spi2-core)\n");
        return 1;
    }
    return reportEndings(self, "loaded, screen reader on") ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 1)
        return orchestrate(argv[0]);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s [game|ending|floor X Y APPEARANCES]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QPoint position(std::atoi(argv[2]), std::atoi(argv[3]));
    const std::string role = argv[1];
    if (role == "game")
        return playGame(position);
    return role == "ending" ? endGame(position) : runFloor(position, std::atoi(argv[4]));
}
