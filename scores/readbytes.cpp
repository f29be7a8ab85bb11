#include "scores/readbytes.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

std::optional<QByteArray> readAtMost(int fd, qint64 limit, qint64 sizeHint)
{
    // Room for one byte more shows a file that grew since; past the limit it is too large.
    QByteArray bytes(std::clamp<qint64>(sizeHint, 0, limit) + 1, Qt::Uninitialized);
    qint64 size = 0;
    ssize_t got = 0;
    while ((got = ::read(fd, bytes.data() + size, size_t(bytes.size() - size))) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        size += got;
        if (size == bytes.size() && size <= limit)
            bytes.resize(limit + 1);
        else if (size == bytes.size())
            return std::nullopt;
    }
    bytes.resize(size);
    bytes.squeeze();
    return bytes;
}
