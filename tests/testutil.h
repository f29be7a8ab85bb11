#pragma once

#include "scores/scorefile.h"

#include <QFile>
#include <QProcess>

#include <grp.h>
#include <unistd.h>

// Files and users for the tests of the score file.

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A sparse file one byte larger than a score file may be.
inline bool makeOversized(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("[scoa]\r\n0=1\r\n") > 0
        && file.resize(maxScoreFileSize + 1);
}

// An ordinary user, for what permission bits must stop: root ignores them.
constexpr uid_t nobody = 65534;

// Whether the process runs as root, who makes files for other users and ignores permission bits.
inline bool isRoot()
{
    return ::geteuid() == 0;
}

// Turns this process into nobody where it is root; an ordinary user stays who they are.
inline bool becomeOrdinaryUser()
{
    return !isRoot()
        || (::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0);
}

// Runs process as nobody where the test runs as root.
inline void runAsOrdinaryUser(QProcess &process)
{
    process.setChildProcessModifier([] {
        if (!becomeOrdinaryUser())
            ::_exit(125);
    });
}

// The uid of the user that runAsOrdinaryUser() runs as.
inline uid_t ordinaryUser()
{
    return isRoot() ? nobody : ::geteuid();
}
