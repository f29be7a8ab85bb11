#include "scores/location.h"

#include <QFile>

#include <unistd.h>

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

QString scoreFileIn(const QString &folder)
{
    return folder + (folder.endsWith(QLatin1Char('/')) ? "" : "/") + "scoa.ini";
}
