// Start-up time, peak memory and idle cost of two programs, seen from outside
// under an X server, the game against the floor:
//   bench_launch RUNS IDLE_SECONDS GAME FLOOR
//
// Start-up runs from just before the fork that starts the program to its first
// paint: the moment a point of the window's client area that no control covers
// first shows the form's pink (255, 192, 255) on the screen. Qt draws the whole
// window into its backing store and puts it on the screen in one go, so that
// point turns pink with the first complete frame. The runs alternate between
// the two programs, so a busy moment of the machine falls on both alike.
//
// Peak memory is the peak resident set of the process (its rusage), one second
// after its first paint. Idle cost is the CPU time of all of its threads (their
// scheduler statistics, with /proc/PID/stat as a check) over IDLE_SECONDS of
// doing nothing but ticking, both programs running side by side.

#include "bench/report.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned long formPink = 0xFFC0FF;

struct Launch
{
    pid_t pid = 0;
    Window window = 0;
    int probeX = 0;
    int probeY = 0;
    double forked = 0;
    double mapped = 0;
    double painted = 0;
};

int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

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

pid_t windowPid(Display *display, Window window)
{
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &remaining, &data)
            == Success
        && data && count == 1 && format == 32)
        pid = pid_t(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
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

// Waits for the windows of the launches to map and then to turn pink; false on a timeout.
bool watch(Display *display, std::vector<Launch *> launches)
{
    const double deadline = now() + 20.0;
    std::size_t painted = 0;
    while (painted < launches.size() && now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify)
                continue;
            const pid_t pid = windowPid(display, event.xmap.window);
            for (Launch *launch : launches) {
                XWindowAttributes attributes;
                if (launch->pid != pid || launch->window
                    || !XGetWindowAttributes(display, event.xmap.window, &attributes)
                    || attributes.width != 608)
                    continue;
                launch->mapped = now();
                launch->window = event.xmap.window;
                Window child = 0;
                XTranslateCoordinates(display, event.xmap.window, DefaultRootWindow(display), 0, 0,
                                      &launch->probeX, &launch->probeY, &child);
                // Between the two buttons at the foot of the client area.
                launch->probeX += 300;
                launch->probeY += attributes.height - 10;
            }
        }
        for (Launch *launch : launches) {
            if (launch->window && !launch->painted
                && rootPixel(display, launch->probeX, launch->probeY) == formPink) {
                launch->painted = now();
                ++painted;
            }
        }
        usleep(200);
    }
    return painted == launches.size();
}

// Ends the launch and gives its peak resident set in KiB, once its window is off the screen.
long finish(Display *display, const Launch &launch)
{
    kill(launch.pid, SIGTERM);
    int status = 0;
    rusage usage {};
    wait4(launch.pid, &status, 0, &usage);
    const double deadline = now() + 5.0;
    while (launch.window && now() < deadline
           && rootPixel(display, launch.probeX, launch.probeY) == formPink)
        usleep(1000);
    return usage.ru_maxrss;
}

// CPU time of all the process's threads in seconds, from the scheduler's statistics.
double scheduledSeconds(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double seconds = 0;
    if (DIR *directory = opendir(tasks.c_str())) {
        while (dirent *entry = readdir(directory)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
            double nanoseconds = 0;
            if (stat >> nanoseconds)
                seconds += nanoseconds / 1e9;
        }
        closedir(directory);
    }
    return seconds;
}

// utime + stime of the process in seconds, from /proc/PID/stat.
double statSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14 || k == 15)
            ticks += std::stod(field);
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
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

    // One unmeasured run of each first, to warm the caches.
    std::vector<double> startUp[2];
    std::vector<double> mapping[2];
    std::vector<double> peak[2];
    for (int run = -1; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (run + turn) % 2 == 0 ? 0 : 1;
            Launch launch;
            launch.forked = now();
            launch.pid = spawn(programs[which]);
            if (!watch(display, {&launch})) {
                std::fprintf(stderr, "%s: no window painted\n", programs[which].c_str());
                finish(display, launch);
                return 1;
            }
            usleep(1000000);
            const long peakKiB = finish(display, launch);
            if (run < 0)
                continue;
            startUp[which].push_back((launch.painted - launch.forked) * 1e3);
            mapping[which].push_back((launch.mapped - launch.forked) * 1e3);
            peak[which].push_back(peakKiB / 1024.0);
        }
    }
    const double gameStart = median(startUp[0]);
    const double floorStart = median(startUp[1]);
    std::fprintf(stderr, "start-up ms, game: %s\n", joined(startUp[0]).c_str());
    std::fprintf(stderr, "start-up ms, floor: %s\n", joined(startUp[1]).c_str());
    std::fprintf(stderr, "window mapped, median ms: game %.1f, floor %.1f\n", median(mapping[0]),
                 median(mapping[1]));
    row("start-up to first paint, game (median of " + std::to_string(runs) + ")",
        fixed(gameStart, 1) + " ms", "", "");
    row("start-up to first paint, floor", fixed(floorStart, 1) + " ms", "", "");
    row("start-up, game / floor", fixed(gameStart / floorStart, 2) + "x", "<= 1.10x",
        verdict(gameStart / floorStart <= 1.10));
    const double gamePeak = median(peak[0]);
    const double floorPeak = median(peak[1]);
    row("peak RSS, game", fixed(gamePeak, 1) + " MiB", "", "");
    row("peak RSS, floor", fixed(floorPeak, 1) + " MiB", "", "");
    row("peak RSS, game - floor", fixed(gamePeak - floorPeak, 1) + " MiB", "<= 3 MiB",
        verdict(gamePeak - floorPeak <= 3.0));

    if (idleSeconds > 0) {
        Launch launches[2];
        for (int which = 0; which < 2; ++which) {
            launches[which].forked = now();
            launches[which].pid = spawn(programs[which]);
        }
        if (!watch(display, {&launches[0], &launches[1]})) {
            std::fprintf(stderr, "no windows painted\n");
            return 1;
        }
        sleep(3);
        double scheduled[2];
        double stat[2];
        for (int which = 0; which < 2; ++which) {
            scheduled[which] = scheduledSeconds(launches[which].pid);
            stat[which] = statSeconds(launches[which].pid);
        }
        const double begun = now();
        sleep(unsigned(idleSeconds));
        const double elapsed = now() - begun;
        double share[2];
        for (int which = 0; which < 2; ++which) {
            scheduled[which] = scheduledSeconds(launches[which].pid) - scheduled[which];
            stat[which] = statSeconds(launches[which].pid) - stat[which];
            share[which] = scheduled[which] / elapsed * 100;
            std::fprintf(stderr, "idle %s: %.3f ms scheduled, %.0f ms by /proc/PID/stat\n",
                         which == 0 ? "game" : "floor", scheduled[which] * 1e3, stat[which] * 1e3);
            finish(display, launches[which]);
        }
        row("idle CPU over " + std::to_string(idleSeconds) + " s, game", fixed(share[0], 3) + " %",
            "<= floor", verdict(share[0] <= share[1]));
        row("idle CPU over " + std::to_string(idleSeconds) + " s, floor", fixed(share[1], 3) + " %",
            "", "");
    }
    XCloseDisplay(display);
    return 0;
}
