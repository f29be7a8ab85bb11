#include "scores/filelock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>

namespace {

// Read and write where allowed (network file systems lock only files open for writing), else
// read only: a lock file left by a run as another user still locks. Never through a link.
int openLockFile(int folderFd, const QByteArray &path, int create)
{
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const int fd = ::openat(folderFd, path.constData(), O_RDWR | create | flags, 0666);
    return fd >= 0 ? fd : ::openat(folderFd, path.constData(), O_RDONLY | flags);
}

} // namespace

FileLock::FileLock(int folderFd, const QByteArray &name, Mode mode)
{
    const QByteArray path = name + ".lock";
    m_fd.reset(openLockFile(folderFd, path, mode == Mode::Wait ? O_CREAT : 0));
    if (!m_fd.isOpen() && mode == Mode::IfFree)
        return;
    if (!m_fd.isOpen())
        m_fd.reset(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_fd.isOpen())
        return;

    // Polled rather than waited for, so that a copy stopped while saving cannot hang the others;
    // ever less often, so that a long wait costs next to nothing.
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(mode == Mode::Wait ? 10 : 0);
    auto pause = milliseconds(1);
    for (;;) {
        if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        if (steady_clock::now() >= deadline) {
            m_busy = true;
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, milliseconds(50));
    }
}
