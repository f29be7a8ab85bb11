#pragma once

#include <QString>
#include <sys/types.h>
#include <vector>

// While it lives, a run as root does its file work in the calling thread as the user who
// controls folder: the first user other than root who owns a folder on the way to it (or the
// link that leads on), who can change everything below. The kernel then checks every step as
// that user and makes new files theirs, so that nothing of root's is given away and no link of
// theirs leads root anywhere they could not go themselves. Where root owns the whole way, or the
// process is not root, nothing changes.
// The identity as whom a thread does its file work.
struct FileIdentity
{
    uid_t user = 0;
    gid_t group = 0;
    std::vector<gid_t> groups;
};

class FolderOwnerIdentity
{
public:
    explicit FolderOwnerIdentity(const QString &folder);
    // Takes the identity that another thread did its file work as, to undo what that did.
    explicit FolderOwnerIdentity(const FileIdentity &identity);
    ~FolderOwnerIdentity();
    FolderOwnerIdentity(const FolderOwnerIdentity &) = delete;
    FolderOwnerIdentity &operator=(const FolderOwnerIdentity &) = delete;

    // False when the thread could not take the user's identity: then it must not touch the files.
    bool isTaken() const { return m_taken; }

private:
    void take(const FileIdentity &identity);
    void restore();

    bool m_taken = true;
    bool m_switched = false;
    uid_t m_fileUser = 0;
    gid_t m_fileGroup = 0;
    std::vector<gid_t> m_groups;
};

// The user as whom this thread does its file work (the file-system user id).
uid_t fileUser();
// The whole identity as whom this thread does its file work.
FileIdentity threadFileIdentity();
