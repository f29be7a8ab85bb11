#include "scores/filelock.h"

#include "scores/attributes.h"
#include "scores/identity.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <linux/magic.h>
#include <optional>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int openFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Made private at first, then opened to those who may replace files in the folder. Never
// through a link, and for writing only: network file systems lock only files open for writing,
// and a reader must not hold a lock that stops the writers.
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

bool isRegular(int fd, struct stat &status)
{
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Whether name in the folder is the file open as fd.
bool isNamed(int folderFd, const QByteArray &name, int fd)
{
    struct stat open = {};
    struct stat named = {};
    return ::fstat(fd, &open) == 0
        && ::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Polled rather than waited for, so that a copy stopped while saving cannot hang the others;
// ever less often, so that a long wait costs next to nothing.
template<typename Try>
FileLock::Status pollUntil(Clock::time_point deadline, Try tryOnce)
{
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (const std::optional<FileLock::Status> done = tryOnce())
            return *done;
        if (Clock::now() >= deadline)
            return FileLock::Status::Busy;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

FileLock::Status take(int fd, Clock::time_point deadline)
{
    return pollUntil(deadline, [fd]() -> std::optional<FileLock::Status> {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return FileLock::Status::Held;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return FileLock::Status::NoLocks;
        return std::nullopt;
    });
}

// Whether any process holds a lock on the file with inode number inode, as /proc/locks lists
// them; none where that cannot be read. Told by the number alone, since the device a file's
// status gives may not be the one listed (btrfs): a lock on another file of that number only
// makes a wait longer.
std::optional<bool> isLockedByAnyone(ino_t inode)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray ending = ':' + QByteArray::number(quint64(inode));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters ("->") hold nothing.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] != "->" && fields[5].count(':') == 2
            && fields[5].endsWith(ending))
            return true;
    }
    return false;
}

// Whether other machines may hold locks on the folder's files, which /proc/locks does not list.
bool isShared(int folderFd)
{
    struct statfs system = {};
    if (::fstatfs(folderFd, &system) != 0)
        return true;
    switch (static_cast<unsigned long>(system.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
    case V9FS_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case OCFS2_SUPER_MAGIC:
    case 0x01161970: // GFS2
        return true;
    default:
        return false;
    }
}

// Puts a new lock file of this user's, already locked (or on a file system without locks), in
// the place of the one at path (old), which this user cannot use, and waits until nobody holds
// the old one. Every copy checks, once it holds a lock file, that the path still leads to it,
// and starts again where not; the swap comes before the wait. So either a copy's check comes
// after the swap, and it lets go and waits for the new file, or its check came before, and so
// did its lock, which the wait then sees and outlasts: no two copies ever each hold a different
// lock file. The old one is exchanged, not overwritten, so that the wait is for the very file
// that left the path, even where another copy replaced it meanwhile.
FileLock::Status replaceLockFile(int folderFd, const QByteArray &path, FileDescriptor &fd,
                                 Clock::time_point deadline)
{
    // Without /proc/locks, or with holders elsewhere, nothing would tell when the old file is free.
    if (!isLockedByAnyone(0) || isShared(folderFd))
        return FileLock::Status::NotOpened;
    QByteArray temporary;
    for (int attempt = 0; attempt < 100 && !fd.isOpen(); ++attempt) {
        temporary = path + ".nupipokari-"
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        fd.reset(::openat(folderFd, temporary.constData(), openFlags | O_CREAT | O_EXCL,
                          S_IRUSR | S_IWUSR));
        if (!fd.isOpen() && errno != EEXIST)
            return FileLock::Status::NotOpened;
    }
    if (!fd.isOpen())
        return FileLock::Status::NotOpened;
    openToFolderWriters(folderFd, fd.get());
    const bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    if (::renameat2(folderFd, temporary.constData(), folderFd, path.constData(), RENAME_EXCHANGE)
        != 0) {
        // Gone meanwhile, or a file system that cannot exchange: nothing replaced.
        ::unlinkat(folderFd, temporary.constData(), 0);
        fd.reset();
        return FileLock::Status::NotOpened;
    }
    struct stat old = {};
    const bool known = ::fstatat(folderFd, temporary.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    ::unlinkat(folderFd, temporary.constData(), 0);
    if (!locked)
        return FileLock::Status::NoLocks;
    if (!known)
        return FileLock::Status::Busy;
    return pollUntil(deadline, [&]() -> std::optional<FileLock::Status> {
        if (!isLockedByAnyone(old.st_ino).value_or(true))
            return FileLock::Status::Held;
        return std::nullopt;
    });
}

} // namespace

FileLock::FileLock(int folderFd, const QByteArray &name, Mode mode)
{
    struct stat folder = {};
    if (::fstat(folderFd, &folder) != 0)
        return;
    if (folder.st_mode & S_ISVTX)
        lockStickyFolder(folderFd, name, mode);
    else
        lockOpenFolder(folderFd, name, mode);
}

// Whoever may make a file in a folder that is not sticky may replace the table, and so may
// replace a lock file they cannot use.
void FileLock::lockOpenFolder(int folderFd, const QByteArray &name, Mode mode)
{
    const QByteArray path = name + ".lock";
    const auto deadline = Clock::now() + std::chrono::seconds(mode == Mode::Wait ? 10 : 0);
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_fd = openLockFile(folderFd, path, mode);
        const int error = errno;
        struct stat lock = {};
        if (m_fd.isOpen() && isRegular(m_fd.get(), lock)) {
            if (lock.st_uid == fileUser())
                openToFolderWriters(folderFd, m_fd.get());
            m_status = take(m_fd.get(), deadline);
        } else {
            // Another user's lock file this user may not open (or an earlier run's as root), or
            // no file at all (a FIFO): replaced. A link or a folder stays, and nothing is saved.
            const bool replaceable = m_fd.isOpen() || error == EACCES || error == EPERM;
            m_fd.reset();
            if (mode == Mode::IfFree || !replaceable
                || ::fstatat(folderFd, path.constData(), &lock, AT_SYMLINK_NOFOLLOW) != 0
                || S_ISLNK(lock.st_mode) || S_ISDIR(lock.st_mode))
                return;
            m_status = replaceLockFile(folderFd, path, m_fd, deadline);
        }
        if (m_status != Status::Held || isNamed(folderFd, path, m_fd.get()))
            return;
        // Replaced meanwhile by another copy: its lock file is the one now.
        m_fd.reset();
        m_status = Status::NotOpened;
    }
}

