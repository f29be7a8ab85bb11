// Quitting the built game, seen from outside under an X server: the time from the input that
// asks it to quit to the end of its process, with nothing to save:
//   bench_quit RUNS GAME
//
// Each run starts the game, waits for its window and asks it to quit in one of the four ways a
// player does, in turn: Ctrl+Q, 終了 from the menu (through F10), 終わる？ pressed from the
// keyboard, and the window manager's close. The time runs from the moment the input leaves for
// the X server (the key press that acts, the Space's release that presses the button, the close
// message) to the moment the process has ended, on the monotonic clock. RUNS runs each:
//  - on a D-Bus session bus of the benchmark's own, as on a desktop;
//  - with no session bus at all;
//  - on that bus with a screen reader's property set, the sound cues on and a game running;
//  - the same with the sound server stopped (SIGSTOP) mid-game, so that a cue waits for it as
//    the game quits.

#include "bench/report.h"
#include "bench/sessionbus.h"
#include "bench/soundserver.h"
#include "bench/xwindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

// The player's request done, the window gone and the process ended within this.
const Target quitTime {150, " ms", 0};

constexpr int windowWidth = 608;
// A game still running this long after the request did not take it.
constexpr double giveUpAfter = 10.0;

enum class Bus { Session, Absent };

// The game's window once mapped, or 0 after 20 s.
Window waitForWindow(Display *display, pid_t pid)
{
    const double deadline = now() + 20.0;
    while (now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            XWindowAttributes attributes;
            if (event.type == MapNotify && windowPid(display, event.xmap.window) == pid
                && XGetWindowAttributes(display, event.xmap.window, &attributes)
                && attributes.width == windowWidth)
                return event.xmap.window;
        }
        usleep(1000);
    }
    return 0;
}

void key(Display *display, KeySym symbol, bool press)
{
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), press, 0);
    XFlush(display);
}

void tap(Display *display, KeySym symbol)
{
    key(display, symbol, true);
    key(display, symbol, false);
    usleep(30000);
}

// Asks the game to quit in the way of the run; returns the moment the request left.
double askToQuit(Display *display, Window window, int way, bool playing)
{
    double asked = 0;
    switch (way) {
    case 0: // Ctrl+Q
        key(display, XK_Control_L, true);
        key(display, XK_q, true);
        asked = now();
        key(display, XK_q, false);
        key(display, XK_Control_L, false);
        break;
    case 1: // 終了, the menu's last item
        tap(display, XK_F10);
        for (int k = 0; k < 4; ++k)
            tap(display, XK_Down);
        key(display, XK_Return, true);
        asked = now();
        key(display, XK_Return, false);
        break;
    // 終わる？, after the sixteen doors and スタート, which a game disables; a button acts on the
    // release.
    case 2:
        for (int k = 0; k < (playing ? 16 : 17); ++k)
            tap(display, XK_Tab);
        key(display, XK_space, true);
        key(display, XK_space, false);
        asked = now();
        break;
    default: { // the window manager's close
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        asked = now();
    }
    }
    return asked;
}

const char *wayNames[] = {"Ctrl+Q", "menu", "button", "close"};

// One run: the game started, ready as the set-up leaves it (with a game running), asked to quit;
// the time in ms from the request to the process's end, or a negative figure when the run failed.
double quitOnce(Display *display, const std::string &game, Bus bus, int way,
                const std::function<void(Display *, Window)> &setUp)
{
    SessionBus session;
    if (bus == Bus::Session && session.address.empty()) {
        std::fprintf(stderr, "no session bus could start (dbus-daemon)\n");
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (bus == Bus::Session)
            setenv("DBUS_SESSION_BUS_ADDRESS", session.address.c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("AT_SPI_BUS_ADDRESS");
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execl(game.c_str(), game.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    const Window window = waitForWindow(display, pid);
    if (!window) {
        std::fprintf(stderr, "%s: no window\n", game.c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    usleep(500000);
    if (setUp) {
        if (bus == Bus::Session)
            setenv("DBUS_SESSION_BUS_ADDRESS", session.address.c_str(), 1);
        setUp(display, window);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    const double asked = askToQuit(display, window, way, bool(setUp));
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (now() - asked > giveUpAfter) {
            // Counted as never, so that it shows in the worst figure and the median.
            std::fprintf(stderr, "the game had not ended %g s after the request (%s)\n",
                         giveUpAfter, wayNames[way]);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return INFINITY;
        }
        usleep(200);
    }
    const double ended = now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the game ended with status %d (%s)\n", status, wayNames[way]);
        return -1;
    }
    return (ended - asked) * 1e3;
}

// RUNS runs, the four ways in turn; false when one failed.
bool measure(Display *display, const std::string &game, int runs, Bus bus, const char *name,
             const std::function<void(Display *, Window)> &setUp = {})
{
    std::vector<double> samples;
    for (int run = 0; run < runs; ++run) {
        const double ms = quitOnce(display, game, bus, run % 4, setUp);
        if (ms < 0)
            return false;
        samples.push_back(ms);
    }
    std::fprintf(stderr, "quit, %s, ms (Ctrl+Q, menu, button, close in turn): %s\n", name,
                 joined(samples).c_str());
    row(std::string("quit, asked to process ended, ") + name + ": median / worst of "
            + std::to_string(runs),
        fixed(median(samples), 1) + " / " + fixed(largest(samples), 1) + " ms");
    // Every quit counts, the slowest too: a player waits on each.
    row(std::string("quit, ") + name + ", worst", largest(samples), quitTime, 1);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RUNS GAME\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::string game = argv[2];
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    if (!measure(display, game, runs, Bus::Session, "session bus")
        || !measure(display, game, runs, Bus::Absent, "no session bus"))
        return 1;

    SoundServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "the sound server did not start\n");
        return 1;
    }
    bool propertySet = true;
    // 上級 started from the keyboard with the cues on, and the server stopped between two of its
    // cues or left running.
    const auto midGame = [&](bool stop) {
        return [&, stop](Display *display, Window) {
            kill(server.pid(), SIGCONT); // stopped by the run before
            propertySet = propertySet && setScreenReader(true);
            usleep(500000);
            tap(display, XK_F10);
            for (int k = 0; k < 3; ++k)
                tap(display, XK_Down);
            tap(display, XK_Return);
            for (int k = 0; k < 16; ++k)
                tap(display, XK_Tab);
            tap(display, XK_space);
            usleep(1200000);
            if (stop)
                kill(server.pid(), SIGSTOP);
            usleep(1700000);
        };
    };
    const bool measured
        = measure(display, game, runs, Bus::Session, "screen reader on, mid-game", midGame(false))
        && measure(display, game, runs, Bus::Session,
                   "screen reader on, sound server stopped mid-game", midGame(true));
    kill(server.pid(), SIGCONT);
    if (!propertySet)
        std::fprintf(stderr, "the screen reader's property could not be set (at-spi2-core)\n");
    XCloseDisplay(display);
    return measured && propertySet ? 0 : 1;
}
