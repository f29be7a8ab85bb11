#pragma once

#include <QByteArray>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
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
    // Ends the server, as a session's end or a crash ends it under its clients.
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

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
        // The whole line: Xvfb ends when the rest of it finds the pipe closed.
        std::string number;
        for (char c = 0; m_pid > 0 && read(ready[0], &c, 1) == 1 && c != '\n';)
            number += c;
        close(ready[0]);
        if (!number.empty() && takesConnections(n))
            m_display = name;
        else
            stop();
    }
    // Whether the server's socket takes a connection, as every client's first step.
    static bool takesConnections(int n)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%d", n);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected
            = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (fd >= 0)
            close(fd);
        return connected;
    }

    pid_t m_pid = -1;
    QByteArray m_display;
};
