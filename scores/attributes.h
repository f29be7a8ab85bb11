#pragma once

// Gives the file open as to the permission bits, access control list and extended attributes of
// the file open as from, as they were: a group entry never widened to the ACL's mask. Attributes
// of the security modules are left to them, which label a new file themselves. False when any
// could not be copied.
bool copyAttributes(int from, int to);
