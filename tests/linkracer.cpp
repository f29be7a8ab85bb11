// A player racing a run of the game as root, for tst_scorefile: as soon as a folder named NAME
// appears in FOLDER, it moves that folder away (to NAME.moved-N) and puts a link to TARGET in
// its place, as an unprivileged inotify watcher can.
//   linkracer FOLDER NAME TARGET
// Prints "ready" once it watches, then "swapped" (or "missed", when the swap failed) after each
// such folder; ends when its input closes.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 4)
        return 2;
    const char *name = argv[2];
    const int folder = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int watch = inotify_init1(IN_CLOEXEC);
    if (folder < 0 || watch < 0 || inotify_add_watch(watch, argv[1], IN_CREATE) < 0)
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    int moved = 0;
    alignas(inotify_event) char events[4096];
    pollfd watched[2] = {{watch, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (watched[1].revents) {
            char line[64];
            if (read(STDIN_FILENO, line, sizeof line) <= 0)
                return 0;
        }
        if (!(watched[0].revents & POLLIN))
            continue;
        const ssize_t size = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (!(event->mask & IN_ISDIR) || event->len == 0 || std::strcmp(event->name, name) != 0)
                continue;
            const std::string away = std::string(name) + ".moved-" + std::to_string(moved++);
            const bool swapped = renameat(folder, name, folder, away.c_str()) == 0
                && symlinkat(argv[3], folder, name) == 0;
            std::puts(swapped ? "swapped" : "missed");
            std::fflush(stdout);
        }
    }
}
