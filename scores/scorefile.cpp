#include "scores/scorefile.h"

#include "scores/codepage.h"
#include "scores/profile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int rowCount = 5;
constexpr int nameBufferSize = 256;

QByteArray rowKey(int row)
{
    return QByteArray::number(row);
}

// Reads the file only when it is a regular one: opening a FIFO or a device could block forever.
std::optional<QByteArray> regularFileBytes(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// The file a path names at the end of its chain of symbolic links, existing or not; nullopt for
// links in a loop.
std::optional<QString> linkTarget(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    if (info.isSymLink())
        return std::nullopt;
    return info.absoluteFilePath();
}

bool isDroppedControl(char16_t c)
{
    return c < 0x20 || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

std::array<StoredRow, 5> loadScoreFile(const QString &path)
{
    std::array<StoredRow, rowCount> rows {};
    const std::optional<QByteArray> data = regularFileBytes(path);
    if (!data)
        return rows;

    std::vector<ProfileKey> keys;
    for (int row = 0; row < rowCount; ++row)
        keys.push_back({"scoa", rowKey(row)});
    for (int row = 0; row < rowCount; ++row)
        keys.push_back({"name", rowKey(row)});
    const auto values = profileValues(*data, keys);
    for (int row = 0; row < rowCount; ++row) {
        rows[row].score = profileInt(values[row], 0);
        rows[row].name = fromCp932(profileString(values[rowCount + row], {}, nameBufferSize));
    }
    return rows;
}

bool saveScoreFile(const QString &path, const std::array<qint16, 5> &scores,
                   const std::array<QString, 5> &names)
{
    QByteArray old;
    if (QFileInfo::exists(path)) {
        const std::optional<QByteArray> bytes = regularFileBytes(path);
        if (!bytes)
            return false;
        old = *bytes;
    }
    std::vector<ProfileEntry> entries;
    for (int row = 0; row < rowCount; ++row) {
        entries.push_back({{"scoa", rowKey(row)}, QByteArray::number(scores[row])});
        entries.push_back({{"name", rowKey(row)}, nameForFile(names[row])});
    }
    const QByteArray data = profileWithEntries(old, entries);

    // QSaveFile follows links as well; resolving them here names the directory to sync.
    const std::optional<QString> target = linkTarget(path);
    if (!target)
        return false;
    const int directory = ::open(QFile::encodeName(QFileInfo(*target).absolutePath()).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return false;
    const auto closeDirectory = qScopeGuard([directory] { ::close(directory); });

    QSaveFile file(*target);
    file.setDirectWriteFallback(false);
    // Unbuffered: Qt 6.4's commit() misses an error in flushing the buffer and renames the cut
    // file over the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(data) != data.size()
        || !file.commit())
        return false;
    // QSaveFile syncs the file but not the directory entry its rename replaced; without this a
    // crash soon after saving could bring the old file back.
    return ::fsync(directory) == 0;
}

QByteArray nameForFile(const QString &name)
{
    QString text;
    text.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c == u'\r' || c == u'\n') {
            text += u' ';
            if (c == u'\r' && i + 1 < name.size() && name[i + 1] == u'\n')
                ++i;
        } else if (!isDroppedControl(c)) {
            text += name[i];
        }
    }
    return quotedValue(toCp932(text));
}
