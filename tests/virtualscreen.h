#pragma once

// An X server of the test's own, for the tests that look at the real window or send it real
// input. Included after Qt's headers: Xlib's macros (None, FocusIn...) would take Qt's names.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyPress // Xlib's event number, not QEvent's

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// An Xvfb of the test's own, on a display number that no other server holds. Numbers are
// tried from one that depends on the process, clear of the low ones that tools pick by habit.
class VirtualScreen
{
public:
    VirtualScreen()
    {
        for (int tries = 0, n = 100 + getpid() % 800; tries < 20 && m_display.isEmpty();
             ++tries, n = 100 + (n + 37) % 800) {
            if (QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
                continue;
            start(n);
        }
    }
    ~VirtualScreen() { stop(); }
    VirtualScreen(const VirtualScreen &) = delete;
    VirtualScreen &operator=(const VirtualScreen &) = delete;
    // ":N", or empty when Xvfb could not be started.
    QByteArray display() const { return m_display; }

private:
    // Starts Xvfb on :n and waits until it takes connections.
    void start(int n)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        const QByteArray name = ":" + QByteArray::number(n);
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("Xvfb", "Xvfb", name.constData(), "-displayfd", fd.c_str(), "-screen", "0",
                   "1024x768x24", "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        char number[16] = {};
        const ssize_t got = m_pid > 0 ? read(ready[0], number, sizeof number - 1) : 0;
        close(ready[0]);
        Display *probe = got > 0 ? XOpenDisplay(name.constData()) : nullptr;
        if (probe) {
            XCloseDisplay(probe);
            m_display = name;
        } else {
            stop();
        }
    }
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

    pid_t m_pid = -1;
    QByteArray m_display;
};

inline bool hasXTest(const QByteArray &display)
{
    Display *x = XOpenDisplay(display.constData());
    int eventBase, errorBase, major, minor;
    const bool found = x && XTestQueryExtension(x, &eventBase, &errorBase, &major, &minor);
    if (x)
        XCloseDisplay(x);
    return found;
}
