#include "scores/attributes.h"

#include <QScopeGuard>

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <cstring>
#include <sys/acl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Those the copy of permissions makes (ACLs) or that the system keeps to itself, as listed in
// /etc/xattr.conf, and those of the security modules.
int isCopied(const char *name, struct error_context *context)
{
    return std::strncmp(name, "security.", 9) != 0 && attr_copy_check_permissions(name, context);
}

template<typename Visit>
void forEachEntry(acl_t acl, Visit visit)
{
    acl_entry_t entry = nullptr;
    for (int next = ::acl_get_entry(acl, ACL_FIRST_ENTRY, &entry); next == 1;
         next = ::acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permissions = nullptr;
        if (::acl_get_tag_type(entry, &tag) == 0 && ::acl_get_permset(entry, &permissions) == 0)
            visit(entry, tag, permissions);
    }
}

bool mayWrite(acl_permset_t permissions)
{
    return ::acl_get_perm(permissions, ACL_WRITE) == 1;
}

bool addEntry(acl_t &acl, acl_tag_t tag, const void *qualifier, bool read, bool write)
{
    acl_entry_t entry = nullptr;
    acl_permset_t permissions = nullptr;
    if (::acl_create_entry(&acl, &entry) != 0 || ::acl_set_tag_type(entry, tag) != 0
        || (qualifier && ::acl_set_qualifier(entry, qualifier) != 0)
        || ::acl_get_permset(entry, &permissions) != 0)
        return false;
    ::acl_clear_perms(permissions);
    if (read)
        ::acl_add_perm(permissions, ACL_READ);
    if (write)
        ::acl_add_perm(permissions, ACL_WRITE);
    return ::acl_set_permset(entry, permissions) == 0;
}

bool addPermissions(acl_entry_t entry, bool read, bool write)
{
    acl_permset_t permissions = nullptr;
    if (::acl_get_permset(entry, &permissions) != 0)
        return false;
    if (read)
        ::acl_add_perm(permissions, ACL_READ);
    if (write)
        ::acl_add_perm(permissions, ACL_WRITE);
    return ::acl_set_permset(entry, permissions) == 0;
}

} // namespace

bool copyAttributes(int from, int to)
{
    return perm_copy_fd("", from, "", to, nullptr) == 0
        && attr_copy_fd("", from, "", to, isCopied, nullptr) == 0;
}

void keepOwnersAccess(const struct stat &old, int fd)
{
    struct stat now = {};
    // Root needs no entry to write.
    if (old.st_uid == 0 || ::fstat(fd, &now) != 0 || now.st_uid == old.st_uid)
        return;
    acl_t acl = ::acl_get_fd(fd);
    if (!acl)
        return; // a file system without ACLs: the group and other bits are all there is
    // Freed as it stands at the end: adding an entry may move it.
    const auto free = qScopeGuard([&acl] { ::acl_free(acl); });
    // The copy gave the new owner the old owner's permissions; the old owner gets the same.
    bool read = false;
    bool write = false;
    acl_entry_t ownEntry = nullptr;
    forEachEntry(acl, [&](acl_entry_t entry, acl_tag_t tag, acl_permset_t permissions) {
        if (tag == ACL_USER_OBJ) {
            read = ::acl_get_perm(permissions, ACL_READ) == 1;
            write = mayWrite(permissions);
        } else if (tag == ACL_USER) {
            if (void *qualifier = ::acl_get_qualifier(entry)) {
                if (*static_cast<uid_t *>(qualifier) == old.st_uid)
                    ownEntry = entry;
                ::acl_free(qualifier);
            }
        }
    });
    if (ownEntry ? !addPermissions(ownEntry, read, write)
                 : !addEntry(acl, ACL_USER, &old.st_uid, read, write))
        return;
    // The mask lets the entry through; the other entries get no more than the old owner had.
    bool masked = false;
    forEachEntry(acl, [&](acl_entry_t entry, acl_tag_t tag, acl_permset_t) {
        if (tag == ACL_MASK)
            masked = addPermissions(entry, read, write);
    });
    if ((masked || ::acl_calc_mask(&acl) == 0) && ::acl_set_fd(fd, acl) != 0) {
        // Nothing more this user may do: the file stays as the copy made it.
    }
}

void openToFolderWriters(int folderFd, int fd)
{
    struct stat folder = {};
    struct stat file = {};
    if (::fstat(folderFd, &folder) != 0 || ::fstat(fd, &file) != 0)
        return;
    const bool sticky = folder.st_mode & S_ISVTX;
    // With an ACL, the group bits are its mask, which every entry but the owner's goes through.
    const bool maskWrites = folder.st_mode & S_IWGRP;
    bool groupWrites = maskWrites;
    acl_t wanted = nullptr;
    const auto free = qScopeGuard([&wanted] { ::acl_free(wanted); });
    std::vector<std::pair<acl_tag_t, id_t>> named;
    if (acl_t folderAcl = sticky ? nullptr : ::acl_get_fd(folderFd)) {
        forEachEntry(folderAcl, [&](acl_entry_t entry, acl_tag_t tag, acl_permset_t permissions) {
            if (tag == ACL_GROUP_OBJ)
                groupWrites = groupWrites && mayWrite(permissions);
            if ((tag != ACL_USER && tag != ACL_GROUP) || !mayWrite(permissions) || !maskWrites)
                return;
            if (void *qualifier = ::acl_get_qualifier(entry)) {
                named.emplace_back(tag, *static_cast<id_t *>(qualifier));
                ::acl_free(qualifier);
            }
        });
        ::acl_free(folderAcl);
    }
    // The folder's group, where this user belongs to it (as a setgid folder gives it anyway).
    if (!sticky && groupWrites && file.st_gid != folder.st_gid
        && ::fchown(fd, uid_t(-1), folder.st_gid) == 0)
        file.st_gid = folder.st_gid;
    mode_t mode = S_IRUSR | S_IWUSR;
    if (!sticky && groupWrites && file.st_gid == folder.st_gid)
        mode |= S_IRGRP | S_IWGRP;
    // The group too where all may write, since its bits, not the others', apply to its members.
    if (!sticky && (folder.st_mode & S_IWOTH))
        mode |= S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    wanted = ::acl_from_mode(mode);
    bool built = wanted != nullptr;
    for (const auto &[tag, id] : named)
        built = built && addEntry(wanted, tag, &id, true, true);
    if (built && !named.empty())
        built = ::acl_calc_mask(&wanted) == 0;
    acl_t current = ::acl_get_fd(fd);
    const bool same = built && current && ::acl_cmp(current, wanted) == 0;
    ::acl_free(current);
    if (same)
        return;
    if ((!built || ::acl_set_fd(fd, wanted) != 0) && ::fchmod(fd, mode) != 0) {
        // A file system without permissions: it has no other users either.
    }
}
