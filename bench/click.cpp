// From a mouse click at the X server to its picture on the screen, for the
// game's cell against the floor's, side by side in one process under X:
//   bench_click [ROUNDS]
//
// The game's window shows a creature after a tick; a second thread with its own
// X connection moves the pointer onto the creature's cell, waits for the window
// to be still, presses the button through XTEST and reads the cell's pixels
// back from the screen until they change: the saved creature is on the screen.
// The floor's cell swaps its picture on a press and is measured the same way;
// rounds alternate between the two.

#include "bench/eventloop.h"
#include "bench/floorwindow.h"
#include "bench/report.h"
#include "game/form1.h"
#include "game/widgets/picturebox.h"

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <X11/extensions/XTest.h>

#include <optional>
#include <thread>
#include <unistd.h>

// Xlib's macros clash with Qt's names: it comes after every Qt header.
#include "bench/screen.h"

namespace {

const Target clickOverFloor {1, " ms", 0};

struct Click
{
    double pressed = 0; // when the press went to the server
    double shown = 0; // when the cell first looked different, or 0
};

// Clicks the middle of rect and reads it back until it looks different.
Click clickUntilChanged(Display *display, const QRect &rect)
{
    XTestFakeMotionEvent(display, -1, rect.center().x(), rect.center().y(), CurrentTime);
    XSync(display, False);
    usleep(150000);
    const std::string before = screenBytes(display, rect);
    Click click;
    click.pressed = now();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    while (now() - click.pressed < 1.0) {
        if (screenBytes(display, rect) != before) {
            click.shown = now();
            break;
        }
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    return click;
}

// When the press reached the cell and when the cell's next paint began.
class CellStamps : public QObject
{
public:
    double pressed = 0;
    double painted = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            pressed = now();
        else if (event->type() == QEvent::Paint && pressed > 0 && painted == 0)
            painted = now();
        return false;
    }
};

struct Sample
{
    double screen = 0; // press to screen
    double delivered = 0; // press to Qt's press event
    double paint = 0; // press to the paint event
};

// Clicks cell from another thread while this one runs the event loop; nullopt if it never
// changed.
std::optional<Sample> measure(Display *display, QWidget *cell)
{
    CellStamps stamps;
    cell->installEventFilter(&stamps);
    const QRect rect = onScreen(cell);
    Click click;
    QEventLoop loop;
    std::thread prober([&] {
        click = clickUntilChanged(display, rect);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    prober.join();
    cell->removeEventFilter(&stamps);
    if (click.shown == 0 || stamps.pressed == 0 || stamps.painted == 0)
        return std::nullopt;
    return Sample {(click.shown - click.pressed) * 1e3, (stamps.pressed - click.pressed) * 1e3,
                   (stamps.painted - click.pressed) * 1e3};
}

// Clicks the creature in the game and a cell of the floor by turns, ROUNDS times.
bool measureClicks(Display *display, Form1 &game, FloorWindow &floor, int rounds,
                   std::vector<Sample> (&samples)[2])
{
    for (int round = 0; round < rounds; ++round) {
        if (game.playing == 0)
            game.Command1->click();
        QMetaObject::invokeMethod(game.Timer1, "timeout");
        if (game.playing == 0)
            continue;
        settle(100);
        const std::optional<Sample> hit = measure(display, game.Picture1[game.target]);
        if (!hit || game.Picture1[game.target]->image() != CellImage::Saved) {
            std::fprintf(stderr, "the game's cell did not change\n");
            return false;
        }
        samples[0].push_back(*hit);
        settle(100);
        const std::optional<Sample> swap = measure(display, floor.cells[0]);
        if (!swap) {
            std::fprintf(stderr, "the floor's cell did not change\n");
            return false;
        }
        samples[1].push_back(*swap);
    }
    return true;
}

void reportClicks(const std::vector<Sample> (&samples)[2])
{
    double medians[2] = {};
    for (int which = 0; which < 2; ++which) {
        std::vector<double> screen;
        std::vector<double> delivered;
        std::vector<double> paint;
        for (const Sample &sample : samples[which]) {
            screen.push_back(sample.screen);
            delivered.push_back(sample.delivered);
            paint.push_back(sample.paint);
        }
        std::fprintf(stderr, "click to screen, %s, ms: %s\n", which == 0 ? "game" : "floor",
                     joined(screen, 2).c_str());
        std::fprintf(stderr,
                     "  medians from the press: %.2f ms to Qt's press event, %.2f ms to the "
                     "paint event, %.2f ms to the screen\n",
                     median(delivered), median(paint), median(screen));
        medians[which] = median(screen);
    }
    row("click to screen, game / floor (median of " + std::to_string(samples[0].size()) + ")",
        fixed(medians[0], 2) + " / " + fixed(medians[1], 2) + " ms");
    row("click to screen, game - floor", medians[0] - medians[1], clickOverFloor);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    QTemporaryDir folder;
    Form1 game;
    game.iniPath = folder.filePath(QStringLiteral("scoa.ini"));
    game.Timer1->stop();
    game.move(0, 0);
    game.show();
    FloorWindow floor;
    floor.timer->stop();
    floor.move(640, 0);
    floor.show();
    settle(1000);

    std::vector<Sample> samples[2];
    const bool measured = measureClicks(display, game, floor, rounds, samples);
    XCloseDisplay(display);
    if (!measured)
        return 1;
    reportClicks(samples);
    return 0;
}
