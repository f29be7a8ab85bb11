/*
 * Keeps a journal of results for one score file in a state folder. The constructor takes the
 * folder owner's identity, locks the folder with flock, clears replaceFile leftovers and reads the
 * journal. parse accepts the journal only with the magic line, a SHA-256 line matching the JSON
 * after it, and the same table path. A journal failing any check is renamed aside, and if that
 * fails the folder descriptor is dropped, which closes the object. write serialises results() in
 * the same layout and replaces the file durably, or removes it when empty, again as the folder
 * owner.
 */
#include "scores/keptresults.h"

#include "scores/folders.h"
#include "scores/identity.h"
#include "scores/readbytes.h"
#include "scores/replacefile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first line, then a line with the SHA-256 of the rest, then the rest: JSON.
constexpr char magic[] = "nupipokari kept results 1\n";
// A larger file reads as nothing, so parse rejects it and the journal is set aside.
constexpr qint64 maxJournalSize = 256 * 1024;

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// True only for exactly size lowercase hex digits: ids have 32 (16 random bytes) and state digests
// 64 (SHA-256).
bool isHex(const QByteArray &text, qsizetype size)
{
    return text.size() == size && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The folder's own entry, so that a folder just made is on the disk with what it holds.
void syncParent(const QString &folder)
{
    // The parent is opened only to fsync it; a parent that cannot be opened is silently skipped.
    const FileDescriptor parent(::open(QFile::encodeName(QFileInfo(folder).absolutePath()),
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.isOpen())
        syncFolder(parent.get());
}

std::optional<std::vector<KeptResult>> parse(const QByteArray &bytes, const QString &table)
{
    // The digest line runs from just after the magic to the first newline: with the 26-byte magic,
    // 64 digits sit at 26 to 89, the newline at 90, and the JSON starts at 91.
    const qsizetype start = qsizetype(sizeof magic - 1);
    const qsizetype end = bytes.indexOf('\n', start);
    if (!bytes.startsWith(magic) || end < 0
        || bytes.sliced(start, end - start) != sha256Hex(bytes.sliced(end + 1)))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes.sliced(end + 1), &error);
    // The stored table path must equal this score file's, so a journal holding another score
    // file's path is rejected.
    if (error.error != QJsonParseError::NoError || !document.isObject()
        || document.object().value("table").toString() != table)
        return std::nullopt;
    std::vector<KeptResult> results;
    QSet<QByteArray> ids;
    for (const QJsonValue &value : document.object().value("kept").toArray()) {
        const QJsonObject entry = value.toObject();
        KeptResult kept;
        kept.result.id = entry.value("id").toString().toLatin1();
        const QJsonValue score = entry.value("score");
        kept.result.score = qint16(score.toInt());
        kept.result.name = entry.value("name").toString();
        kept.before = entry.value("before").toString().toLatin1();
        kept.after = entry.value("after").toString().toLatin1();
        const bool marked = isHex(kept.before, 64) && isHex(kept.after, 64);
        // Every entry must be whole: a 32-digit id seen only once, an integer score that survives
        // the cut to qint16 (40000 or 1.5 fails), a string name, and both digests or neither. One
        // bad entry rejects the whole file.
        if (!isHex(kept.result.id, 32) || ids.contains(kept.result.id) || !score.isDouble()
            || score.toDouble() != kept.result.score || !entry.value("name").isString()
            || (!marked && !(kept.before.isEmpty() && kept.after.isEmpty())))
            return std::nullopt;
        ids.insert(kept.result.id);
        results.push_back(kept);
    }
    if (results.empty())
        return std::nullopt; // the game never leaves an empty journal
    return results;
}

} // namespace

