#pragma once

#include <QByteArray>
#include <optional>
#include <vector>

// Windows profile (INI) files, read and written on their bytes as the Windows
// profile functions do.

struct ProfileKey
{
    QByteArray section;
    QByteArray key;
};

struct ProfileEntry
{
    ProfileKey where;
    QByteArray value;
};

// The value of each key as the reader gives it (trimmed, outer quotes removed, cut to its first
// 64 KiB), or nullopt where the section or key is missing; one pass over data.
std::vector<std::optional<QByteArray>> profileValues(const QByteArray &data,
                                                     const std::vector<ProfileKey> &keys);
// The same, each value as the file holds it: trimmed, its quotes kept.
std::vector<std::optional<QByteArray>> profileStoredValues(const QByteArray &data,
                                                           const std::vector<ProfileKey> &keys);

// As GetPrivateProfileIntA turns a value into a number.
qint32 profileInt(const std::optional<QByteArray> &value, qint32 defaultValue);

// As GetPrivateProfileStringA fills a buffer of bufferSize bytes: at most
// bufferSize - 1 bytes, never half a two-byte character.
QByteArray profileString(const std::optional<QByteArray> &value, const QByteArray &defaultValue,
                         int bufferSize);

// The value to write so that the reader gives value back as it is: quoted where trimming or
// unquoting would change it.
QByteArray quotedValue(const QByteArray &value);
// A stored value as the reader gives it: one pair of outer quotes removed.
QByteArray unquotedValue(const QByteArray &stored);

// data as it stands after WritePrivateProfileStringA wrote each entry in turn.
QByteArray profileWithEntries(const QByteArray &data, const std::vector<ProfileEntry> &entries);
