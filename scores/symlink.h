#pragma once

#include <QByteArray>

struct stat;

// As many links as the kernel follows in one path.
constexpr int maxLinks = 40;

// The text of the link open as linkFd (O_PATH | O_NOFOLLOW), as long as fstat() saw it: empty
// when it cannot be read or grew since, so that a link is followed only as it was checked.
QByteArray linkText(int linkFd, const struct stat &link);
