#pragma once

#include "scores/fileencoding.h"
#include "scores/scoretable.h"

#include <optional>

// The score table as a file holds it: sections "scoa" (scores) and "name", keys "0" to "4".
// Names are read as the ANSI profile functions give them: in code page 932, cut to 255 bytes.

// A file's table, each name also as the value the file stores, which a save writes back as it
// is, so that names in bytes the game would not write are never changed.
struct FileTable
{
    ScoreTable table; // as it reads back
    std::array<std::optional<QByteArray>, 5> stored; // nullopt: written from table.names
};

// The table in text; a stored score beyond 16 bits keeps its place at the top or bottom.
FileTable fileTableOf(const ProfileText &text);

// The file of text with table written in, in its encoding, every other line kept.
QByteArray fileBytesWithTable(const ProfileText &text, const FileTable &table);

// Enters a result as the table in memory does; the name is one that fittedName() gave.
Placement enterResult(FileTable &table, qint16 score, const QString &name, FileEncoding encoding);

// The name as a file keeps it and reads it back: composed (NFC), each line break a space, other
// control characters dropped, in code page 932 and cut to 255 bytes, never half a character.
QString fittedName(const QString &name);
