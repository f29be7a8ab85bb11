#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// Screen readers' view of a TextBox, for QAccessible::installFactory(): its text, with no
// children. Null for any other object.
QAccessibleInterface *textBoxAccessible(const QString &className, QObject *object);
