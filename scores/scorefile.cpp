#include "scores/scorefile.h"

#include "scores/codepage.h"
#include "scores/filelock.h"
#include "scores/profile.h"
#include "scores/replacefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int rowCount = 5;
constexpr int nameBufferSize = 256;

QByteArray rowKey(int row)
{
    return QByteArray::number(row);
}

enum class Encoding { Ansi, Utf8, Utf16Le, Utf16Be };

struct Bom
{
    Encoding encoding;
    QByteArrayView bytes;
};

const Bom boms[] = {{Encoding::Utf8, "\xEF\xBB\xBF"},
                    {Encoding::Utf16Le, "\xFF\xFE"},
                    {Encoding::Utf16Be, "\xFE\xFF"}};

// A file's text for the profile layer, which works on bytes: code page 932 as it stands, or
// UTF-8 for a Unicode file.
struct ProfileText
{
    Encoding encoding = Encoding::Ansi;
    QByteArray bytes;
};

// UTF-8 to text, keeping a U+FEFF at the start (a second byte order mark is a character of
// the file's first line), which QString::fromUtf8() drops.
QString fromUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QStringConverter::Encoding utf16(Encoding encoding)
{
    return encoding == Encoding::Utf16Le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
}

ProfileText decoded(const QByteArray &file)
{
    for (const Bom &bom : boms) {
        if (!file.startsWith(bom.bytes))
            continue;
        const QByteArrayView rest = QByteArrayView(file).sliced(bom.bytes.size());
        if (bom.encoding == Encoding::Utf8)
            return {bom.encoding, rest.toByteArray()};
        QStringDecoder decoder(utf16(bom.encoding), QStringConverter::Flag::ConvertInitialBom);
        return {bom.encoding, QString(decoder.decode(rest)).toUtf8()};
    }
    return {Encoding::Ansi, file};
}

QByteArray encoded(const ProfileText &text)
{
    for (const Bom &bom : boms) {
        if (bom.encoding != text.encoding)
            continue;
        if (bom.encoding == Encoding::Utf8)
            return bom.bytes.toByteArray() + text.bytes;
        QStringEncoder encoder(utf16(bom.encoding), QStringConverter::Flag::ConvertInitialBom);
        return bom.bytes.toByteArray() + QByteArray(encoder.encode(fromUtf8(text.bytes)));
    }
    return text.bytes;
}

// A value as the ANSI profile functions hand it over: in code page 932.
QByteArray ansiValue(const QByteArray &value, Encoding encoding)
{
    return encoding == Encoding::Ansi ? value : toCp932(fromUtf8(value));
}

QByteArray valueToWrite(const QByteArray &ansi, Encoding encoding)
{
    return encoding == Encoding::Ansi ? ansi : fromCp932(ansi).toUtf8();
}

enum class FileState { Missing, Read, Unreadable };

struct FileBytes
{
    FileState state = FileState::Missing;
    QByteArray bytes;
    struct stat status = {};
};

// Reads a regular file of a plausible size. Opened without blocking and checked once open, so
// that a FIFO or a device is never read and a file swapped in meanwhile is judged as read.
FileBytes readFile(const QString &path)
{
    FileBytes file;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        file.state = errno == ENOENT ? FileState::Missing : FileState::Unreadable;
        return file;
    }
    file.state = FileState::Unreadable;
    if (::fstat(fd, &file.status) == 0 && S_ISREG(file.status.st_mode)
        && file.status.st_size <= maxScoreFileSize) {
        // Room for one byte more shows a file that grew since; past the limit it is no table.
        file.bytes.resize(file.status.st_size + 1);
        qint64 size = 0;
        ssize_t got = 0;
        while ((got = ::read(fd, file.bytes.data() + size, size_t(file.bytes.size() - size)))
               != 0) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            size += got;
            if (size == file.bytes.size() && size <= maxScoreFileSize)
                file.bytes.resize(maxScoreFileSize + 1);
            else if (size == file.bytes.size())
                break;
        }
        if (got >= 0 && size <= maxScoreFileSize) {
            file.bytes.resize(size);
            file.bytes.squeeze();
            file.state = FileState::Read;
        }
    }
    ::close(fd);
    if (file.state != FileState::Read)
        file.bytes = {};
    return file;
}

std::array<StoredRow, 5> rowsIn(const ProfileText &text)
{
    std::vector<ProfileKey> keys;
    for (int row = 0; row < rowCount; ++row)
        keys.push_back({"scoa", rowKey(row)});
    for (int row = 0; row < rowCount; ++row)
        keys.push_back({"name", rowKey(row)});
    const auto values = profileValues(text.bytes, keys);
    std::array<StoredRow, rowCount> rows {};
    for (int row = 0; row < rowCount; ++row) {
        rows[row].score = profileInt(values[row], 0);
        const std::optional<QByteArray> &name = values[rowCount + row];
        const std::optional<QByteArray> ansi
            = name ? std::optional(ansiValue(*name, text.encoding)) : std::nullopt;
        rows[row].name = fromCp932(profileString(ansi, {}, nameBufferSize));
    }
    return rows;
}

