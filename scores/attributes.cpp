#include "scores/attributes.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <cstring>

namespace {

// Those the copy of permissions makes (ACLs) or that the system keeps to itself, as listed in
// /etc/xattr.conf, and those of the security modules.
int isCopied(const char *name, struct error_context *context)
{
    return std::strncmp(name, "security.", 9) != 0 && attr_copy_check_permissions(name, context);
}

} // namespace

bool copyAttributes(int from, int to)
{
    return perm_copy_fd("", from, "", to, nullptr) == 0
        && attr_copy_fd("", from, "", to, isCopied, nullptr) == 0;
}
