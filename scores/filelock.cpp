#include "scores/filelock.h"

#include "scores/identity.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace {

constexpr int openFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Made private at first; followFile() opens it to those who may write the file. Never through a
// link, and for writing only: network file systems lock only files open for writing, and a
// reader must not hold a lock that stops the writers.
FileDescriptor openLockFile(int folderFd, const QByteArray &path, FileLock::Mode mode)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (mode == FileLock::Mode::Wait) {
            FileDescriptor made(::openat(folderFd, path.constData(), openFlags | O_CREAT | O_EXCL,
                                         S_IRUSR | S_IWUSR));
            if (made.isOpen() || errno != EEXIST)
                return made;
        }
        FileDescriptor existing(::openat(folderFd, path.constData(), openFlags));
        if (existing.isOpen() || errno != ENOENT || mode == FileLock::Mode::IfFree)
            return existing;
        // Removed since: made again.
    }
    return {};
}

} // namespace

FileLock::FileLock(int folderFd, const QByteArray &name, Mode mode)
{
    m_fd = openLockFile(folderFd, name + ".lock", mode);
    struct stat status = {};
    if (!m_fd.isOpen() || ::fstat(m_fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        m_fd.reset();
        return;
    }
    followFile(folderFd, name);

    // Polled rather than waited for, so that a copy stopped while saving cannot hang the others;
    // ever less often, so that a long wait costs next to nothing.
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(mode == Mode::Wait ? 10 : 0);
    auto pause = milliseconds(1);
    for (;;) {
        if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0) {
            m_status = Status::Held;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_status = Status::NoLocks;
            return;
        }
        if (steady_clock::now() >= deadline) {
            m_status = Status::Busy;
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, milliseconds(50));
    }
}

void FileLock::followFile(int folderFd, const QByteArray &name)
{
    struct stat lock = {};
    if (!m_fd.isOpen() || ::fstat(m_fd.get(), &lock) != 0 || lock.st_uid != fileUser())
        return;
    struct stat file = {};
    const bool exists = ::fstatat(folderFd, name.constData(), &file, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(file.st_mode);
    // The file's group, where this user belongs to it, so that a group's table has a group's lock.
    if (exists && file.st_gid != lock.st_gid && ::fchown(m_fd.get(), uid_t(-1), file.st_gid) == 0)
        lock.st_gid = file.st_gid;
    // Read and write for the owner, and for the group and others where they may write the file.
    mode_t mode = S_IRUSR | S_IWUSR;
    if (exists && (file.st_mode & S_IWGRP) && file.st_gid == lock.st_gid)
        mode |= S_IRGRP | S_IWGRP;
    if (exists && (file.st_mode & S_IWOTH))
        mode |= S_IROTH | S_IWOTH;
    if ((lock.st_mode & 07777) != mode && ::fchmod(m_fd.get(), mode) != 0) {
        // A file system without permissions: it has no other users either.
    }
}
