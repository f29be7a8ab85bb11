/*
 * Walks an absolute path from the root one name at a time, each opened relative to the last
 * folder, making a missing one as 0700 and opening it again.
 */
#include "scores/folders.h"

#include "scores/filedescriptor.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool makeFolders(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (!path.startsWith('/'))
        return false;
    FileDescriptor current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const QByteArray &name : path.split('/')) {
        if (!current.isOpen())
            return false;
        if (name.isEmpty() || name == ".")
            continue;
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        FileDescriptor next(::openat(current.get(), name.constData(), flags));
        if (!next.isOpen() && errno == ENOENT) {
            // EEXIST covers another process making the same folder meanwhile; the reopen then
            // finds it.
            if (::mkdirat(current.get(), name.constData(), 0700) != 0 && errno != EEXIST)
                return false;
            next.reset(::openat(current.get(), name.constData(), flags));
        }
        current = std::move(next);
    }
    return current.isOpen();
}
