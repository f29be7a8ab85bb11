// Start-up and memory of two programs seen from outside under an X server,
// the game against the floor, and their cost when idle:
//   bench_launch RUNS IDLE_SECONDS GAME FLOOR
//
// Each start runs from just before the fork that starts the program. Its CPU
// time (all threads, ended ones too) is read when its window is mapped; its
// first complete frame is the moment a point of the client area that no
// control covers first shows the form's pink on the screen, since Qt puts the
// whole window on the screen in one go. That frame is held against the window
// 0.2 s later: a start where the two differ did not show a complete frame
// first. Its memory is read from /proc/PID/smaps_rollup one second later:
// anonymous memory, which is the program's own, and the file-backed rest of the
// resident set (code and fonts, pages the system can drop and reload). The
// starts alternate between the two programs, so that a busy moment of the
// machine falls on both alike.

#include "bench/procstatus.h"
#include "bench/report.h"
#include "bench/xwindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

const Target startUpCpu {1.03, "x", 2};
const Target firstFrameWall {1.05, "x", 2};
const Target incompleteFrames {0, "", 0};
const Target anonymousOverFloor {1.0, " MB", 1};
const Target idleCpu {1.0, "x", 2};

constexpr unsigned long formPink = 0xFFC0FF;
constexpr int windowWidth = 608;

struct Launch
{
    pid_t pid = 0;
    Window window = 0;
    int probeX = 0;
    int probeY = 0;
    double forked = 0;
    double mapped = 0;
    double cpuAtMap = 0;
    double painted = 0;
    int width = 0;
    int height = 0;
    std::string firstFrame; // the window's pixels when the probe first showed pink
};

// The start-up figures of one program, one sample per run.
struct StartUp
{
    std::vector<double> cpuMs;
    std::vector<double> mappedMs;
    std::vector<double> frameMs;
    std::vector<double> anonymousMB;
    std::vector<double> fileBackedMB;
    int incompleteFrames = 0;
};

pid_t spawn(const std::string &program)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Qt's warnings about the bare session would only clutter the report.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

unsigned long rootPixel(Display *display, int x, int y)
{
    XImage *image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

// The pixels of a window as the server holds them.
std::string windowBytes(Display *display, Window window, int width, int height)
{
    XImage *image
        = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return {};
    std::string bytes(image->data, std::size_t(image->bytes_per_line) * unsigned(image->height));
    XDestroyImage(image);
    return bytes;
}

// CPU time of all the process's threads in seconds, those that have ended included: the
// process's CPU clock. The threads' own statistics in /proc would leave out the ended ones.
double cpuSeconds(pid_t pid)
{
    clockid_t clock {};
    timespec time {};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &time) != 0)
        return 0;
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// Notes the window of a launch when the server maps it.
void noteMapped(Display *display, Window window, const std::vector<Launch *> &launches)
{
    const pid_t pid = windowPid(display, window);
    for (Launch *launch : launches) {
        XWindowAttributes attributes;
        if (launch->pid != pid || launch->window
            || !XGetWindowAttributes(display, window, &attributes)
            || attributes.width != windowWidth)
            continue;
        launch->mapped = now();
        launch->cpuAtMap = cpuSeconds(pid);
        launch->window = window;
        launch->width = attributes.width;
        launch->height = attributes.height;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &launch->probeX,
                              &launch->probeY, &child);
        // Between the two buttons at the foot of the client area.
        launch->probeX += 300;
        launch->probeY += attributes.height - 10;
    }
}

// Waits for the windows of the launches to map and then to turn pink; false on a timeout.
bool watch(Display *display, const std::vector<Launch *> &launches)
{
    const double deadline = now() + 20.0;
    std::size_t painted = 0;
    while (painted < launches.size() && now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify)
                noteMapped(display, event.xmap.window, launches);
        }
        for (Launch *launch : launches) {
            if (launch->window && !launch->painted
                && rootPixel(display, launch->probeX, launch->probeY) == formPink) {
                launch->painted = now();
                launch->firstFrame
                    = windowBytes(display, launch->window, launch->width, launch->height);
                ++painted;
            }
        }
        usleep(200);
    }
    return painted == launches.size();
}

// Ends the launch and waits for its window to leave the screen.
void finish(Display *display, const Launch &launch)
{
    kill(launch.pid, SIGTERM);
    waitpid(launch.pid, nullptr, 0);
    const double deadline = now() + 5.0;
    while (launch.window && now() < deadline
           && rootPixel(display, launch.probeX, launch.probeY) == formPink)
        usleep(1000);
}

// Starts each program RUNS times, alternating, after one unmeasured start of each.
bool measureStartUp(Display *display, const std::string (&programs)[2], int runs,
                    StartUp (&figures)[2])
{
    for (int run = -1; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (run + turn) % 2 == 0 ? 0 : 1;
            Launch launch;
            launch.forked = now();
            launch.pid = spawn(programs[which]);
            if (!watch(display, {&launch})) {
                std::fprintf(stderr, "%s: no window painted\n", programs[which].c_str());
                finish(display, launch);
                return false;
            }
            usleep(200000);
            const bool complete = launch.firstFrame
                == windowBytes(display, launch.window, launch.width, launch.height);
            usleep(800000);
            const std::string smaps = "/proc/" + std::to_string(launch.pid) + "/smaps_rollup";
            const double anonymousKiB = double(procKiB(smaps, "Anonymous:"));
            const double residentKiB = double(procKiB(smaps, "Rss:"));
            finish(display, launch);
            if (run < 0)
                continue;
            StartUp &figure = figures[which];
            figure.cpuMs.push_back(launch.cpuAtMap * 1e3);
            figure.mappedMs.push_back((launch.mapped - launch.forked) * 1e3);
            figure.frameMs.push_back((launch.painted - launch.forked) * 1e3);
            figure.incompleteFrames += complete ? 0 : 1;
            figure.anonymousMB.push_back(anonymousKiB * 1024 / 1e6);
            figure.fileBackedMB.push_back((residentKiB - anonymousKiB) * 1024 / 1e6);
        }
    }
    return true;
}

