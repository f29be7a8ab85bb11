// libFuzzer target: bytes as scoa.ini through the profile reader and writer, the CP932
// decoder and the score file's encodings.

#include "scores/codepage.h"
#include "scores/profile.h"
#include "scores/scorefileaccess.h"
#include "scores/scorefileformat.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Stops the run so that libFuzzer keeps the input; assert() is off in release builds.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<ProfileKey> scoreKeys()
{
    std::vector<ProfileKey> keys;
    for (const char *section : {"scoa", "name"}) {
        for (int row = 0; row < 5; ++row)
            keys.push_back({section, QByteArray::number(row)});
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::vector<ProfileKey> keys = scoreKeys();

    const auto values = profileValues(bytes, keys);
    check(values.size() == keys.size());
    for (const auto &value : values) {
        profileInt(value, 0);
        const QByteArray name = profileString(value, {}, 256);
        check(name.size() <= 255);
        check(fromCp932(name).size() <= name.size());
    }
    check(fromCp932(bytes).size() <= bytes.size());

    // Whatever the file held, what is written reads back.
    std::vector<ProfileEntry> entries;
    for (size_t i = 0; i < keys.size(); ++i)
        entries.push_back({keys[i], "v" + QByteArray::number(static_cast<int>(i))});
    const auto written = profileValues(profileWithEntries(bytes, entries), keys);
    for (size_t i = 0; i < keys.size(); ++i)
        check(written[i] == entries[i].value);

    // The same through the score file's encodings (ANSI, or Unicode after a byte order mark):
    // names cut to 255 bytes, and a table written in reads back, the encoding kept.
    for (const QString &name : scoreFileTable(bytes).names)
        check(name.size() <= 255);
    ScoreTable table;
    for (int row = 0; row < 5; ++row) {
        table.scores[row] = static_cast<qint16>(row * 1000 - 2000);
        table.names[row] = row == 0 ? QStringLiteral("ぬぴ") : QStringLiteral("v%1").arg(row);
    }
    const QByteArray file = scoreFileWithTable(bytes, table);
    check(scoreFileTable(file).scores == table.scores);
    check(scoreFileTable(file).names == table.names);
    for (const char *bom : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"})
        check(bytes.startsWith(bom) == file.startsWith(bom));

    // A save that keeps the rows writes each stored name back byte for byte (short of the
    // reader's 64 KiB cut), whatever bytes it holds.
    const ProfileText text = profileTextOf(bytes);
    const ProfileText kept = profileTextOf(fileBytesWithTable(text, fileTableOf(text)));
    const auto before = profileStoredValues(text.bytes, keys);
    const auto after = profileStoredValues(kept.bytes, keys);
    for (size_t i = 5; i < keys.size(); ++i) {
        if (before[i] && before[i]->size() < 64 * 1024)
            check(after[i] == before[i]);
    }
    return 0;
}
