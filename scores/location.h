#pragma once

#include <QString>

// Where the score file lives: beside the executable while its folder is writable, else a file of
// the player's own that starts as a copy of the one beside the executable.
struct ScoreFileLocation
{
    QString path; // the file read and written
    QString seedPath; // read in its place while path does not exist; empty beside the executable
};

ScoreFileLocation scoreFileLocation(const QString &programFolder, const QString &userFolder,
                                    bool programFolderWritable);

// Whether this user may make files in folder (false on a read-only file system, even for root).
bool isWritableFolder(const QString &folder);

// The score file's path in folder.
QString scoreFileIn(const QString &folder);
