/*
 * Converts a score file's bytes to and from the text the profile layer works on. A recognised byte
 * order mark is cut on reading and put back on writing, and UTF-16 is carried as UTF-8 in between.
 * A file without a mark passes through as code page 932 bytes. ansiValue() and valueInEncoding()
 * then move single values between that text and code page 932.
 */
#include "scores/fileencoding.h"

#include "scores/codepage.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

struct Bom
{
    FileEncoding encoding;
    QByteArrayView bytes;
};

const Bom boms[] = {{FileEncoding::Utf8, "\xEF\xBB\xBF"},
                    {FileEncoding::Utf16Le, "\xFF\xFE"},
                    {FileEncoding::Utf16Be, "\xFE\xFF"}};

// UTF-8 to text, keeping a U+FEFF at the start (a second byte order mark is a character of
// the file's first line), which QString::fromUtf8() drops.
QString fromUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QStringConverter::Encoding utf16(FileEncoding encoding)
{
    return encoding == FileEncoding::Utf16Le ? QStringConverter::Utf16LE
                                             : QStringConverter::Utf16BE;
}

} // namespace

ProfileText profileTextOf(const QByteArray &file)
{
    for (const Bom &bom : boms) {
        if (!file.startsWith(bom.bytes))
            continue;
        const QByteArrayView rest = QByteArrayView(file).sliced(bom.bytes.size());
        // UTF-8 is already the profile layer's form, so only the mark is cut.
        if (bom.encoding == FileEncoding::Utf8)
            return {bom.encoding, rest.toByteArray()};
        // ConvertInitialBom keeps a second mark right after the first as U+FEFF, which fromUtf8()
        // in turn keeps on the way back.
        QStringDecoder decoder(utf16(bom.encoding), QStringConverter::Flag::ConvertInitialBom);
        return {bom.encoding, QString(decoder.decode(rest)).toUtf8()};
    }
    return {FileEncoding::Ansi, file};
}

QByteArray fileBytesOf(const ProfileText &text)
{
    for (const Bom &bom : boms) {
        if (bom.encoding != text.encoding)
            continue;
        if (bom.encoding == FileEncoding::Utf8)
            return bom.bytes.toByteArray() + text.bytes;
        QStringEncoder encoder(utf16(bom.encoding), QStringConverter::Flag::ConvertInitialBom);
        // The UTF-8 text becomes UTF-16 again, a leading U+FEFF included, after the mark written
        // here.
        return bom.bytes.toByteArray() + QByteArray(encoder.encode(fromUtf8(text.bytes)));
    }
    return text.bytes;
}

QByteArray ansiValue(const QByteArray &value, FileEncoding encoding)
{
    return encoding == FileEncoding::Ansi ? value : toCp932(fromUtf8(value));
}

QByteArray valueInEncoding(const QByteArray &ansi, FileEncoding encoding)
{
    return encoding == FileEncoding::Ansi ? ansi : fromCp932(ansi).toUtf8();
}
