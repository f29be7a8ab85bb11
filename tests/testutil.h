#pragma once

#include "scores/filedescriptor.h"
#include "scores/scorefile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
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

// This process's environment, with the fault shim at shim preloaded to make the call that
// fault names fail or stall.
inline QProcessEnvironment withFault(const QString &shim, const QString &fault)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", shim);
    environment.insert("NUPIPOKARI_FAULT", fault);
    return environment;
}

// The score file's rows as "score name", as another copy of the game would read them.
inline QStringList fileRows(const QString &path)
{
    const ScoreTable table = loadScoreFile(path);
    QStringList rows;
    for (int k = 0; k < 5; ++k)
        rows << QString::number(table.scores[k]) + ' ' + table.names[k];
    return rows;
}

// Holds the lock on the score file at path, as another copy saving does, until it is reset.
inline FileDescriptor holdLock(const QString &path)
{
    FileDescriptor lock(
        ::open(QFile::encodeName(path + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lock.isOpen() && ::flock(lock.get(), LOCK_EX) != 0)
        lock.reset();
    return lock;
}

// The files in folder besides the score file and its lock: what a save left that it should not.
inline QStringList strayFiles(const QString &folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    files.removeOne("scoa.ini");
    files.removeOne("scoa.ini.lock");
    return files;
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
