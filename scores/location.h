#pragma once

#include <QString>

// Where the score file lives: beside the executable while its folder is writable, else a file of
// the player's own that starts as a copy of the one beside the executable.
struct ScoreFileLocation
{
    QString path; // the file read and written
    QString seedPath; // read in its place while path does not exist; empty beside the executable
};

// How the game was installed: in a folder of its own (the build tree, or cmake --install into a
// prefix), or where a distribution puts games, which the game never writes, even run as root.
enum class InstallLayout { Portable, System };

ScoreFileLocation scoreFileLocation(const QString &programFolder, const QString &userFolder,
                                    InstallLayout layout);

// The game's folder in the player's data folder: $XDG_DATA_HOME/nupipokari where that is an
// absolute path (inside a Flatpak, the sandbox's), else ~/.local/share/nupipokari.
QString userScoreFolder();

// The game's folder in the player's state folder: $XDG_STATE_HOME/nupipokari where that is an
// absolute path, else ~/.local/state/nupipokari.
QString userStateFolder();
