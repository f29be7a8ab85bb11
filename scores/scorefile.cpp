#include "scores/scorefile.h"

#include "scores/filelock.h"
#include "scores/fileplace.h"
#include "scores/folders.h"
#include "scores/identity.h"
#include "scores/keptresults.h"
#include "scores/readbytes.h"
#include "scores/replacefile.h"
#include "scores/scorefileaccess.h"
#include "scores/scorefileformat.h"

#include <QFileInfo>

#include <algorithm>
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
    std::optional<QByteArray> bytes = readAtMost(file.fd.get(), maxScoreFileSize, status.st_size);
    if (!bytes)
        return file;
    file.bytes = std::move(*bytes);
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

// Results kept in the player's journal are entered exactly once, whichever copy of the game
// enters them and whenever a process dies. Under the score file's lock, and then the journal's,
// a save judges each kept result against the file as it stands:
// - A kept result is marked, in the journal and on the disk, before a save enters it: with the
//   file's state (a digest of its bytes) before that save and the state it will write. Only then
//   is the file replaced; the entered results leave the journal after the replace is on the
//   disk. A kill between the replace and the journal's change leaves a mark whose "after" is the
//   file as it stands: the result is in, and leaves the journal without being entered again. A
//   mark whose "before" is the file as it stands is a save that never replaced it: entered now.
// - Every save of this player's copies judges the journal before it changes the file, under
//   the same locks, so none of them can change the file past a mark unjudged. Another player
//   sharing the file keeps a journal of their own and can: a file that matches neither state is
//   judged by its rows, the result being in where a row of its score holds its name. A result
//   pushed out of the table meanwhile is then entered again at no place, since every row beats
//   it; only a row that is the same score and name by someone else hides a result that never
//   went in.
// - A copy never enters a result of its own that it has kept, except as the journal holds it:
//   one gone from the journal was entered by another copy.
class Entering
{
public:
    Entering(const QString &path, const std::vector<Result> &results, const SaveOptions &options)
        : m_path(path)
        , m_options(options)
    {
        for (const Result &result : results) {
            const bool kept = std::find(options.kept.begin(), options.kept.end(), result.id)
                != options.kept.end();
            (kept ? m_ownKept : m_fresh).push_back(result);
        }
    }

    // Under the file's lock, with the file at path as it stands.
    void judge(const std::optional<QByteArray> &bytes, const ScoreTable &table)
    {
        if (m_options.keptFolder.isEmpty())
            return;
        m_journal.emplace(m_options.keptFolder, m_path, false);
        if (!m_journal->isOpen())
            return;
        const QByteArray state = fileStateDigest(bytes);
        for (const KeptResult &kept : m_journal->results()) {
            const bool in = !kept.after.isEmpty()
                && (state == kept.after || (state != kept.before && holds(table, kept.result)));
            (in ? m_settled : m_toEnter).push_back(kept.result.id);
        }
        // Own results gone from a journal that was whole were entered by another copy; from one
        // set aside, perhaps not, and they are entered as given.
        for (const Result &result : m_ownKept) {
            if (!inJournal(result.id)) {
                if (m_journal->wasSetAside())
                    m_fresh.push_back(result);
                else
                    m_gone.push_back(result.id);
            }
        }
    }

    void enter(FileTable &table, FileEncoding encoding) const
    {
        if (!m_dropped && m_journal) {
            for (const KeptResult &kept : m_journal->results()) {
                if (contains(m_toEnter, kept.result.id))
                    enterResult(table, kept.result.score, kept.result.name, encoding);
            }
        }
        for (const Result &result : m_fresh)
            enterResult(table, result.score, fittedName(result.name), encoding);
    }

    bool hasWork() const { return !m_fresh.empty() || (!m_dropped && !m_toEnter.empty()); }

    // Marks the kept results about to be entered, and lets go of those judged in. False when the
    // journal could not be written: the save must then go on without the kept results.
    bool mark(const QByteArray &before, const QByteArray &after)
    {
        if (!m_journal || (m_toEnter.empty() && m_settled.empty()))
            return true;
        std::vector<KeptResult> &results = m_journal->results();
        const std::vector<KeptResult> old = results;
        results.erase(std::remove_if(results.begin(), results.end(),
                                     [&](const KeptResult &kept) {
                                         return contains(m_settled, kept.result.id);
                                     }),
                      results.end());
        for (KeptResult &kept : results) {
            kept.before = before;
            kept.after = after;
        }
        if (m_journal->write())
            return true;
        results = old;
        return false;
    }

    void drop() { m_dropped = true; }

    // Whether results of this copy's are kept where this save cannot reach them.
    bool isStuck() const { return !m_ownKept.empty() && (!m_journal || !m_journal->isOpen()); }