QByteArray withTable(const ProfileText &text, const ScoreTable &table)
{
    std::vector<ProfileEntry> entries;
    for (int row = 0; row < rowCount; ++row) {
        entries.push_back({{"scoa", rowKey(row)}, QByteArray::number(table.scores[row])});
        entries.push_back(
            {{"name", rowKey(row)}, valueToWrite(nameForFile(table.names[row]), text.encoding)});
    }
    return encoded({text.encoding, profileWithEntries(text.bytes, entries)});
}

// The file a path names at the end of its chain of symbolic links, existing or not; nullopt for
// links in a loop.
std::optional<QFileInfo> linkTarget(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    if (info.isSymLink())
        return std::nullopt;
    return info;
}

class Folder
{
public:
    explicit Folder(const QFileInfo &file)
        : m_fd(::open(QFile::encodeName(file.absolutePath()).constData(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    { }
    ~Folder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// Under the lock: reads the file as it stands (or the seed when it is missing), lets change
// enter its result into that table, and replaces the file with the table. known stands for a
// missing file and seed, and for an unreadable file, which is then left alone.
template<typename Change>
Recorded update(const QString &path, const QString &seedPath, const ScoreTable &known,
                Change change)
{
    Recorded recorded;
    recorded.table = known;
    // A file of the player's own is made on the first save, folder and all.
    if (!seedPath.isEmpty())
        QDir().mkpath(QFileInfo(path).absolutePath());
    const std::optional<QFileInfo> target = linkTarget(path);
    const Folder folder(target ? *target : QFileInfo(path));
    std::optional<FileLock> lock;
    if (target && folder.fd() >= 0)
        lock.emplace(folder.fd(), target->fileName(), FileLock::Mode::Wait);
    if (!lock || lock->busy()) {
        recorded.placement = change(recorded.table);
        return recorded;
    }
    if (lock->held())
        removeLeftovers(folder.fd(), target->fileName());

    const FileBytes file = readFile(target->absoluteFilePath());
    FileBytes seed;
    if (file.state == FileState::Missing && !seedPath.isEmpty())
        seed = readFile(seedPath);
    const FileBytes &base = seed.state == FileState::Read ? seed : file;
    const ProfileText text = decoded(base.bytes);
    if (base.state == FileState::Read)
        recorded.table = scoreTableOf(rowsIn(text));
    recorded.placement = change(recorded.table);
    if (file.state == FileState::Unreadable)
        return recorded;

    recorded.saved = replaceFile(folder.fd(), target->fileName(), withTable(text, recorded.table),
                                 file.state == FileState::Read ? &file.status : nullptr);
    return recorded;
}

bool isDroppedControl(char16_t c)
{
    return c < 0x20 || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

std::array<StoredRow, 5> loadScoreFile(const QString &path, const QString &seedPath)
{
    FileBytes file = readFile(path);
    if (file.state == FileState::Missing && !seedPath.isEmpty())
        file = readFile(seedPath);
    if (file.state != FileState::Read)
        return {};
    return scoreFileRows(file.bytes);
}

ScoreTable scoreTableOf(const std::array<StoredRow, 5> &rows)
{
    ScoreTable table;
    for (int row = 0; row < rowCount; ++row) {
        table.scores[row] = qint16(qBound<qint32>(-32768, rows[row].score, 32767));
        table.names[row] = rows[row].name;
    }
    return table;
}

std::array<StoredRow, 5> scoreFileRows(const QByteArray &bytes)
{
    return rowsIn(decoded(bytes));
}

QByteArray scoreFileWithTable(const QByteArray &bytes, const ScoreTable &table)
{
    return withTable(decoded(bytes), table);
}

void removeScoreFileLeftovers(const QString &path)
{
    const std::optional<QFileInfo> target = linkTarget(path);
    if (!target)
        return;
    const Folder folder(*target);
    // Looked for first, so that a start-up without leftovers opens no lock file.
    if (folder.fd() < 0 || !hasLeftovers(folder.fd(), target->fileName()))
        return;
    const FileLock lock(folder.fd(), target->fileName(), FileLock::Mode::IfFree);
    if (lock.held())
        removeLeftovers(folder.fd(), target->fileName());
}

Recorded recordScore(const QString &path, const QString &seedPath, const ScoreTable &known,
                     qint16 score, const QString &name)
{
    return update(path, seedPath, known, [&](ScoreTable &table) {
        return enterScore(table.scores, table.names, score,
                          name.normalized(QString::NormalizationForm_C));
    });
}

bool saveScoreFile(const QString &path, const std::array<qint16, 5> &scores,
                   const std::array<QString, 5> &names)
{
    return update(path, {}, {},
                  [&](ScoreTable &table) {
                      table = {scores, names};
                      return Placement::Entered;
                  })
        .saved;
}

QByteArray nameForFile(const QString &name)
{
    const QString composed = name.normalized(QString::NormalizationForm_C);
    QString text;
    text.reserve(composed.size());
    for (qsizetype i = 0; i < composed.size(); ++i) {
        const char16_t c = composed[i].unicode();
        if (c == u'\r' || c == u'\n') {
            text += u' ';
            if (c == u'\r' && i + 1 < composed.size() && composed[i + 1] == u'\n')
                ++i;
        } else if (!isDroppedControl(c)) {
            text += composed[i];
        }
    }
    return quotedValue(toCp932(text));
}
