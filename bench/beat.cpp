// The beat as the player sees it: every appearance of the creature through a
// whole game at the advanced level (31 ticks of 800 ms, then 30 of 600 ms, each
// creature hit as soon as it shows, the result saved at the end), read back
// from the screen and set against the ideal schedule, beside the floor's cell
// lit by its own 1 s timer, measured the same way at the same time:
//   bench_beat          an idle run, then one under a standard load
//   bench_beat game X Y / bench_beat floor X Y
//                       one program with its window at X, Y, printing
//                       "screen_ms timer_ms handled_ms" for each appearance: its
//                       lateness on the screen, at its timer event and when the
//                       program had handled that event
//
// The standard load is one busy loop per core and one writer that syncs a file
// in a loop, at the same nice as the programs. The programs' schedule starts
// when their timer is (re)started: by the menu and by the game itself for the
// second phase, by the floor's start. A second thread with its own X
// connection knows which cell shows next, waits until just before it is due
// and then reads the cell back from the server until it changes.

#include "bench/eventloop.h"
#include "bench/floorwindow.h"
#include "bench/report.h"
#include "game/form1.h"
#include "game/picturebox.h"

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
const Target idleWorst {5, " ms", 0};
const Target loadedP99OverFloor {1, " ms", 0};
const Target offBeatTicks {0, "", 0};

constexpr int gameAppearances = 61;
constexpr int firstPhaseAppearances = 31;
constexpr int floorAppearances = 43; // as long as the game's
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
// appearance k is due (0 while unknown), and what to do once it has shown.
struct Schedule
{
    std::vector<QRect> cells;
    std::function<double(int)> due;
    std::function<void(int)> shown;
};

// Watches each appearance reach the screen; gives when each did, 0 for none within
// a second past its time.
std::vector<double> probe(const Schedule &schedule)
{
    Display *display = XOpenDisplay(nullptr);
    std::vector<double> shown(schedule.cells.size(), 0.0);
    for (int k = 0; k < int(schedule.cells.size()); ++k) {
        const QRect &rect = schedule.cells[std::size_t(k)];
        const std::string before = screenBytes(display, rect);
        double due = 0;
        while ((due = schedule.due(k)) == 0)
            usleep(1000);
        sleepUntil(due - 0.003);
        while (now() < due + 1.0) {
            if (screenBytes(display, rect) != before) {
                shown[std::size_t(k)] = now();
                break;
            }
        }
        schedule.shown(k);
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
        std::printf("%.3f %.3f %.3f\n", after(shown, k, due), after(stamps.times, k, due),
                    after(stamps.handled, k, due));
    }
}

int playGame(QPoint position)
{
    QTemporaryDir folder(QStringLiteral("/var/tmp/nupipokari-beat-XXXXXX"));
    Form1 w;
    w.iniPath = folder.filePath(QStringLiteral("scoa.ini"));
    w.move(position);
    w.show();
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
    schedule.shown = [&](int k) {
        QMetaObject::invokeMethod(&w, [&w, k] { w.Picture1_Click(qint16(gameCell(k))); });
    };
    phaseStarts[0] = now();
    w.mnuLv3->trigger();
    w.Command1->click();
    runAndPrint(schedule, stamps);
    if (w.saved != gameAppearances - 1 || w.playing != 0) {
        std::fprintf(stderr, "the game did not run its two phases: %d saved\n", int(w.saved));
        return 1;
    }
    return 0;
}

int runFloor(QPoint position)
{
    FloorWindow floor;
    floor.move(position);
    floor.show();
    settle(1000);
    TimerStamps stamps;
    stamps.watch(floor.timer);
    std::atomic<double> started = 0;
    const int firstCell = (floor.lit + 1) % 16;
    Schedule schedule;
    for (int k = 0; k < floorAppearances; ++k)
        schedule.cells.push_back(onScreen(floor.cells[std::size_t((firstCell + k) % 16)]));
    schedule.due = [&](int k) {
        return started + 1.0 * (k + 1);
    };
    schedule.shown = [](int) {
    };
    started = now();
    floor.timer->start();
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
    std::vector<double> screen; // appearance errors, NaN for none
    std::vector<double> timer; // timer event errors
    std::vector<double> handled; // the program's handlers done
    bool finished = false;
};

