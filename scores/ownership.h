#pragma once

#include <QString>

struct stat;

// What the game makes in another user's folder (a run through sudo, in the player's own
// folders) is given to that folder's owner, so that the player can still use it afterwards.

// Gives the file or folder open as fd, which this process made in folder, to folder's owner
// and group where they are another user's and this process may.
void giveToFolderOwner(int fd, const struct stat &folder);

// Makes folder and the folders missing above it, private (0700) as the XDG rules ask for the
// user's data folders, each given to the owner of the folder it is made in. False when folder
// does not exist afterwards.
bool makeFolders(const QString &folder);
