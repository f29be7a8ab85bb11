#pragma once

#include <QString>
#include <array>

// The five-row score file, scoa.ini.

struct StoredRow
{
    qint32 score = 0;
    QString name;
};

// The rows as stored; missing or unreadable data reads as 0 and "".
std::array<StoredRow, 5> loadScoreFile(const QString &path);

// Writes the table in one atomic, durable replacement of the file (of a symbolic
// link's target), keeping its permission bits and every line that is not the
// table's. False on failure, when the old file is left as it was, unless only
// syncing the directory after the replacement failed.
bool saveScoreFile(const QString &path, const std::array<qint16, 5> &scores,
                   const std::array<QString, 5> &names);

// The bytes a name is stored as: line breaks become a space, other control
// characters are dropped, and it is quoted where it would not read back as is.
QByteArray nameForFile(const QString &name);
