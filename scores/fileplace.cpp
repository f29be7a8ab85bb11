/*
 * Resolves a path one symbolic link at a time: the folder part is opened and the last name is
 * looked at without being followed. A trusted link's text becomes the next path, a relative one
 * taken from the link's folder. After maxLinks + 1 rounds it gives up.
 */
#include "scores/fileplace.h"

#include "scores/identity.h"
#include "scores/symlink.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Whether a link may be followed out of the folder that holds it.
bool isTrusted(const struct stat &link, const struct stat &folder)
{
    return link.st_uid == fileUser() || link.st_uid == folder.st_uid;
}

} // namespace

FilePlace::FilePlace(const QString &path)
{
    QByteArray current = QFile::encodeName(path);
    for (int links = 0; links <= maxLinks; ++links) {
        const qsizetype slash = current.lastIndexOf('/');
        // No slash means the working folder, and a slash only at the start means the root, so "/x"
        // gives folder "/" and name "x".
        const QByteArray folder = slash < 0 ? QByteArray(".")
            : slash == 0                    ? QByteArray("/")
                                            : current.first(slash);
        m_name = current.sliced(slash + 1);
        m_folder.reset(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_folder.isOpen() || ::fstat(m_folder.get(), &m_folderStatus) != 0) {
            m_status = Status::NoFolder;
            return;
        }
        // The link itself, open, so that the link checked is the one read.
        const FileDescriptor entry(
            ::openat(m_folder.get(), m_name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat link = {};
        if (!entry.isOpen()
            || ::fstatat(entry.get(), "", &link, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISLNK(link.st_mode)) {
            m_status = Status::Found;
            return;
        }
        const QByteArray target = linkText(entry.get(), link);
        // An empty link text is refused like an untrusted link.
        if (!isTrusted(link, m_folderStatus) || target.isEmpty())
            break;
        m_throughLinks = true;
        current = target.startsWith('/') ? target : folder + '/' + target;
    }
    // Reached by a refused link or by running out of rounds; the folder is closed here.
    m_status = Status::Refused;
    m_folder.reset();
}