// In a sticky folder all may make files, but only the table's owner and the folder's may replace
// the table. Anyone else may make the lock file before them, so a lock file of theirs is not
// trusted: the table itself is locked too, which only those who may write it can open for
// writing. Every copy takes the lock file (where trusted) first and the table second, so that a
// copy that finds the lock file missing or squatted and one that finds it in place still meet on
// the table; and one that finds no table yet meets the others on the lock file.
void FileLock::lockStickyFolder(int folderFd, const QByteArray &name, Mode mode)
{
    const QByteArray path = name + ".lock";
    const auto deadline = Clock::now() + std::chrono::seconds(mode == Mode::Wait ? 10 : 0);
    struct stat folder = {};
    if (::fstat(folderFd, &folder) != 0)
        return;
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_fileFd.reset(::openat(folderFd, name.constData(), openFlags));
        struct stat file = {};
        if (m_fileFd.isOpen() && !isRegular(m_fileFd.get(), file))
            m_fileFd.reset();
        const bool fileExists
            = ::fstatat(folderFd, name.constData(), &file, AT_SYMLINK_NOFOLLOW) == 0;
        m_fd = openLockFile(folderFd, path, mode);
        struct stat lock = {};
        const bool trusted = m_fd.isOpen() && isRegular(m_fd.get(), lock)
            && (lock.st_uid == fileUser() || lock.st_uid == 0 || lock.st_uid == folder.st_uid
                || (fileExists && lock.st_uid == file.st_uid));
        if (!trusted)
            m_fd.reset();
        else if (lock.st_uid == fileUser())
            openToFolderWriters(folderFd, m_fd.get());
        if (!m_fd.isOpen() && !m_fileFd.isOpen())
            return;
        m_status = Status::Held;
        for (const FileDescriptor *fd : {&m_fd, &m_fileFd}) {
            if (fd->isOpen() && m_status == Status::Held)
                m_status = take(fd->get(), deadline);
        }
        if (m_status != Status::Held
            || ((!m_fd.isOpen() || isNamed(folderFd, path, m_fd.get()))
                && (!m_fileFd.isOpen() || isNamed(folderFd, name, m_fileFd.get()))))
            return;
        // The table replaced meanwhile by the copy that held it: the new one is locked now.
        m_fd.reset();
        m_fileFd.reset();
        m_status = Status::NotOpened;
    }
}
