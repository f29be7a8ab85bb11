#pragma once

#include <QByteArray>

// A score file is ANSI text in code page 932, or Unicode marked by a UTF-8, UTF-16 LE or
// UTF-16 BE byte order mark; the profile functions see a Unicode file's values as code page 932.

enum class FileEncoding { Ansi, Utf8, Utf16Le, Utf16Be };

// A file's text as the profile layer works on it: code page 932 bytes as they stand, or UTF-8
// for a Unicode file.
struct ProfileText
{
    FileEncoding encoding = FileEncoding::Ansi;
    QByteArray bytes;
};

ProfileText profileTextOf(const QByteArray &file);
// The file's bytes for text, in its encoding, byte order mark included.
QByteArray fileBytesOf(const ProfileText &text);

// A value of a file in encoding as the ANSI profile functions hand it over: in code page 932.
QByteArray ansiValue(const QByteArray &value, FileEncoding encoding);
// The value that a file in encoding holds for an ANSI value.
QByteArray valueInEncoding(const QByteArray &ansi, FileEncoding encoding);
