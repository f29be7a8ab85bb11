/*
 * Records, under one mutex, the temporary file a save made, so that close can shut the gate and
 * unlink that file; once closed, makeTemporary no longer runs make.
 */
#include "scores/savegate.h"

#include <fcntl.h>
#include <unistd.h>

int SaveGate::makeTemporary(int folderFd, QByteArray &name, const std::function<int()> &make)
{
    const QMutexLocker locker(&m_mutex);
    if (m_closed)
        return -1;
    const int fd = make();
    if (fd >= 0) {
        // Recorded only on success, so a failed make leaves close nothing to unlink.
        m_folderFd = folderFd;
        m_name = name;
        m_maker = threadFileIdentity();
    }
    return fd;
}

void SaveGate::forgetTemporary()
{
    const QMutexLocker locker(&m_mutex);
    m_folderFd = -1;
    m_name.clear();
}

bool SaveGate::close(std::chrono::milliseconds wait)
{
    // On timeout the gate stays open and nothing is removed.
    if (!m_mutex.tryLock(int(wait.count())))
        return false;
    m_closed = true;
    if (m_folderFd >= 0) {
        const FolderOwnerIdentity maker(m_maker);
        if (maker.isTaken())
            ::unlinkat(m_folderFd, m_name.constData(), 0);
    }
    m_folderFd = -1;
    m_name.clear();
    m_mutex.unlock();
    return true;
}