    // Tells what the replace did (No where nothing was to be written) and clears the journal
    // of what is in the file now.
    void finish(Replaced replaced, Recorded &recorded)
    {
        std::vector<QByteArray> &entered = recorded.entered;
        if (replaced != Replaced::No) {
            for (const Result &result : m_fresh)
                entered.push_back(result.id);
        }
        entered.insert(entered.end(), m_gone.begin(), m_gone.end());
        if (!m_journal || !m_journal->isOpen())
            return;
        const bool markedEntered = !m_dropped && replaced != Replaced::No;
        for (const Result &result : m_ownKept) {
            if (contains(m_settled, result.id) || (markedEntered && contains(m_toEnter, result.id)))
                entered.push_back(result.id);
        }
        // Past an unsynced replace the marks stay, which tell later saves what the file holds.
        if (replaced == Replaced::Yes && !m_dropped && !m_toEnter.empty()) {
            m_journal->results().clear();
            m_journal->write();
        }
    }

private:
    static bool contains(const std::vector<QByteArray> &ids, const QByteArray &id)
    {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }

    static bool holds(const ScoreTable &table, const Result &result)
    {
        for (std::size_t row = 0; row < table.scores.size(); ++row) {
            if (table.scores[row] == result.score && table.names[row].contains(result.name))
                return true;
        }
        return false;
    }

    bool inJournal(const QByteArray &id) const
    {
        return contains(m_settled, id) || contains(m_toEnter, id);
    }

    QString m_path;
    const SaveOptions &m_options;
    std::vector<Result> m_fresh; // never kept: entered as given
    std::vector<Result> m_ownKept;
    std::optional<KeptJournal> m_journal;
    std::vector<QByteArray> m_settled; // kept, and in the file already
    std::vector<QByteArray> m_toEnter; // kept, and not in the file yet
    std::vector<QByteArray> m_gone; // own kept results that another copy entered
    bool m_dropped = false;
};

// Under the lock: reads the file as it stands (or the seed while it is missing), lets change
// enter its results into that table, and replaces the file with the table. known stands for a
// missing file and seed.
template<typename Change>
Recorded update(const QString &path, const QString &seedPath, const ScoreTable &known,
                const SaveOptions &options, Change change, Entering *entering = nullptr)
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
    const FileTable found
        = base.state == FileState::Read ? fileTableOf(text) : FileTable {known, {}};
    if (base.state == FileState::Read)
        recorded.fileTable = found.table;
    if (file.state == FileState::Unreadable)
        return recorded;
    const std::optional<QByteArray> before
        = file.state == FileState::Read ? std::optional(file.bytes) : std::nullopt;
    if (entering) {
        entering->judge(before, found.table);
        if (!entering->hasWork()) {
            entering->mark({}, {});
            entering->finish(Replaced::No, recorded);
            if (!entering->isStuck())
                recorded.status = Recorded::Status::Saved;
            return recorded;
        }
    }
    FileTable table = found;
    change(table, text.encoding);
    QByteArray bytes = fileBytesWithTable(text, table);
    if (entering && !entering->mark(fileStateDigest(before), fileStateDigest(bytes))) {
        entering->drop();
        table = found;
        change(table, text.encoding);
        bytes = fileBytesWithTable(text, table);
    }

    // Never a file that the reader would refuse: the old one stays.
    Replaced replaced = Replaced::No;
    if (bytes.size() <= maxScoreFileSize)
        replaced = replaceFile(place.folderFd(), place.name(), bytes,
                               file.state == FileState::Read ? file.fd.get() : -1, options.gate);
    if (entering)
        entering->finish(replaced, recorded);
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
    Entering entering(path, results, options);
    return update(
        path, seedPath, known, options,
        [&](FileTable &table, FileEncoding encoding) { entering.enter(table, encoding); },
        &entering);
}

std::vector<QByteArray> keepResults(const QString &folder, const QString &path,
                                    const std::vector<Result> &results,
                                    std::vector<QByteArray> &kept)
{
    KeptJournal journal(folder, path, true);
    if (!journal.isOpen())
        return {};
    std::vector<KeptResult> &held = journal.results();
    const auto holds = [&](const QByteArray &id) {
        return std::any_of(held.begin(), held.end(),
                           [&](const KeptResult &entry) { return entry.result.id == id; });
    };
    std::vector<QByteArray> gone;
    std::vector<QByteArray> added;
    for (const Result &result : results) {
        const bool wasKept = std::find(kept.begin(), kept.end(), result.id) != kept.end();
        if (wasKept && !holds(result.id) && !journal.wasSetAside()) {
            gone.push_back(result.id);
        } else if (!holds(result.id)) {
            held.push_back({Result(result.score, fittedName(result.name), result.id), {}, {}});
            added.push_back(result.id);
        }
    }
    if (added.empty() || journal.write()) {
        for (const QByteArray &id : added) {
            if (std::find(kept.begin(), kept.end(), id) == kept.end())
                kept.push_back(id);
        }
    }
    return gone;
}

bool hasKeptResults(const QString &folder, const QString &path)
{
    const FolderOwnerIdentity owner(folder);
    if (!owner.isTaken() || folder.isEmpty())
        return false;
    const FileDescriptor fd(::open(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const QByteArray name = keptFileName(path);
    struct stat status = {};
    // A journal's write that was killed counts, so that its temporary file goes.
    return fd.isOpen()
        && (::fstatat(fd.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            || hasLeftovers(fd.get(), name));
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
