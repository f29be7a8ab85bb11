#pragma once

#include "scores/scoretable.h"

#include <QString>
#include <array>

// The five-row score file, scoa.ini: ANSI (code page 932) text, or Unicode marked by a UTF-8,
// UTF-16 LE or UTF-16 BE byte order mark, as the Windows profile functions read it. Names are
// read as those functions' ANSI forms give them: in code page 932, cut to 255 bytes.

struct StoredRow
{
    qint32 score = 0;
    QString name;
};

// Larger files are no score table; they are neither read nor replaced.
constexpr qint64 maxScoreFileSize = 1024 * 1024;

struct ScoreTable
{
    std::array<qint16, 5> scores {};
    std::array<QString, 5> names;
};

// The rows as stored, or as the seed file holds them while path does not exist; a missing,
// unreadable or oversized file reads as 0 and "".
std::array<StoredRow, 5> loadScoreFile(const QString &path, const QString &seedPath = {});

// The table of the rows; a stored score beyond its range keeps its place at the top or bottom.
ScoreTable scoreTableOf(const std::array<StoredRow, 5> &rows);

// The rows that a score file's bytes hold.
std::array<StoredRow, 5> scoreFileRows(const QByteArray &bytes);

// A score file's bytes with table written in, in their encoding, every other line kept.
QByteArray scoreFileWithTable(const QByteArray &bytes, const ScoreTable &table);

// Removes what saves killed in their middle left beside the file, unless a save runs.
void removeScoreFileLeftovers(const QString &path);

struct Recorded
{
    bool saved = false;
    ScoreTable table; // the table with the result in it, as saved when saved is true
    Placement placement = Placement::Below;
};

// Enters score for name (composed, NFC) into the table as the file holds it now and replaces
// the file, making its folder where a seed names it a file of the player's own, all
// under a lock shared with every other copy of the game, so that no copy's result is lost.
// The table known to this copy stands for a missing file, unless a seed file (the one the
// file starts as a copy of) is readable. A file that exists but cannot be read as a score
// table is never replaced: the result then goes into the known table and saved is false.
Recorded recordScore(const QString &path, const QString &seedPath, const ScoreTable &known,
                     qint16 score, const QString &name);

// Writes the table into the file in the same way, keeping its other lines and its encoding.
bool saveScoreFile(const QString &path, const std::array<qint16, 5> &scores,
                   const std::array<QString, 5> &names);

// The bytes a name is stored as in code page 932: composed (NFC), line breaks become a space,
// other control characters are dropped, and it is quoted where it would not read back as is.
QByteArray nameForFile(const QString &name);
