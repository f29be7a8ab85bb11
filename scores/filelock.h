#pragma once

#include "scores/filedescriptor.h"

#include <QByteArray>

// An exclusive advisory lock (flock) that every copy of the game takes before it reads and
// replaces a file, on "<name>.lock" beside it (kept, so that no two copies ever hold different
// lock files). Just those who may replace the file can hold it: the lock file is opened for
// writing or not at all, and the lock file of this user's own gives read and write to those who
// may replace files in the folder. A lock file that this user cannot use, but that the folder
// lets them replace, is replaced. In a sticky folder, where anyone may make the lock file first,
// the file itself is locked as well. The system drops the lock when its holder ends, killed or
// not.
class FileLock
{
public:
    enum class Mode {
        Wait, // makes or replaces the lock file if need be and waits up to ten seconds
        IfFree, // only an existing lock file, taken only if nobody holds it
    };
    enum class Status {
        Held,
        Busy, // another process held it all the time this one waited
        NoLocks, // the file system has none: the file is replaced unlocked, as before locks
        NotOpened, // the lock file cannot be opened for writing (or made): no exclusion
    };

    FileLock(int folderFd, const QByteArray &name, Mode mode);

    Status status() const { return m_status; }
    // Whether the file may be replaced now: no other copy does it meanwhile.
    bool excludes() const { return m_status == Status::Held || m_status == Status::NoLocks; }

private:
    void lockOpenFolder(int folderFd, const QByteArray &name, Mode mode);
    void lockStickyFolder(int folderFd, const QByteArray &name, Mode mode);

    FileDescriptor m_fd;
    // In a sticky folder, the file itself as well.
    FileDescriptor m_fileFd;
    Status m_status = Status::NotOpened;
};
