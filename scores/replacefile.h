#pragma once

#include <QByteArray>

class SaveGate;

// Atomic, durable replacement of a file in a folder open as folderFd.

enum class Replaced {
    No, // the old file is as it was, and no temporary file remains
    Unsynced, // the new file is in place, but the folder could not be synced to the disk
    Yes, // the new file is in place, on the disk
};

// Replaces name with data through a temporary file of ours beside it. The new file keeps the
// old one's (open as oldFd) owner and group where allowed (else the old owner keeps their access
// through the ACL), and its permissions, ACL and extended attributes; a file that did not exist
// (oldFd -1) is made as any new file of this user's. The
// temporary file is made through gate, where one is given, and not at all once it is closed.
Replaced replaceFile(int folderFd, const QByteArray &name, const QByteArray &data, int oldFd,
                     SaveGate *gate = nullptr);

// Syncs the folder open as folderFd to the disk; true also where its file system cannot sync
// folders, where a rename is then as durable as it makes it.
bool syncFolder(int folderFd);

// Whether replaceFile() left temporary files for name.
bool hasLeftovers(int folderFd, const QByteArray &name);

// Removes the temporary files that replaceFile() left for name when it was killed; never
// another file. Only safe while no other process replaces name (under its FileLock).
void removeLeftovers(int folderFd, const QByteArray &name);
