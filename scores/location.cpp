#include "scores/location.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

QString scoreFileIn(const QString &folder)
{
    return folder + (folder.endsWith(QLatin1Char('/')) ? "" : "/") + "scoa.ini";
}

} // namespace

ScoreFileLocation scoreFileLocation(const QString &programFolder, const QString &userFolder,
                                    bool programFolderWritable)
{
    if (programFolderWritable)
        return {scoreFileIn(programFolder), {}};
    return {scoreFileIn(userFolder), scoreFileIn(programFolder)};
}

bool isWritableFolder(const QString &folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

// Written here because QStandardPaths takes a relative XDG_DATA_HOME as it is, which the XDG
// rules say to ignore: the folder would follow the working folder.
QString userScoreFolder()
{
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    const QString base = QDir::isAbsolutePath(dataHome)
        ? dataHome
        : QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/nupipokari"));
}