// Starts this program on a role and reads its lines; the pipe stays open until read.
FILE *startRole(const char *self, const char *role, int x)
{
    const std::string command = std::string(self) + " " + role + " " + std::to_string(x) + " 0";
    return popen(command.c_str(), "r");
}

Run readRole(FILE *pipe)
{
    Run run;
    double screen = 0, timer = 0, handled = 0;
    while (std::fscanf(pipe, "%lf %lf %lf", &screen, &timer, &handled) == 3) {
        run.screen.push_back(screen);
        run.timer.push_back(timer);
        run.handled.push_back(handled);
    }
    run.finished = pclose(pipe) == 0;
    return run;
}

struct Beat
{
    double p50 = 0, p99 = 0, worst = 0;
    int offBeat = 0; // appearances half an interval or more off, or never seen
    double last = 0; // the last appearance's error: the game's comes after its synced save
};

Beat beatOf(const std::vector<double> &errors, double shortestIntervalMs)
{
    Beat beat;
    std::vector<double> sizes;
    for (double error : errors) {
        if (std::isnan(error) || std::abs(error) >= shortestIntervalMs / 2)
            ++beat.offBeat;
        else
            sizes.push_back(std::abs(error));
    }
    beat.p50 = median(sizes);
    beat.p99 = percentile(sizes, 99);
    beat.worst = largest(sizes);
    beat.last = errors.back();
    return beat;
}

std::string shown(const Beat &beat)
{
    return fixed(beat.p50, 2) + " / " + fixed(beat.p99, 2) + " / " + fixed(beat.worst, 2) + " ms, "
        + std::to_string(beat.offBeat) + " off the beat";
}

// The beats of one run of the game and the floor side by side.
struct Beats
{
    Beat game;
    Beat gameBeforeEnd; // without the last tick, the one after the save
    Beat floor;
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
    beats.game = beatOf(runs[0].screen, 600);
    beats.gameBeforeEnd = beatOf({runs[0].screen.begin(), runs[0].screen.end() - 1}, 600);
    beats.floor = beatOf(runs[1].screen, 1000);
    return true;
}

int orchestrate(const char *self)
{
    Beats idle;
    if (!measure(self, "idle", idle))
        return 1;
    const std::string of
        = " (" + std::to_string(gameAppearances) + " / " + std::to_string(floorAppearances) + ")";
    row("beat on screen, idle, game p50 / p99 / worst" + of, shown(idle.game));
    row("beat on screen, idle, floor p50 / p99 / worst", shown(idle.floor));
    row("beat, idle, game median", idle.game.p50, idleMedian);
    row("beat, idle, game worst", idle.game.worst, idleWorst);
    row("beat, idle, game ticks doubled or skipped", idle.game.offBeat, offBeatTicks, 0);

    const std::vector<pid_t> load = startLoad();
    Beats loaded;
    const bool measured = measure(self, "loaded", loaded);
    stopLoad(load);
    if (!measured)
        return 1;
    row("beat on screen, loaded, game p50 / p99 / worst", shown(loaded.game));
    row("beat on screen, loaded, floor p50 / p99 / worst", shown(loaded.floor));
    row("beat, loaded, game p99 - floor p99", loaded.game.p99 - loaded.floor.p99,
        loadedP99OverFloor);
    row("beat, loaded, game ticks doubled or skipped", loaded.game.offBeat, offBeatTicks, 0);
    row("the game's last tick, after its synced save, idle / loaded",
        fixed(idle.game.last, 2) + " / " + fixed(loaded.game.last, 2) + " ms");
    row("without it: game worst idle / loaded, p99 - floor p99 loaded",
        fixed(idle.gameBeforeEnd.worst, 2) + " / " + fixed(loaded.gameBeforeEnd.worst, 2) + ", "
            + fixed(loaded.gameBeforeEnd.p99 - loaded.floor.p99, 2) + " ms");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 1)
        return orchestrate(argv[0]);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s [game|floor X Y]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QPoint position(std::atoi(argv[2]), std::atoi(argv[3]));
    return std::string(argv[1]) == "game" ? playGame(position) : runFloor(position);
}
