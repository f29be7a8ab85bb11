// The window while the score file is slow to take a result: the longest time its event loop
// goes without running (a repaint, a click, a tick wait that long) from the game's end until the
// result is in the file, and how long that took. Once while another process holds the file's
// lock for 15 s, once while every fdatasync takes 5 s, as a stalling disk makes it. Then the game
// closing while its last try cannot get through: the time from its window hiding to the end of
// its process, once with the lock held for good, once with every fdatasync taking 90 s:
//   bench_save [FOLDER]
// FOLDER defaults to the temporary folder.

#include "app/sessionend.h"
#include "bench/report.h"
#include "game/form1.h"
#include "scores/scorefile.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Far more than a frame: a window that stops this long is seen to hang.
const Target longestGap {100, " ms", 0};
// The game's promise: closed within ten seconds, whatever the lock or the disk.
const Target closing {double(ScoreRecorder::closeTime.count()), " s", 0};

// How long each fdatasync of this process stalls, in seconds.
std::atomic<int> syncStall {0};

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

// Tells the time on the monotonic clock, through fd, when the window it watches hides.
class HideClock : public QObject
{
public:
    explicit HideClock(int fd)
        : m_fd(fd)
    { }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && m_fd >= 0) {
            const double at = now();
            if (::write(m_fd, &at, sizeof at) != sizeof at) {
                // The benchmark reports that the time never came.
            }
            m_fd = -1;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int m_fd;
};

struct Closed
{
    double seconds = -1; // from the window hiding to the process's end; -1: never hid
    bool oldFile = false; // the file as it was before
    QStringList left; // files beside it besides the lock
};

// The game in a process of its own, run as main() runs it, on folder: a result recorded, then
// the player quits half a second later, while the save waits for a lock or stalls in its sync.
// Called before this process starts Qt, so that the child starts from a clean process.
Closed closeWhileStuck(const QString &folder, int stallSeconds)
{
    const QString path = folder + QStringLiteral("/scoa.ini");
    const QByteArray oldBytes = "[scoa]\r\n0=5\r\n[name]\r\n0=old\r\n";
    QFile old(path);
    if (!old.open(QIODevice::WriteOnly) || old.write(oldBytes) != oldBytes.size())
        return {};
    old.close();
    int hidden[2];
    if (::pipe(hidden) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(hidden[0]);
        syncStall = stallSeconds;
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int argc = 1;
        char name[] = "bench_save";
        char *argv[] = {name, nullptr};
        QApplication app(argc, argv);
        Form1 window(folder, folder + QStringLiteral("/user"));
        window.Timer1->stop();
        SessionEnd session(window);
        HideClock clock(hidden[1]);
        window.installEventFilter(&clock);
        window.show();
        window.playerName = QStringLiteral("P");
        window.Hiscoa(70);
        QTimer::singleShot(500, &window, &Form1::Command2_Click);
        ::_exit(session.exec());
    }
    ::close(hidden[1]);
    Closed closed;
    double at = 0;
    const bool hid = child > 0 && ::read(hidden[0], &at, sizeof at) == sizeof at;
    ::close(hidden[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    if (hid)
        closed.seconds = now() - at;
    QFile file(path);
    closed.oldFile = file.open(QIODevice::ReadOnly) && file.readAll() == oldBytes;
    closed.left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    closed.left.removeAll(QStringLiteral("scoa.ini"));
    closed.left.removeAll(QStringLiteral("scoa.ini.lock"));
    return closed;
}

void report(const std::string &what, const Closed &closed)
{
    std::fprintf(stderr, "%s: closed in %.2f s, file %s, left beside it: %s\n", what.c_str(),
                 closed.seconds, closed.oldFile ? "as it was" : "changed",
                 qPrintable(closed.left.join(QLatin1Char(' '))));
    if (closed.seconds < 0) {
        row(what + ": window hidden to process ended", std::string("never hid"));
        return;
    }
    row(what + ": window hidden to process ended", closed.seconds, closing, 1);
    row(what + ": the file after",
        std::string(closed.oldFile ? "as it was" : "changed") + ", "
            + (closed.left.isEmpty()
                   ? std::string("nothing left beside it")
                   : "left: " + closed.left.join(QLatin1Char(' ')).toStdString()));
}

} // namespace

// Every fdatasync of this process takes syncStall seconds longer.
extern "C" int fdatasync(int fd)
{
    if (syncStall > 0)
        ::sleep(unsigned(syncStall.load()));
    static const auto next = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    return next(fd);
}

int main(int argc, char *argv[])
{
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    // The closing first, in processes forked before this one starts Qt.
    {
        QTemporaryDir folder(base + QStringLiteral("/nupipokari-bench-XXXXXX"));
        const pid_t holder = holdLock(folder.filePath(QStringLiteral("scoa.ini")), 120);
        if (holder < 0) {
            std::fprintf(stderr, "cannot hold the lock\n");
            return 1;
        }
        report("closing, another copy holds the lock for good", closeWhileStuck(folder.path(), 0));
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    {
        QTemporaryDir folder(base + QStringLiteral("/nupipokari-bench-XXXXXX"));
        report("closing, every fdatasync takes 90 s", closeWhileStuck(folder.path(), 90));
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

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
        syncStall = 5;
        report("every fdatasync takes 5 s", recordAndWatch(folder.path(), 40000));
        syncStall = 0;
    }
    return 0;
}
