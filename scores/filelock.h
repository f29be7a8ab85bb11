#pragma once

#include "scores/filedescriptor.h"

#include <QByteArray>

// An exclusive advisory lock (flock) that every copy of the game takes before it reads and
// replaces a file, on "<name>.lock" beside it (kept, so that no two copies ever hold different
// lock files); the folder itself stands in where that file cannot be opened. The system drops
// the lock when its holder ends, killed or not.
class FileLock
{
public:
    enum class Mode {
        Wait, // makes the lock file if need be and waits up to ten seconds for the lock
        IfFree, // only an existing lock file, taken only if nobody holds it
    };

    FileLock(int folderFd, const QByteArray &name, Mode mode);

    // Whether this process holds the lock.
    bool held() const { return m_held; }
    // Whether another process held it all the time this one waited. A file system without
    // locks is not busy: there the file is replaced unlocked, as before locks existed.
    bool busy() const { return m_busy; }

private:
    FileDescriptor m_fd;
    bool m_held = false;
    bool m_busy = false;
};
