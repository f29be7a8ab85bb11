#pragma once

#include "scores/identity.h"

#include <QByteArray>
#include <QMutex>

#include <chrono>
#include <functional>

// Lets saves make their temporary files only while it is open. Closing it removes the temporary
// file a save has made and not yet renamed, so that the process can end at once, without waiting
// for a save stuck on the disk, and leave the file old or new and nothing beside it: a rename
// that comes later fails, one that came earlier has put the new file in place.
class SaveGate
{
public:
    // Makes a temporary file in folderFd through make, which returns its descriptor (or -1) and
    // sets name, unless the gate is closed (-1, and make is not run).
    int makeTemporary(int folderFd, QByteArray &name, const std::function<int()> &make);
    // The temporary file is renamed or removed.
    void forgetTemporary();
    // Closes the gate for good and removes the temporary file it knows, as the user who made it.
    // False when a save that is making its temporary file holds the gate beyond wait: that file
    // may stay.
    bool close(std::chrono::milliseconds wait);

private:
    QMutex m_mutex;
    bool m_closed = false;
    int m_folderFd = -1;
    QByteArray m_name;
    FileIdentity m_maker;
};
