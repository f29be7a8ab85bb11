#pragma once

#include <QByteArray>
#include <QString>

// The score file is Windows code page 932 text.

// Unicode to CP932; characters without a CP932 form become "?".
QByteArray toCp932(const QString &text);
// CP932 to Unicode; invalid or cut sequences become U+FFFD.
QString fromCp932(const QByteArray &bytes);

// Whether byte starts a two-byte CP932 character (0x81-0x9F, 0xE0-0xFC).
bool isCp932LeadByte(char byte);
