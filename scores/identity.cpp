#include "scores/identity.h"

#include "scores/filedescriptor.h"
#include "scores/symlink.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The first entry on the way to folder, from the root, that root does not own: the folder
// itself, a folder above it, or a link on the way. Links of root's are followed; nothing else
// is. Nothing where root owns the whole way as far as it exists.
std::optional<struct stat> firstNotRoots(const QByteArray &folder)
{
    // The names still to walk, the next one last.
    QByteArrayList left = folder.split('/');
    std::reverse(left.begin(), left.end());
    FileDescriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    int links = 0;
    while (!left.isEmpty() && current.isOpen()) {
        const QByteArray name = left.takeLast();
        if (name.isEmpty() || name == ".")
            continue;
        FileDescriptor next(
            ::openat(current.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status = {};
        if (!next.isOpen() || ::fstat(next.get(), &status) != 0)
            break; // not made yet: what exists above it decides
        if (status.st_uid != 0)
            return status;
        if (S_ISLNK(status.st_mode)) {
            const QByteArray target = linkText(next.get(), status);
            if (target.isEmpty() || ++links > maxLinks)
                break;
            QByteArrayList targetNames = target.split('/');
            std::reverse(targetNames.begin(), targetNames.end());
            left += targetNames;
            if (target.startsWith('/'))
                current.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            continue;
        }
        if (!S_ISDIR(status.st_mode))
            break;
        current = std::move(next);
    }
    return std::nullopt;
}

// The user's own group and supplementary groups, or for a user the system does not know, the
// group of what they own.
std::vector<gid_t> groupsOf(uid_t user, gid_t &group)
{
    std::vector<char> buffer(16384);
    passwd entry = {};
    passwd *found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    group = found->pw_gid;
    std::vector<gid_t> groups(16);
    int count = int(groups.size());
    while (::getgrouplist(found->pw_name, group, groups.data(), &count) < 0) {
        if (count <= int(groups.size()))
            return {group};
        groups.resize(size_t(count));
    }
    groups.resize(size_t(count));
    return groups;
}

// The system call itself: glibc's setgroups() gives the groups to every thread of the process,
// where the rest of the game (the window's thread) must stay root's.
bool setThreadGroups(const std::vector<gid_t> &groups)
{
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

std::vector<gid_t> threadGroups()
{
    std::vector<gid_t> groups(size_t(std::max(0, ::getgroups(0, nullptr))));
    const int count = ::getgroups(int(groups.size()), groups.data());
    groups.resize(size_t(std::max(0, count)));
    return groups;
}

// setfsuid() and setfsgid() take no invalid id and report the one in force.
gid_t fileGroup()
{
    return gid_t(::setfsgid(gid_t(-1)));
}

} // namespace

uid_t fileUser()
{
    return uid_t(::setfsuid(uid_t(-1)));
}

FileIdentity threadFileIdentity()
{
    return {fileUser(), fileGroup(), threadGroups()};
}

FolderOwnerIdentity::FolderOwnerIdentity(const QString &folder)
{
    if (::geteuid() != 0)
        return;
    const auto owner = firstNotRoots(QFile::encodeName(QFileInfo(folder).absoluteFilePath()));
    if (!owner)
        return;
    gid_t group = owner->st_gid;
    const std::vector<gid_t> groups = groupsOf(owner->st_uid, group);
    take({owner->st_uid, group, groups});
}

FolderOwnerIdentity::FolderOwnerIdentity(const FileIdentity &identity)
{
    if (::geteuid() == 0 && identity.user != fileUser())
        take(identity);
}

void FolderOwnerIdentity::take(const FileIdentity &identity)
{
    m_fileUser = fileUser();
    m_fileGroup = fileGroup();
    m_groups = threadGroups();
    m_switched = true;
    // The user last: leaving root drops the capabilities that ignore permissions.
    ::setfsgid(identity.group);
    m_taken = setThreadGroups(identity.groups) && fileGroup() == identity.group;
    if (m_taken) {
        ::setfsuid(identity.user);
        m_taken = fileUser() == identity.user;
    }
    if (!m_taken)
        restore();
}

FolderOwnerIdentity::~FolderOwnerIdentity()
{
    restore();
}

void FolderOwnerIdentity::restore()
{
    if (!m_switched)
        return;
    m_switched = false;
    // Root first, so that the capabilities it dropped come back.
    ::setfsuid(m_fileUser);
    ::setfsgid(m_fileGroup);
    setThreadGroups(m_groups);
}
