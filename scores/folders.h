#pragma once

#include <QString>

// Makes folder and the folders missing above it, private (0700) as the XDG rules ask for the
// user's data folders. False when folder does not exist afterwards.
bool makeFolders(const QString &folder);
