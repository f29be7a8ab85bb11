#include "scores/scorefile.h"

#include "scores/filelock.h"
#include "scores/fileplace.h"
#include "scores/folders.h"
#include "scores/identity.h"
#include "scores/replacefile.h"
#include "scores/scorefileaccess.h"
#include "scores/scorefileformat.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class FileState { Missing, Read, Unreadable };

struct OpenFile
{
    FileState state = FileState::Missing;
    int error = 0; // why it could not be opened
    FileDescriptor fd; // kept open, so that a save gives the new file its attributes
    QByteArray bytes;
};

// Opens a regular file of a plausible size, without reading it. Opened without blocking or
// following a link, and checked once open, so that a FIFO or a device is never read and a file
// swapped in meanwhile is judged as read.
OpenFile openFile(const FilePlace &place)
{
    OpenFile file;
    if (place.status() != FilePlace::Status::Found) {
        file.state = place.status() == FilePlace::Status::Refused ? FileState::Unreadable
                                                                  : FileState::Missing;
        return file;
    }
    file.fd.reset(::openat(place.folderFd(), place.name().constData(),
                           O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file.fd.isOpen()) {
        file.error = errno;
        file.state = errno == ENOENT ? FileState::Missing : FileState::Unreadable;
        return file;
    }
    struct stat status = {};
    const bool plausible = ::fstat(file.fd.get(), &status) == 0 && S_ISREG(status.st_mode)
        && status.st_size <= maxScoreFileSize;
    file.state = plausible ? FileState::Read : FileState::Unreadable;
    return file;
}

OpenFile readFile(const FilePlace &place)
{
    OpenFile file = openFile(place);
    if (file.state != FileState::Read)
        return file;
    file.state = FileState::Unreadable;
    struct stat status = {};
    if (::fstat(file.fd.get(), &status) != 0)
        return file;
    // Room for one byte more shows a file that grew since; past the limit it is no table.
    QByteArray bytes(status.st_size + 1, Qt::Uninitialized);
    qint64 size = 0;
    ssize_t got = 0;
    while ((got = ::read(file.fd.get(), bytes.data() + size, size_t(bytes.size() - size))) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return file;
        size += got;
        if (size == bytes.size() && size <= maxScoreFileSize)
            bytes.resize(maxScoreFileSize + 1);
        else if (size == bytes.size())
            return file;
    }
    bytes.resize(size);
    bytes.squeeze();
    file.bytes = std::move(bytes);
    file.state = FileState::Read;
    return file;
}

OpenFile readFile(const QString &path)
{
    return readFile(FilePlace(path));
}

// A file that this user may not read (left by an older version run as root, say) is moved out
// of the way where that harms no one: a regular file, named in a folder of this user's that
// nobody else may write, reached through no link.
bool maySetAside(const OpenFile &file, const FilePlace &place)
{
    const struct stat &folder = place.folderStatus();
    struct stat status = {};
    return file.state == FileState::Unreadable && (file.error == EACCES || file.error == EPERM)
        && !place.throughLinks() && folder.st_uid == fileUser()
        && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0
        && ::fstatat(place.folderFd(), place.name().constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(status.st_mode);
}

// Moves the file aside under a name no file has, so that nothing is lost and a new table can
// start.
bool setAside(const FilePlace &place)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = place.name() + ".unreadable";
        if (attempt > 0)
            name += '-' + QByteArray::number(attempt);
        if (::renameat2(place.folderFd(), place.name().constData(), place.folderFd(),
                        name.constData(), RENAME_NOREPLACE)
            == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Under the lock: reads the file as it stands (or the seed while it is missing), lets change
// enter its results into that table, and replaces the file with the table. known stands for a
// missing file and seed.
template<typename Change>
Recorded update(const QString &path, const QString &seedPath, const ScoreTable &known,
                const SaveOptions &options, Change change)
{
    Recorded recorded;
    const QString folder = QFileInfo(path).absolutePath();
    const FolderOwnerIdentity owner(folder);
    if (!owner.isTaken())
        return recorded;
    // A file of the player's own is made on the first save, folders and all.
    if (!seedPath.isEmpty() && !makeFolders(folder))
        return recorded;
    const FilePlace place(path);
    if (place.status() != FilePlace::Status::Found)
        return recorded;
    // Where no save could replace what is there, nothing is made beside it, not even the lock.
    if (const OpenFile found = openFile(place);
        found.state == FileState::Unreadable && !maySetAside(found, place))
        return recorded;
    FileLock lock(place.folderFd(), place.name(), FileLock::Mode::Wait);
    if (!lock.excludes())
        return recorded;
    if (lock.status() == FileLock::Status::Held)
        removeLeftovers(place.folderFd(), place.name());

    OpenFile file = readFile(place);
    if (maySetAside(file, place) && setAside(place))
        file = {};
    OpenFile seed;
    if (file.state == FileState::Missing && !seedPath.isEmpty())
        seed = readFile(seedPath);
    const OpenFile &base = seed.state == FileState::Read ? seed : file;
    const ProfileText text = profileTextOf(base.bytes);
    FileTable table = base.state == FileState::Read ? fileTableOf(text) : FileTable {known, {}};
    if (base.state == FileState::Read)
        recorded.fileTable = table.table;
    change(table, text.encoding);
    if (file.state == FileState::Unreadable)
        return recorded;

    const QByteArray bytes = fileBytesWithTable(text, table);
    // Never a file that the reader would refuse: the old one stays.
    if (bytes.size() > maxScoreFileSize)
        return recorded;
    const Replaced replaced
        = replaceFile(place.folderFd(), place.name(), bytes,
                      file.state == FileState::Read ? file.fd.get() : -1, options.gate);
    if (replaced == Replaced::No)
        return recorded;
    recorded.status
        = replaced == Replaced::Yes ? Recorded::Status::Saved : Recorded::Status::Unsynced;
    recorded.fileTable = scoreFileTable(bytes);
    return recorded;
}

} // namespace

std::optional<ScoreTable> readScoreFile(const QString &path, const QString &seedPath)
{
    const FolderOwnerIdentity owner(QFileInfo(path).absolutePath());
    if (!owner.isTaken())
        return {};
    OpenFile file = readFile(path);
    if (file.state == FileState::Missing && !seedPath.isEmpty())
        file = readFile(seedPath);
    if (file.state != FileState::Read)
        return std::nullopt;
    return scoreFileTable(file.bytes);
}

ScoreTable loadScoreFile(const QString &path, const QString &seedPath)
{
    return readScoreFile(path, seedPath).value_or(ScoreTable {});
}

void removeScoreFileLeftovers(const QString &path)
{
    const FolderOwnerIdentity owner(QFileInfo(path).absolutePath());
    if (!owner.isTaken())
        return;
    const FilePlace place(path);
    // Looked for first, so that a start-up without leftovers opens no lock file.
    if (place.status() != FilePlace::Status::Found || !hasLeftovers(place.folderFd(), place.name()))
        return;
    const FileLock lock(place.folderFd(), place.name(), FileLock::Mode::IfFree);
    if (lock.status() == FileLock::Status::Held)
        removeLeftovers(place.folderFd(), place.name());
}

Recorded recordScores(const QString &path, const QString &seedPath, const ScoreTable &known,
                      const std::vector<Result> &results, const SaveOptions &options)
{
    return update(path, seedPath, known, options, [&](FileTable &table, FileEncoding encoding) {
        for (const Result &result : results)
            enterResult(table, result.score, fittedName(result.name), encoding);
    });
}

bool saveScoreFile(const QString &path, const std::array<qint16, 5> &scores,
                   const std::array<QString, 5> &names)
{
    const auto replaceAll = [&](FileTable &table, FileEncoding) {
        table = {{scores, names}, {}};
    };
    return update(path, {}, {}, {}, replaceAll).status == Recorded::Status::Saved;
}

ScoreTable scoreFileTable(const QByteArray &bytes)
{
    return fileTableOf(profileTextOf(bytes)).table;
}

QByteArray scoreFileWithTable(const QByteArray &bytes, const ScoreTable &table)
{
    return fileBytesWithTable(profileTextOf(bytes), {table, {}});
}
