#include "scores/replacefile.h"

#include "scores/attributes.h"
#include "scores/savegate.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Written by hand because QSaveFile, the toolkit's atomic writer, ignores the result of its
// sync and of closing the file (so a failing disk or a late quota error is reported as saved),
// keeps no owner and group, and names its temporary files in a way other programs share, so
// that a kill's leftovers cannot be told from a player's own files.

namespace {

// The temporary files are "<name>.nupipokari-" and six letters or digits.
constexpr char temporaryInfix[] = ".nupipokari-";
constexpr int randomLength = 6;

QByteArray temporaryName(const QByteArray &name)
{
    static constexpr char letters[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray result = name + temporaryInfix;
    for (int k = 0; k < randomLength; ++k)
        result += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return result;
}

// Creates a temporary file of ours beside name, with the permission bits a new file gets.
int createTemporary(int folderFd, const QByteArray &name, QByteArray &temporary)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = temporaryName(name);
        const int fd = ::openat(folderFd, temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Over the file size limit a write would raise SIGXFSZ, which ends the process.
bool withinFileSizeLimit(qint64 size)
{
    rlimit limit = {};
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || rlim_t(size) <= limit.rlim_cur;
}

bool writeAll(int fd, const QByteArray &data)
{
    const char *next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= written;
    }
    return true;
}

// As editors do: the old owner and group where this user may give them, else the group alone
// (a member of it may), else the new file stays ours.
void keepOwner(int fd, const struct stat &old)
{
    struct stat now = {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
        const bool both = ::fchown(fd, old.st_uid, old.st_gid) == 0;
        if (!both && ::fchown(fd, uid_t(-1), old.st_gid) != 0) {
            // Neither is allowed: the new file stays this user's.
        }
    }
}

} // namespace

bool syncFolder(int folderFd)
{
    if (::fsync(folderFd) == 0)
        return true;
    // Some file systems (network and shared folders of virtual machines) cannot sync a folder;
    // the rename is then as durable as they make it.
    return errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
}

Replaced replaceFile(int folderFd, const QByteArray &name, const QByteArray &data, int oldFd,
                     SaveGate *gate)
{
    if (!withinFileSizeLimit(data.size()))
        return Replaced::No;
    QByteArray temporary;
    const auto create = [&] {
        return createTemporary(folderFd, name, temporary);
    };
    const int fd = gate ? gate->makeTemporary(folderFd, temporary, create) : create();
    if (fd < 0)
        return Replaced::No;
    const auto forget = qScopeGuard([gate] {
        if (gate)
            gate->forgetTemporary();
    });
    struct stat old = {};
    bool kept = true;
    if (oldFd >= 0 && ::fstat(oldFd, &old) == 0) {
        keepOwner(fd, old);
        kept = copyAttributes(oldFd, fd);
        if (kept)
            keepOwnersAccess(old, fd);
    }
    const bool written = kept && writeAll(fd, data) && ::fdatasync(fd) == 0;
    // A close can report an error that the writes did not (network file systems, quotas); the
    // descriptor is gone either way.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed
        || ::renameat(folderFd, temporary.constData(), folderFd, name.constData()) != 0) {
        ::unlinkat(folderFd, temporary.constData(), 0);
        return Replaced::No;
    }
    return syncFolder(folderFd) ? Replaced::Yes : Replaced::Unsynced;
}

namespace {

// The names of the temporary files of replaceFile() for name in the folder.
std::vector<QByteArray> leftoversOf(int folderFd, const QByteArray &name)
{
    const QRegularExpression ours('^' + QRegularExpression::escape(QFile::decodeName(name))
                                  + QRegularExpression::escape(QLatin1String(temporaryInfix))
                                  + QStringLiteral("[A-Za-z0-9]{%1}$").arg(randomLength));
    std::vector<QByteArray> leftovers;
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *const folder = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!folder) {
        if (listFd >= 0)
            ::close(listFd);
        return leftovers;
    }
    while (const dirent *entry = ::readdir(folder)) {
        if (ours.match(QFile::decodeName(entry->d_name)).hasMatch())
            leftovers.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    return leftovers;
}

} // namespace

bool hasLeftovers(int folderFd, const QByteArray &name)
{
    return !leftoversOf(folderFd, name).empty();
}

void removeLeftovers(int folderFd, const QByteArray &name)
{
    for (const QByteArray &leftover : leftoversOf(folderFd, name)) {
        struct stat status = {};
        if (::fstatat(folderFd, leftover.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode))
            ::unlinkat(folderFd, leftover.constData(), 0);
    }
}