void reportStartUp(const StartUp (&figures)[2], int runs)
{
    const char *names[2] = {"game", "floor"};
    for (int which = 0; which < 2; ++which) {
        const StartUp &figure = figures[which];
        std::fprintf(stderr, "%s: CPU to mapped, ms: %s\n", names[which],
                     joined(figure.cpuMs).c_str());
        std::fprintf(stderr, "%s: wall to mapped, ms: %s\n", names[which],
                     joined(figure.mappedMs).c_str());
        std::fprintf(stderr, "%s: wall to first frame, ms: %s\n", names[which],
                     joined(figure.frameMs).c_str());
        std::fprintf(stderr, "%s: anonymous / file-backed MB: %s / %s\n", names[which],
                     joined(figure.anonymousMB, 2).c_str(), joined(figure.fileBackedMB, 2).c_str());
    }
    const auto pair
        = [&](const std::vector<double> StartUp::*samples, const char *unit, int decimals) {
              return fixed(median(figures[0].*samples), decimals) + " / "
                  + fixed(median(figures[1].*samples), decimals) + unit;
          };
    const auto ratio = [&](const std::vector<double> StartUp::*samples) {
        return median(figures[0].*samples) / median(figures[1].*samples);
    };
    const auto difference = [&](const std::vector<double> StartUp::*samples) {
        return median(figures[0].*samples) - median(figures[1].*samples);
    };
    const std::string of = " (median of " + std::to_string(runs) + ")";
    // The least of the runs is the start least disturbed by the rest of the machine.
    const double leastRatio = least(figures[0].cpuMs) / least(figures[1].cpuMs);
    row("start-up CPU, exec to window mapped, game / floor" + of,
        pair(&StartUp::cpuMs, " ms", 1) + "; least " + fixed(least(figures[0].cpuMs), 1) + " / "
            + fixed(least(figures[1].cpuMs), 1) + " ms = " + fixed(leastRatio, 3) + "x");
    row("start-up CPU, game / floor", ratio(&StartUp::cpuMs), startUpCpu, 3);
    row("wall, exec to first complete frame, game / floor", pair(&StartUp::frameMs, " ms", 1));
    row("wall to first frame, game / floor", ratio(&StartUp::frameMs), firstFrameWall, 3);
    row("first frames not yet the window of 0.2 s later, game / floor",
        std::to_string(figures[0].incompleteFrames) + " / "
            + std::to_string(figures[1].incompleteFrames) + " of " + std::to_string(runs));
    row("first frames not complete, game", figures[0].incompleteFrames, incompleteFrames, 0);
    row("anonymous memory, game / floor", pair(&StartUp::anonymousMB, " MB", 2));
    row("anonymous memory, game - floor", difference(&StartUp::anonymousMB), anonymousOverFloor);
    row("file-backed resident, game / floor (reclaimable)",
        pair(&StartUp::fileBackedMB, " MB", 2) + " = "
            + fixed(difference(&StartUp::fileBackedMB), 2) + " MB more");
}

// CPU time of both programs running side by side over SECONDS of doing nothing but
// ticking, as a share of that time.
bool measureIdle(Display *display, const std::string (&programs)[2], int seconds,
                 double (&share)[2])
{
    Launch launches[2];
    for (int which = 0; which < 2; ++which) {
        launches[which].forked = now();
        launches[which].pid = spawn(programs[which]);
    }
    if (!watch(display, {&launches[0], &launches[1]})) {
        std::fprintf(stderr, "no windows painted\n");
        return false;
    }
    sleep(3);
    double before[2];
    for (int which = 0; which < 2; ++which)
        before[which] = cpuSeconds(launches[which].pid);
    const double begun = now();
    sleep(unsigned(seconds));
    const double elapsed = now() - begun;
    for (int which = 0; which < 2; ++which) {
        share[which] = (cpuSeconds(launches[which].pid) - before[which]) / elapsed * 100;
        finish(display, launches[which]);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s RUNS IDLE_SECONDS GAME FLOOR\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const int idleSeconds = std::atoi(argv[2]);
    const std::string programs[2] = {argv[3], argv[4]};

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    StartUp figures[2];
    if (!measureStartUp(display, programs, runs, figures))
        return 1;
    reportStartUp(figures, runs);

    double share[2] = {};
    if (idleSeconds > 0) {
        if (!measureIdle(display, programs, idleSeconds, share))
            return 1;
        const std::string over = "idle CPU over " + std::to_string(idleSeconds) + " s";
        row(over + ", game / floor", fixed(share[0], 3) + " / " + fixed(share[1], 3) + " %");
        row(over + ", game / floor ratio", share[0] / share[1], idleCpu, 3);
    }
    XCloseDisplay(display);
    return 0;
}
