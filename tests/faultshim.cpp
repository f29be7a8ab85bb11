// Preloaded into a saving process (LD_PRELOAD) to make one system call fail as a failing disk,
// a late network or quota error, or a file system that cannot sync a folder makes it fail.
// NUPIPOKARI_FAULT names the call: "fdatasync" (of any file but the journal of kept results, which
// is taken to be on a disk of its own), "close" (of the game's temporary file), or
// "folder-fsync-EINVAL", "folder-fsync-ENOTSUP", "folder-fsync-EIO"; or "fdatasync-slow", which
// makes every fdatasync take five seconds (NUPIPOKARI_STALL_SECONDS, if set), as a stalling disk
// does; or "readlinkat-slow", which pauses every readlinkat for 300 ms ("faultshim: pausing
// readlinkat" as it begins), so that a test can swap a link meanwhile; or "mkdirat-slow", which
// pauses for 100 ms after each folder it made ("faultshim: pausing mkdirat"), so that a test can
// swap the new folder meanwhile; or "unlinkat-kept-slow", which pauses for 100 ms before it
// removes a journal of kept results ("faultshim: pausing unlinkat"), so that a kill can come
// between a save's replace and the journal's clearing. It says on stderr that it was loaded
// ("faultshim: loaded"), each time it failed a call ("faultshim: failed CALL") and each time it
// began to stall one
// ("faultshim: stalling CALL"), so that a test can tell that the fault was injected.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool faultIs(const char *name)
{
    const char *fault = std::getenv("NUPIPOKARI_FAULT");
    return fault && std::strcmp(fault, name) == 0;
}

int injected(const char *call, int error)
{
    std::fprintf(stderr, "faultshim: failed %s\n", call);
    errno = error;
    return -1;
}

[[gnu::constructor]] void announce()
{
    std::fputs("faultshim: loaded\n", stderr);
}

template<typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool isTemporaryFile(int fd)
{
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return readlink(link.c_str(), target, sizeof target - 1) > 0
        && std::strstr(target, ".nupipokari-") != nullptr;
}

bool isJournal(int fd)
{
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return readlink(link.c_str(), target, sizeof target - 1) > 0
        && std::strstr(target, "/kept-") != nullptr;
}

bool isFolder(int fd)
{
    struct stat status = {};
    return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

extern "C" int fdatasync(int fd)
{
    if (faultIs("fdatasync") && !isJournal(fd))
        return injected("fdatasync", EIO);
    if (faultIs("fdatasync-slow")) {
        const char *seconds = std::getenv("NUPIPOKARI_STALL_SECONDS");
        std::fputs("faultshim: stalling fdatasync\n", stderr);
        sleep(seconds ? unsigned(std::atoi(seconds)) : 5u);
    }
    return next<int (*)(int)>("fdatasync")(fd);
}

extern "C" ssize_t readlinkat(int folder, const char *path, char *buffer, size_t size)
{
    if (faultIs("readlinkat-slow")) {
        std::fputs("faultshim: pausing readlinkat\n", stderr);
        usleep(300000);
    }
    return next<ssize_t (*)(int, const char *, char *, size_t)>("readlinkat")(folder, path, buffer,
                                                                              size);
}

extern "C" int unlinkat(int folder, const char *path, int flags)
{
    if (faultIs("unlinkat-kept-slow") && std::strncmp(path, "kept-", 5) == 0
        && !std::strstr(path, ".nupipokari-")) {
        std::fputs("faultshim: pausing unlinkat\n", stderr);
        usleep(100000);
    }
    return next<int (*)(int, const char *, int)>("unlinkat")(folder, path, flags);
}

extern "C" int mkdirat(int folder, const char *path, mode_t mode)
{
    const int result = next<int (*)(int, const char *, mode_t)>("mkdirat")(folder, path, mode);
    if (result == 0 && faultIs("mkdirat-slow")) {
        std::fputs("faultshim: pausing mkdirat\n", stderr);
        usleep(100000);
    }
    return result;
}

extern "C" int close(int fd)
{
    const bool fail = faultIs("close") && isTemporaryFile(fd);
    const int result = next<int (*)(int)>("close")(fd);
    return fail ? injected("close", EIO) : result;
}

extern "C" int fsync(int fd)
{
    if (isFolder(fd)) {
        if (faultIs("folder-fsync-EINVAL"))
            return injected("fsync", EINVAL);
        if (faultIs("folder-fsync-ENOTSUP"))
            return injected("fsync", ENOTSUP);
        if (faultIs("folder-fsync-EIO"))
            return injected("fsync", EIO);
    }
    return next<int (*)(int)>("fsync")(fd);
}
