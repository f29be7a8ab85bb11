#pragma once

#include "scores/filedescriptor.h"

#include <QByteArray>
#include <QString>
#include <sys/stat.h>

// Where a path leads: the folder that holds the file at the end of its symbolic links, open, and
// the file's name in it. A link is followed only where it belongs to this user or to the owner
// of the folder that holds it, the rule the kernel keeps for links in sticky folders, so that a
// link planted in a folder others may write never leads a read or a save to another file. Each
// link is opened once, and the link whose owner was checked is the one read.
class FilePlace
{
public:
    enum class Status {
        Found, // the folder is open; the name is no link (or nothing yet)
        NoFolder, // the folder cannot be opened
        Refused, // a link that is not to be followed, or links in a loop
    };

    explicit FilePlace(const QString &path);

    Status status() const { return m_status; }
    int folderFd() const { return m_folder.get(); }
    const struct stat &folderStatus() const { return m_folderStatus; }
    // The file's name in the folder.
    const QByteArray &name() const { return m_name; }
    // Whether the path led there through a link.
    bool throughLinks() const { return m_throughLinks; }

private:
    Status m_status = Status::NoFolder;
    FileDescriptor m_folder;
    struct stat m_folderStatus = {};
    QByteArray m_name;
    bool m_throughLinks = false;
};
