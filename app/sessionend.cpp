#include "app/sessionend.h"

#include "game/form1.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int endingSignals[] = {SIGTERM, SIGHUP, SIGINT};
// Of the close time, what the process takes to end once the last try is over.
constexpr std::chrono::milliseconds endTime {100};

// A signal handler and the C library's exit handlers reach the program only through static
// storage: the pipe that the handler writes each signal's number into, how many signals came,
// and the session that the exit handler finishes.
int signalPipe[2] = {-1, -1};
std::atomic<int> signalCount {0};
SessionEnd *running = nullptr;

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may use lock-free atomics");

void onSignal(int number)
{
    const int error = errno;
    signalCount.fetch_add(1);
    const auto byte = static_cast<unsigned char>(number);
    if (::write(signalPipe[1], &byte, 1) != 1) {
        // The pipe is full of earlier signals, which end the game all the same.
    }
    errno = error;
}

// True once a signal came after this call.
std::function<bool()> anotherSignal()
{
    return [before = signalCount.load()] {
        return signalCount.load() != before;
    };
}

} // namespace

SessionEnd::SessionEnd(Form1 &window, std::chrono::milliseconds closeTime)
    : m_window(window)
    , m_closeTime(closeTime)
{
    Q_ASSERT(!running);
    running = this;
    // Qt's X11 platform calls exit(1) from the event loop when the display's connection breaks:
    // the C library's exit handlers are the one place left for the last try then.
    static const bool registered = ::on_exit(&SessionEnd::atExit, nullptr) == 0;
    Q_UNUSED(registered)
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, &SessionEnd::commitData,
            Qt::DirectConnection);
    m_window.installEventFilter(this);

    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the signals keep their default action: they end the game at once
    m_signals = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signals, &QSocketNotifier::activated, this, &SessionEnd::readSignals);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t k = 0; k < std::size(endingSignals); ++k) {
        // A signal ignored from the start (nohup, a background job) stays ignored.
        if (::sigaction(endingSignals[k], nullptr, &m_previous[k]) == 0
            && m_previous[k].sa_handler != SIG_IGN)
            ::sigaction(endingSignals[k], &action, nullptr);
    }
}

SessionEnd::~SessionEnd()
{
    if (m_signals) {
        for (std::size_t k = 0; k < std::size(endingSignals); ++k)
            ::sigaction(endingSignals[k], &m_previous[k], nullptr);
    }
    running = nullptr;
}

void SessionEnd::readSignals()
{
    unsigned char number = 0;
    while (::read(signalPipe[0], &number, 1) == 1) {
        if (m_signal == 0)
            m_signal = number;
    }
    // Every event loop ends, a message box's too.
    if (m_signal != 0)
        QCoreApplication::exit(128 + m_signal);
}

int SessionEnd::exec()
{
    const int status = QCoreApplication::exec();
    m_closing = true;
    m_window.hide();
    const bool finished = lastTry();
    if (m_signal != 0) {
        // Ended by the signal, as the one who sent it expects.
        ::signal(m_signal, SIG_DFL);
        ::raise(m_signal);
    }
    if (!finished)
        ::_exit(status); // without waiting for the save's thread
    return status;
}

// The close time runs from the window hiding as it closes (minimising hides it spontaneously).
bool SessionEnd::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_window && event->type() == QEvent::Hide && !event->spontaneous()
        && m_lastTryEnd.isForever())
        m_lastTryEnd.setRemainingTime(m_closeTime - endTime);
    return QObject::eventFilter(watched, event);
}

bool SessionEnd::lastTry()
{
    if (m_lastTryEnd.isForever())
        m_lastTryEnd.setRemainingTime(m_closeTime - endTime);
    return m_window.scoreRecorder()->finish(m_lastTryEnd, anotherSignal());
}

// The session manager asks for the game's data before the session ends; the game may go on.
void SessionEnd::commitData(QSessionManager &)
{
    m_window.scoreRecorder()->flush(QDeadlineTimer(m_closeTime), anotherSignal());
}

void SessionEnd::atExit(int status, void *)
{
    // Only the display's connection ends the game this way. The window is past use then, but
    // the file is not.
    if (!running || running->m_closing || QThread::currentThread() != running->thread())
        return;
    running->m_closing = true;
    if (!running->lastTry())
        ::_exit(status);
}
