// The window while the score file is slow to take a result: the longest time its event loop
// goes without running (a repaint, a click, a tick wait that long) from the game's end until the
// result is in the file, and how long that took. Once while another process holds the file's
// lock for 15 s, once while every fdatasync takes 5 s, as a stalling disk makes it:
//   bench_save [FOLDER]
// FOLDER defaults to the temporary folder.

#include "bench/report.h"
#include "game/form1.h"
#include "scores/scorefile.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Far more than a frame: a window that stops this long is seen to hang.
const Target longestGap {100, " ms", 0};

std::atomic<bool> slowSync {false};

// A child process that holds the lock on the score file for seconds, then ends.
pid_t holdLock(const QString &path, int seconds)
{
    const QByteArray lockFile = QFile::encodeName(path + QStringLiteral(".lock"));
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        if (::write(ready[1], "x", 1) != 1)
            ::_exit(1);
        ::sleep(unsigned(seconds));
        ::_exit(0);
    }
    char byte = 0;
    ::close(ready[1]);
    const bool held = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return held ? child : -1;
}

struct Measured
{
    double longestGapMs = 0;
    double inFileMs = -1; // from the game's end to the result in the file; -1 never
    int boxes = 0;
};

// Records a result through a window in folder and watches its event loop until the result is
// in the file, or for at most timeoutMs.
Measured recordAndWatch(const QString &folder, int timeoutMs)
{
    Form1 window(folder, folder + QStringLiteral("/user"));
    window.Timer1->stop();
    window.show();
    window.playerName = QStringLiteral("P");
    Measured measured;
    double last = now();
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const double at = now();
        measured.longestGapMs = std::max(measured.longestGapMs, (at - last) * 1e3);
        last = at;
        if (QWidget *box = QApplication::activeModalWidget()) {
            ++measured.boxes;
            box->close();
        }
    });
    beat.start(1);
    const double ended = now();
    last = ended;
    window.Hiscoa(70);
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (loadScoreFile(window.iniPath).scores[0] == 70) {
            measured.inFileMs = (now() - ended) * 1e3;
            loop.quit();
        } else if ((now() - ended) * 1e3 > timeoutMs) {
            loop.quit();
        }
    });
    look.start(5);
    loop.exec();
    const double at = now();
    measured.longestGapMs = std::max(measured.longestGapMs, (at - last) * 1e3);
    return measured;
}

void report(const std::string &what, const Measured &measured)
{
    std::fprintf(stderr, "%s: longest gap %.1f ms, result in the file after %.0f ms, %d boxes\n",
                 what.c_str(), measured.longestGapMs, measured.inFileMs, measured.boxes);
    row(what + ": longest event-loop gap", measured.longestGapMs, longestGap, 1);
    row(what + ": result in the file after",
        measured.inFileMs < 0 ? std::string("never")
                              : fixed(measured.inFileMs / 1e3, 1) + " s, "
                + std::to_string(measured.boxes) + " boxes");
}

} // namespace

// Every fdatasync of this process takes five seconds longer while slowSync is set.
extern "C" int fdatasync(int fd)
{
    if (slowSync)
        ::sleep(5);
    static const auto next = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    return next(fd);
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();

    {
        QTemporaryDir folder(base + QStringLiteral("/nupipokari-bench-XXXXXX"));
        const pid_t holder = holdLock(folder.filePath(QStringLiteral("scoa.ini")), 15);
        if (holder < 0) {
            std::fprintf(stderr, "cannot hold the lock\n");
            return 1;
        }
        report("another copy holds the lock 15 s", recordAndWatch(folder.path(), 40000));
        ::waitpid(holder, nullptr, 0);
    }
    {
        QTemporaryDir folder(base + QStringLiteral("/nupipokari-bench-XXXXXX"));
        slowSync = true;
        report("every fdatasync takes 5 s", recordAndWatch(folder.path(), 40000));
        slowSync = false;
    }
    return 0;
}
