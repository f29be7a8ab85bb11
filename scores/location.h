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

// The game's folder in the player's data folder: $XDG_DATA_HOME/nupipokari where that is an
// absolute path (inside a Flatpak, the sandbox's), else ~/.local/share/nupipokari.
QString userScoreFolder();
