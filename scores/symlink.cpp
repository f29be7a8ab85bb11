/*
 * Reads an open link's text; readlinkat's empty path names the link itself.
 */
#include "scores/symlink.h"

#include <sys/stat.h>
#include <unistd.h>

QByteArray linkText(int linkFd, const struct stat &link)
{
    QByteArray text(qsizetype(link.st_size > 0 ? link.st_size : 255) + 1, Qt::Uninitialized);
    const ssize_t size = ::readlinkat(linkFd, "", text.data(), size_t(text.size()));
    // Filling the one spare byte means the link grew, so nothing is returned.
    return size > 0 && size < text.size() ? text.first(size) : QByteArray();
}
