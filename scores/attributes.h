#pragma once

#include <sys/stat.h>

// Gives the file open as to the permission bits, access control list and extended attributes of
// the file open as from, as they were: a group entry never widened to the ACL's mask. Attributes
// of the security modules are left to them, which label a new file themselves. False when any
// could not be copied.
bool copyAttributes(int from, int to);

// Where the file open as fd is no longer old's owner's (another user replaced it, and may not
// give it away), gives that owner an entry of their own with the permissions they had, so that
// whoever could write the file before can write it after.
void keepOwnersAccess(const struct stat &old, int fd);

// Gives the file open as fd, which must be this user's, read and write for just those who may
// replace files in the folder open as folderFd: its owner; its group and the users and groups of
// its ACL where they may write it; others where all may, unless the folder is sticky, where only
// a file's owner may replace it.
void openToFolderWriters(int folderFd, int fd);
