#include "scores/location.h"

#include "scores/identity.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString scoreFileIn(const QString &folder)
{
    return folder + (folder.endsWith(QLatin1Char('/')) ? "" : "/") + "scoa.ini";
}

// Whether the user who saves there may make files in folder: for a run as root, the folder's
// owner (false on a read-only file system, even for root). AT_EACCESS, since plain access()
// asks as the real user, who is root whatever this thread acts as.
bool isWritableFolder(const QString &folder)
{
    const FolderOwnerIdentity owner(folder);
    return owner.isTaken()
        && ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS)
        == 0;
}

// The game's folder under an XDG base folder: the variable's value where that is an absolute
// path, else the fallback under the home folder. Written here because QStandardPaths takes a
// relative value as it is, which the XDG rules say to ignore: the folder would follow the working
// folder; and Qt 6.4 names no state location.
QString xdgFolder(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    const QString base = QDir::isAbsolutePath(value) ? value : QDir::homePath() + fallback;
    return QDir::cleanPath(base + QStringLiteral("/nupipokari"));
}

} // namespace

ScoreFileLocation scoreFileLocation(const QString &programFolder, const QString &userFolder,
                                    InstallLayout layout)
{
    if (layout == InstallLayout::Portable && isWritableFolder(programFolder))
        return {scoreFileIn(programFolder), {}};
    return {scoreFileIn(userFolder), scoreFileIn(programFolder)};
}

QString userScoreFolder()
{
    return xdgFolder("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

QString userStateFolder()
{
    return xdgFolder("XDG_STATE_HOME", QStringLiteral("/.local/state"));
}
