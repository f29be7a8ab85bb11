#pragma once

// A D-Bus session bus of a benchmark's own, and the screen reader's switch on it.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/types.h>

// Started by the constructor, ended by the destructor; the address is empty when none could start.
struct SessionBus
{
    SessionBus()
    {
        FILE *output = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!output)
            return;
        char line[512] = {};
        if (std::fgets(line, sizeof line, output)) {
            address = line;
            address.erase(address.find_last_not_of("\n") + 1);
        }
        if (std::fgets(line, sizeof line, output))
            pid = std::atoi(line);
        ::pclose(output);
    }
    ~SessionBus()
    {
        if (pid > 0)
            ::kill(pid, SIGTERM);
    }
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;
    std::string address;
    pid_t pid = 0;
};

// Sets the accessibility bus's ScreenReaderEnabled, as a screen reader does as it starts and
// stops, on the session bus that DBUS_SESSION_BUS_ADDRESS names (at-spi2-core's bus launcher
// starts with the first call); false when that failed.
inline bool setScreenReader(bool running)
{
    const std::string command
        = std::string("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                      "org.freedesktop.DBus.Properties.Set string:org.a11y.Status "
                      "string:ScreenReaderEnabled variant:boolean:")
        + (running ? "true" : "false") + " >/dev/null";
    return std::system(command.c_str()) == 0;
}
