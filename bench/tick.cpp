// The game's own timer through a whole game at the advanced level, on the
// game's window: chosen from the menu and started with the Start button, every
// creature hit right after it shows, so that 31 ticks of 800 ms bring on the
// second phase's 30 ticks of 600 ms.
//
// Each tick is stamped when its timer event reaches Timer1, before the game
// handles it, and set against the ideal schedule: one tick every interval from
// the moment the timer was (re)started, by the menu for the first phase and by
// the game itself for the second.

#include "bench/report.h"
#include "game/form1.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>

namespace {

constexpr std::size_t gameTicks = 61;
constexpr std::size_t firstPhaseTicks = 31;

class TickStamps : public QObject
{
public:
    std::vector<double> times;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            times.push_back(now());
        return false;
    }
};

// How far the errors move over the ticks from first to last, by a least-squares line.
double fittedDrift(const std::vector<double> &errors)
{
    const double count = double(errors.size());
    double sumK = 0, sumE = 0, sumKK = 0, sumKE = 0;
    for (std::size_t k = 0; k < errors.size(); ++k) {
        sumK += double(k);
        sumE += errors[k];
        sumKK += double(k) * double(k);
        sumKE += double(k) * errors[k];
    }
    const double slope = (count * sumKE - sumK * sumE) / (count * sumKK - sumK * sumK);
    return slope * (count - 1);
}

void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir folder;
    Form1 w;
    w.iniPath = folder.filePath(QStringLiteral("scoa.ini"));
    w.show();
    settle(500);

    double restarted = 0;
    int drawn = 0;
    w.draw = [&] {
        if (w.angry == 1 && restarted == 0)
            restarted = now();
        return ((drawn++ * 5) % 16 + 0.5) / 16;
    };
    TickStamps stamps;
    w.Timer1->installEventFilter(&stamps);
    QObject::connect(w.Timer1, &QTimer::timeout, &w, [&] {
        if (w.playing == 1)
            w.Picture1_Click(w.target);
        if (stamps.times.size() == gameTicks)
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });

    const double chosen = now();
    w.mnuLv3->trigger();
    w.Command1->click();
    stamps.times.clear();
    app.exec();

    if (stamps.times.size() != gameTicks || w.Timer1->interval() != 600 || w.saved != 60) {
        std::fprintf(stderr, "the game did not run its two phases: %zu ticks, %d saved\n",
                     stamps.times.size(), int(w.saved));
        return 1;
    }
    std::vector<double> errors;
    std::vector<double> slowErrors;
    std::vector<double> fastErrors;
    for (std::size_t k = 0; k < gameTicks; ++k) {
        const bool first = k < firstPhaseTicks;
        const double ideal = first ? chosen + 0.8 * double(k + 1)
                                   : restarted + 0.6 * double(k + 1 - firstPhaseTicks);
        errors.push_back((stamps.times[k] - ideal) * 1e3);
        (first ? slowErrors : fastErrors).push_back(errors.back());
    }
    std::fprintf(stderr, "tick errors, ms: %s\n", joined(errors, 2).c_str());
    std::vector<double> sizes;
    for (double error : errors)
        sizes.push_back(std::abs(error));
    const double largest = *std::max_element(sizes.begin(), sizes.end());
    std::vector<double> fastSizes;
    for (double error : fastErrors)
        fastSizes.push_back(std::abs(error));
    // Each phase has a schedule of its own; a drift would show within either.
    const double slowDrift = fittedDrift(slowErrors);
    const double fastDrift = fittedDrift(fastErrors);
    const double drift = std::abs(slowDrift) > std::abs(fastDrift) ? slowDrift : fastDrift;

    row("tick error, median of 61 (800 + 600 ms)", fixed(median(sizes), 2) + " ms", "<= 2 ms",
        verdict(median(sizes) <= 2));
    row("tick error, largest of 61", fixed(largest, 2) + " ms", "<= 5 ms", verdict(largest <= 5));
    row("tick error at 600 ms, median / largest of 30",
        fixed(median(fastSizes), 2) + " / "
            + fixed(*std::max_element(fastSizes.begin(), fastSizes.end()), 2) + " ms",
        "<= 2 / 5 ms",
        verdict(median(fastSizes) <= 2
                && *std::max_element(fastSizes.begin(), fastSizes.end()) <= 5));
    row("tick drift over a phase, 800 / 600 ms (fitted)",
        fixed(slowDrift, 2) + " / " + fixed(fastDrift, 2) + " ms", "none (within 1 ms)",
        verdict(std::abs(drift) <= 1));
    return 0;
}
