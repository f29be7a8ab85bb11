#include "scores/profile.h"

#include "scores/codepage.h"

#include <QByteArrayView>
#include <algorithm>

namespace {

struct Line
{
    qsizetype begin = 0; // first byte
    qsizetype end = 0; // one past the last byte before the line break
    qsizetype next = 0; // first byte of the next line
};

bool isLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

// Splits data at CRLF, LF and CR into the lines that are not empty: an empty line is neither a
// section header nor a key.
class LineSplitter
{
public:
    explicit LineSplitter(QByteArrayView data)
        : m_data(data)
    { }

    bool next(Line &line)
    {
        const char *const end = m_data.end();
        const char *begin = m_data.begin() + m_position;
        while (begin != end && isLineBreak(*begin))
            ++begin;
        if (begin == end)
            return false;
        const char *const lineEnd = std::find_if(begin, end, [](char c) { return isLineBreak(c); });
        line.begin = begin - m_data.begin();
        line.end = lineEnd - m_data.begin();
        line.next = line.end;
        if (lineEnd != end)
            line.next += (*lineEnd == '\r' && lineEnd + 1 != end && lineEnd[1] == '\n') ? 2 : 1;
        m_position = line.next;
        return true;
    }

private:
    QByteArrayView m_data;
    qsizetype m_position = 0;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

bool isQuoted(QByteArrayView value)
{
    return value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
        && value.back() == value.front();
}

// A value as the reader gives it back: one pair of outer quotes removed; quotedValue() is its
// inverse.
QByteArrayView unquoted(QByteArrayView value)
{
    return isQuoted(value) ? value.sliced(1, value.size() - 2) : value;
}

// Qt folds ASCII letters only, so no CP932 bytes match each other.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The name of a section header line ("[name]", the name running to the last "]"), or nullopt.
std::optional<QByteArrayView> sectionName(QByteArrayView line)
{
    qsizetype open = 0;
    while (open < line.size() && isBlank(line[open]))
        ++open;
    if (open == line.size() || line[open] != '[')
        return std::nullopt;
    qsizetype close = line.size() - 1;
    while (close > open && line[close] != ']')
        --close;
    if (close == open)
        return std::nullopt;
    return trimmed(line.sliced(open + 1, close - open - 1));
}

struct KeyLine
{
    QByteArrayView key;
    QByteArrayView value;
};

// The key and raw value of a "key=value" line that is not a section header, or nullopt for a
// comment or a line without "=".
std::optional<KeyLine> keyLine(QByteArrayView line)
{
    const QByteArrayView text = trimmed(line);
    if (text.isEmpty() || text.front() == ';')
        return std::nullopt;
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return std::nullopt;
    return KeyLine {trimmed(text.first(equals)), trimmed(text.sliced(equals + 1))};
}

QByteArrayView lineText(QByteArrayView data, const Line &line)
{
    return data.sliced(line.begin, line.end - line.begin);
}

// Writes the line of entry into data as WritePrivateProfileStringA writes it.
void writeEntry(QByteArray &data, const ProfileEntry &entry)
{
    const QByteArray newLine = entry.where.key + '=' + entry.value;
    const QByteArrayView view(data);
    LineSplitter lines(view);
    Line line;
    bool inSection = false;
    std::optional<Line> lastLine; // the section's header or its last key line
    while (lines.next(line)) {
        const QByteArrayView text = lineText(view, line);
        if (const auto name = sectionName(text)) {
            if (inSection)
                break;
            inSection = sameName(*name, entry.where.section);
            if (inSection)
                lastLine = line;
        } else if (inSection) {
            if (const auto key = keyLine(text)) {
                if (sameName(key->key, entry.where.key)) {
                    data.replace(line.begin, line.end - line.begin, newLine);
                    return;
                }
                lastLine = line;
            }
        }
    }

    if (lastLine) {
        // A line without a line break is the last one: it gets one before the new line.
        const QByteArray breakFirst = lastLine->next == lastLine->end ? "\r\n" : "";
        data.insert(lastLine->next, breakFirst + newLine + "\r\n");
        return;
    }
    if (!data.isEmpty() && !data.endsWith('\n') && !data.endsWith('\r'))
        data += "\r\n";
    data += '[' + entry.where.section + "]\r\n" + newLine + "\r\n";
}

// Longer values are cut here, so that a hostile file is never held twice: a
// name is read to 255 bytes and no score has this many digits.
constexpr qsizetype maxValueSize = 64 * 1024;

} // namespace

namespace {

enum class Quotes { Removed, Kept };

std::vector<std::optional<QByteArray>> valuesOf(const QByteArray &data,
                                                const std::vector<ProfileKey> &keys, Quotes quotes)
{
    struct Search
    {
        bool sectionSeen = false;
        bool inSection = false;
    };
    std::vector<Search> searches(keys.size());
    std::vector<std::optional<QByteArray>> values(keys.size());
    size_t unresolved = keys.size(); // keys without a value whose section may still come
    bool anyInSection = false;

    const QByteArrayView view(data);
    LineSplitter lines(view);
    Line line;
    while (unresolved > 0 && lines.next(line)) {
        const QByteArrayView text = lineText(view, line);
        if (const auto name = sectionName(text)) {
            anyInSection = false;
            for (size_t i = 0; i < keys.size(); ++i) {
                Search &search = searches[i];
                if (search.inSection && !values[i])
                    --unresolved;
                search.inSection = !search.sectionSeen && sameName(*name, keys[i].section);
                search.sectionSeen = search.sectionSeen || search.inSection;
                anyInSection = anyInSection || search.inSection;
            }
        } else if (anyInSection) {
            const auto key = keyLine(text);
            if (!key)
                continue;
            for (size_t i = 0; i < keys.size(); ++i) {
                if (searches[i].inSection && !values[i] && sameName(key->key, keys[i].key)) {
                    const QByteArrayView value
                        = quotes == Quotes::Removed ? unquoted(key->value) : key->value;
                    values[i] = value.first(std::min(value.size(), maxValueSize)).toByteArray();
                    --unresolved;
                }
            }
        }
    }
    return values;
}

} // namespace

std::vector<std::optional<QByteArray>> profileValues(const QByteArray &data,
                                                     const std::vector<ProfileKey> &keys)
{
    return valuesOf(data, keys, Quotes::Removed);
}

std::vector<std::optional<QByteArray>> profileStoredValues(const QByteArray &data,
                                                           const std::vector<ProfileKey> &keys)
{
    return valuesOf(data, keys, Quotes::Kept);
}

qint32 profileInt(const std::optional<QByteArray> &value, qint32 defaultValue)
{
    if (!value || value->isEmpty())
        return defaultValue;
    const QByteArray &text = *value;
    qsizetype i = 0;
    const bool negative = text[0] == '-';
    if (negative || text[0] == '+')
        ++i;
    quint32 number = 0; // wraps modulo 2^32 as Windows does
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        number = number * 10 + static_cast<quint32>(text[i] - '0');
    if (negative)
        number = 0u - number;
    return static_cast<qint32>(number);
}

QByteArray profileString(const std::optional<QByteArray> &value, const QByteArray &defaultValue,
                         int bufferSize)
{
    if (bufferSize <= 0)
        return {};
    const QByteArray &text = value ? *value : defaultValue;
    // The buffer holds a C string, which ends at the first NUL.
    const qsizetype nul = text.indexOf('\0');
    const qsizetype length = nul < 0 ? text.size() : nul;
    const qsizetype room = bufferSize - 1;
    if (length <= room)
        return text.first(length);
    qsizetype end = 0;
    while (end < room) {
        const qsizetype width = isCp932LeadByte(text[end]) ? 2 : 1;
        if (end + width > room)
            break;
        end += width;
    }
    return text.first(end);
}

QByteArray profileWithEntries(const QByteArray &data, const std::vector<ProfileEntry> &entries)
{
    // Room for every entry up front, so that each is written in place.
    qsizetype growth = 0;
    for (const ProfileEntry &entry : entries)
        growth += entry.where.section.size() + entry.where.key.size() + entry.value.size() + 10;
    QByteArray result;
    result.reserve(data.size() + growth);
    result += data;
    for (const ProfileEntry &entry : entries)
        writeEntry(result, entry);
    return result;
}

QByteArray quotedValue(const QByteArray &value)
{
    if (value.isEmpty())
        return value;
    const bool readBackChanged = isBlank(value.front()) || isBlank(value.back()) || isQuoted(value);
    return readBackChanged ? '"' + value + '"' : value;
}

QByteArray unquotedValue(const QByteArray &stored)
{
    return unquoted(stored).toByteArray();
}
