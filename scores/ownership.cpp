/*
 * Makes folders one name at a time from the root, through descriptors, and gives each new folder
 * to the owner of the folder it was made in. A run as another user thereby leaves the new folders
 * usable by that owner.
 */
#include "scores/ownership.h"

#include "scores/filedescriptor.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void giveToFolderOwner(int fd, const struct stat &folder)
{
    struct stat made = {};
    // Skips an entry that already belongs to the folder's owner or whose owner is not this
    // process's effective user.
    if (::fstat(fd, &made) != 0 || made.st_uid == folder.st_uid || made.st_uid != ::geteuid())
        return;
    if (::fchown(fd, folder.st_uid, folder.st_gid) != 0) {
        // Only a privileged process may: an ordinary user's file stays theirs.
    }
}

bool makeFolders(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (!path.startsWith('/'))
        return false;
    FileDescriptor current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Each name is opened below the previous descriptor, so no path is looked up again from the
    // root.
    for (const QByteArray &name : path.split('/')) {
        if (!current.isOpen())
            return false;
        if (name.isEmpty() || name == ".")
            continue;
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        FileDescriptor next(::openat(current.get(), name.constData(), flags));
        // Only a missing name is made; EEXIST from a concurrent mkdir is accepted and the name
        // reopened.
        if (!next.isOpen() && errno == ENOENT) {
            const bool made = ::mkdirat(current.get(), name.constData(), 0700) == 0;
            if (!made && errno != EEXIST)
                return false;
            next.reset(::openat(current.get(), name.constData(), flags));
            struct stat parent = {};
            // Only folders this call made are given away, to the owner of the folder just above.
            if (made && next.isOpen() && ::fstat(current.get(), &parent) == 0)
                giveToFolderOwner(next.get(), parent);
        }
        current = std::move(next);
    }
    return current.isOpen();
}
