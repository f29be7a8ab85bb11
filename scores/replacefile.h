#pragma once

#include <QByteArray>
#include <QString>

struct stat;

// Atomic, durable replacement of a file in a folder open as folderFd.

// Replaces name with data through a temporary file of ours beside it, giving the new file the
// old one's (oldStatus) permission bits and, where allowed, its owner and group. Succeeds only
// when the data, the rename and the folder are on the disk (or the folder's file system cannot
// sync folders); on failure the old file is left as it was and no temporary file remains.
bool replaceFile(int folderFd, const QString &name, const QByteArray &data,
                 const struct stat *oldStatus);

// Whether replaceFile() left temporary files for name.
bool hasLeftovers(int folderFd, const QString &name);

// Removes the temporary files that replaceFile() left for name when it was killed; never
// another file. Only safe while no other process replaces name (under its FileLock).
void removeLeftovers(int folderFd, const QString &name);
