/*
 * Converts between a score file's profile text and a five-row FileTable, keeping each name's
 * stored bytes so that rows a save does not touch are written back as they were. fileTableOf reads
 * the scoa and name keys 0 to 4, clamping scores to qint16 and decoding names as the reader would
 * see them. fileBytesWithTable writes the ten keys back, encoding only rows without stored bytes.
 * enterResult places one result through entryFor, and fittedName gives a name as it will read
 * back.
 */
#include "scores/scorefileformat.h"

#include "scores/codepage.h"
#include "scores/profile.h"

#include <algorithm>

namespace {

constexpr int rowCount = 5;
// The reader's buffer: a name reads back as its first 255 bytes.
constexpr int nameBufferSize = 256;

// Order matters: scoa 0 to 4, then name 0 to 4, so fileTableOf finds a row's name at index
// rowCount + row.
std::vector<ProfileKey> tableKeys()
{
    std::vector<ProfileKey> keys;
    for (const char *section : {"scoa", "name"}) {
        for (int row = 0; row < rowCount; ++row)
            keys.push_back({section, QByteArray::number(row)});
    }
    return keys;
}

// ANSI bytes as they read back.
QByteArray readBack(const QByteArray &ansi)
{
    return profileString(ansi, {}, nameBufferSize);
}

QString nameOfStored(const QByteArray &stored, FileEncoding encoding)
{
    // Unquoted, turned from the file's encoding into ANSI, cut as the reader cuts, then decoded
    // from CP932.
    return fromCp932(readBack(ansiValue(unquotedValue(stored), encoding)));
}

bool isDroppedControl(char16_t c)
{
    return c < 0x20 || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The name's ANSI bytes as the file keeps them, unquoted.
QByteArray ansiName(const QString &name)
{
    const QString composed = name.normalized(QString::NormalizationForm_C);
    QString text;
    text.reserve(std::min<qsizetype>(composed.size(), 2 * nameBufferSize));
    // Every character left takes a byte or more: the rest could never be read back.
    for (qsizetype i = 0; i < composed.size() && text.size() < 2 * nameBufferSize; ++i) {
        const char16_t c = composed[i].unicode();
        if (c == u'\r' || c == u'\n') {
            text += u' ';
            // A CR LF pair makes one space: "a\r\nb" becomes "a b".
            if (c == u'\r' && i + 1 < composed.size() && composed[i + 1] == u'\n')
                ++i;
        } else if (!isDroppedControl(c)) {
            text += composed[i];
        }
    }
    // Cut after conversion, so the name keeps no bytes that would not read back.
    return readBack(toCp932(text));
}

} // namespace

FileTable fileTableOf(const ProfileText &text)
{
    const auto values = profileStoredValues(text.bytes, tableKeys());
    FileTable file;
    for (int row = 0; row < rowCount; ++row) {
        const std::optional<QByteArray> &score = values[row];
        const qint32 number
            = profileInt(score ? std::optional(unquotedValue(*score)) : std::nullopt, 0);
        // A missing score reads as 0; 40000 clamps to 32767.
        file.table.scores[row] = qint16(qBound<qint32>(-32768, number, 32767));
        file.stored[row] = values[rowCount + row];
        if (file.stored[row])
            file.table.names[row] = nameOfStored(*file.stored[row], text.encoding);
    }
    return file;
}

QByteArray fileBytesWithTable(const ProfileText &text, const FileTable &file)
{
    std::vector<ProfileEntry> entries;
    for (int row = 0; row < rowCount; ++row) {
        const QByteArray key = QByteArray::number(row);
        entries.push_back({{"scoa", key}, QByteArray::number(file.table.scores[row])});
        // Rows with stored bytes go back unchanged; only a newly entered row is encoded from its
        // name.
        const QByteArray name = file.stored[row].value_or(
            valueInEncoding(quotedValue(ansiName(file.table.names[row])), text.encoding));
        entries.push_back({{"name", key}, name});
    }
    return fileBytesOf({text.encoding, profileWithEntries(text.bytes, entries)});
}

Placement enterResult(FileTable &file, qint16 score, const QString &name, FileEncoding encoding)
{
    const Entry entry = entryFor(file.table.scores, score);
    const std::size_t row = entry.row;
    if (entry.placement == Placement::Tie) {
        // The name goes on after the row's own bytes, as far as the reader reads.
        const QByteArray old = file.stored[row]
            ? unquotedValue(*file.stored[row])
            : valueInEncoding(ansiName(file.table.names[row]), encoding);
        const QByteArray oldAnsi = ansiValue(old, encoding);
        const QByteArray joined = readBack(oldAnsi + ansiName(name));
        // Only the part of the new name that fits the reader's limit is added: with 250 old ANSI
        // bytes and a 10-byte name, 5 bytes go on; at 255, none do, and the row stays as it was.
        const QByteArray added
            = joined.size() > oldAnsi.size() ? joined.sliced(oldAnsi.size()) : QByteArray();
        if (!added.isEmpty()) {
            file.stored[row] = quotedValue(old + valueInEncoding(added, encoding));
            file.table.names[row] = nameOfStored(*file.stored[row], encoding);
        }
    }
    if (entry.placement == Placement::Entered) {
        auto &scores = file.table.scores;
        auto &names = file.table.names;
        // Rows from row down move one place, the last dropping out, and their stored bytes move
        // with them.
        std::move_backward(scores.begin() + row, scores.end() - 1, scores.end());
        std::move_backward(names.begin() + row, names.end() - 1, names.end());
        std::move_backward(file.stored.begin() + row, file.stored.end() - 1, file.stored.end());
        scores[row] = score;
        names[row] = name;
        file.stored[row] = std::nullopt;
    }
    // Any other placement leaves the table untouched.
    return entry.placement;
}

QString fittedName(const QString &name)
{
    return fromCp932(ansiName(name));
}