KeptJournal::KeptJournal(const QString &folder, const QString &tablePath, bool make)
    : m_path(folder)
    , m_table(tablePath)
    , m_name(keptFileName(tablePath))
{
    // The identity is dropped when the constructor returns, while the descriptor and its lock
    // stay; write takes the identity again.
    const FolderOwnerIdentity owner(folder);
    if (!owner.isTaken() || folder.isEmpty() || (make && !makeFolders(folder)))
        return;
    if (make)
        syncParent(folder);
    m_folder.reset(::open(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The folder itself is the lock, so that no lock file stays when nothing is kept.
    if (!m_folder.isOpen() || ::flock(m_folder.get(), LOCK_EX) != 0) {
        m_folder.reset();
        return;
    }
    // Leftovers are removed only once the lock is held.
    removeLeftovers(m_folder.get(), m_name);
    read();
}

void KeptJournal::read()
{
    // O_NOFOLLOW makes a link in the journal's place fail to open, and O_NONBLOCK keeps a FIFO
    // from blocking. Either case then fails the checks below and is set aside.
    const FileDescriptor fd(::openat(m_folder.get(), m_name.constData(),
                                     O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    // Only a missing file means an empty journal; any other open failure is handled like a damaged
    // file.
    if (!fd.isOpen() && errno == ENOENT)
        return;
    struct stat status = {};
    std::optional<QByteArray> bytes;
    if (fd.isOpen() && ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode))
        bytes = readAtMost(fd.get(), maxJournalSize, status.st_size);
    if (const auto results = parse(bytes.value_or(QByteArray()), m_table)) {
        m_results = *results;
        return;
    }
    // When nothing could be set aside, the object closes, so write never replaces a file it could
    // not read.
    if (!setAside())
        m_folder.reset();
}

bool KeptJournal::setAside()
{
    // Tries name.broken, then name.broken-1 up to -99. RENAME_NOREPLACE keeps each earlier broken
    // file, and any error other than an existing name stops at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = m_name + ".broken";
        if (attempt > 0)
            name += '-' + QByteArray::number(attempt);
        if (::renameat2(m_folder.get(), m_name.constData(), m_folder.get(), name.constData(),
                        RENAME_NOREPLACE)
            == 0) {
            m_setAside = true;
            return syncFolder(m_folder.get());
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool KeptJournal::write()
{
    const FolderOwnerIdentity owner(m_path);
    if (!isOpen() || !owner.isTaken())
        return false;
    if (m_results.empty()) {
        // A journal exists only while it keeps a result; a file already missing counts as removed.
        return (::unlinkat(m_folder.get(), m_name.constData(), 0) == 0 || errno == ENOENT)
            && syncFolder(m_folder.get());
    }
    QJsonArray kept;
    for (const KeptResult &entry : m_results) {
        QJsonObject object {{"id", QString::fromLatin1(entry.result.id)},
                            {"score", entry.result.score},
                            {"name", entry.result.name}};
        // Both digests are written or neither, which is what parse requires.
        if (!entry.before.isEmpty()) {
            object.insert("before", QString::fromLatin1(entry.before));
            object.insert("after", QString::fromLatin1(entry.after));
        }
        kept.append(object);
    }
    const QByteArray json = QJsonDocument(QJsonObject {{"table", m_table}, {"kept", kept}})
                                .toJson(QJsonDocument::Compact);
    const QByteArray bytes = magic + sha256Hex(json) + '\n' + json;
    // With -1 as the old descriptor, no owner or attributes are copied. Unsynced counts as
    // failure.
    return replaceFile(m_folder.get(), m_name, bytes, -1) == Replaced::Yes;
}

QByteArray keptFileName(const QString &tablePath)
{
    // The name is "kept-" and 16 hex digits of the path's SHA-256, 21 bytes in all.
    return "kept-" + sha256Hex(QFile::encodeName(tablePath)).left(16);
}

QByteArray fileStateDigest(const std::optional<QByteArray> &bytes)
{
    // The distinct prefixes keep an absent file apart from a file of any bytes, an empty one
    // included.
    return bytes ? sha256Hex("file\n" + *bytes) : sha256Hex("missing\n");
}

QByteArray newResultId()
{
    // 128 bits from the system generator become 32 lowercase hex digits, the form parse requires.
    quint64 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}
