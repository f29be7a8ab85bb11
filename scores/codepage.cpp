#include "scores/codepage.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringView>

#include <algorithm>

namespace {

// Windows spells these JIS X 0208 characters with other code points.
QChar foldedForCp932(QChar c)
{
    switch (c.unicode()) {
    case 0x301C: // WAVE DASH
        return QChar(0xFF5E);
    case 0x2212: // MINUS SIGN
        return QChar(0xFF0D);
    case 0x2016: // DOUBLE VERTICAL LINE
        return QChar(0x2225);
    case 0x2014: // EM DASH
        return QChar(0x2015);
    case 0x00A2: // CENT SIGN
        return QChar(0xFFE0);
    case 0x00A3: // POUND SIGN
        return QChar(0xFFE1);
    case 0x00AC: // NOT SIGN
        return QChar(0xFFE2);
    default:
        return c;
    }
}

bool isAscii(QChar c)
{
    return c.unicode() < 0x80;
}

bool isTrailByte(uchar byte)
{
    return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

bool isHalfwidthKatakana(uchar byte)
{
    return byte >= 0xA1 && byte <= 0xDF;
}

// The length of the half-width katakana or two-byte character at data[i], or 0 for ASCII and
// for bytes that are no CP932 character.
qsizetype convertibleWidth(QByteArrayView data, qsizetype i)
{
    const auto byte = static_cast<uchar>(data[i]);
    if (isHalfwidthKatakana(byte))
        return 1;
    if (isCp932LeadByte(data[i]) && i + 1 < data.size()
        && isTrailByte(static_cast<uchar>(data[i + 1])))
        return 2;
    return 0;
}

// Encodes a run without ASCII. Qt flags a character that has no CP932 form but writes FC FC
// for it; Windows writes "?", so after an error the run is encoded again one character (one
// surrogate pair) at a time, each with a new encoder: resetState() does not clear the error
// of an ICU converter. Without a CP932 converter in Qt every character becomes "?".
QByteArray encodedRun(QStringView run)
{
    QStringEncoder encoder("CP932", QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(run);
    if (encoder.isValid() && !encoder.hasError())
        return bytes;
    bytes.clear();
    for (qsizetype i = 0; i < run.size();) {
        const bool pair
            = run[i].isHighSurrogate() && i + 1 < run.size() && run[i + 1].isLowSurrogate();
        const qsizetype length = pair ? 2 : 1;
        QStringEncoder characterEncoder("CP932", QStringConverter::Flag::Stateless);
        const QByteArray character = characterEncoder.encode(run.sliced(i, length));
        const bool encoded = characterEncoder.isValid() && !characterEncoder.hasError();
        bytes += encoded ? character : QByteArray("?");
        i += length;
    }
    return bytes;
}

} // namespace

bool isCp932LeadByte(char byte)
{
    const auto value = static_cast<uchar>(byte);
    return (value >= 0x81 && value <= 0x9F) || (value >= 0xE0 && value <= 0xFC);
}

QByteArray toCp932(const QString &text)
{
    QString folded = text;
    for (QChar &c : folded)
        c = foldedForCp932(c);

    // ASCII is copied as it is: ICU's table for CP932 swaps 0x1A, 0x1C and 0x7F.
    QByteArray bytes;
    bytes.reserve(folded.size() * 2);
    for (qsizetype start = 0; start < folded.size();) {
        const bool ascii = isAscii(folded[start]);
        qsizetype end = start + 1;
        while (end < folded.size() && isAscii(folded[end]) == ascii)
            ++end;
        const QStringView run = QStringView(folded).sliced(start, end - start);
        bytes += ascii ? run.toLatin1() : encodedRun(run);
        start = end;
    }
    return bytes;
}

QString fromCp932(const QByteArray &bytes)
{
    // ICU's table swaps 0x1A, 0x1C and 0x7F, reads 0x80, 0xA0 and 0xFD-0xFF as U+001A and drops
    // a cut lead byte, so it is handed only whole two-byte characters and half-width katakana.
    // Without a CP932 converter in Qt they read as U+FFFD.
    QStringDecoder decoder("CP932", QStringConverter::Flag::Stateless);
    const bool convertible = decoder.isValid();
    QString text;
    text.reserve(bytes.size());
    const QByteArrayView data(bytes);
    qsizetype pending = 0; // start of the bytes not yet decoded by the converter
    const auto decodePending = [&](qsizetype end) {
        if (end > pending)
            text += QString(decoder.decode(data.sliced(pending, end - pending)));
    };
    for (qsizetype i = 0; i < data.size();) {
        const qsizetype width = convertibleWidth(data, i);
        if (convertible && width > 0) {
            i += width;
            continue;
        }
        decodePending(i);
        const auto byte = static_cast<uchar>(data[i]);
        text += byte < 0x80 ? QChar(byte) : QChar(QChar::ReplacementCharacter);
        i += std::max<qsizetype>(width, 1);
        pending = i;
    }
    decodePending(data.size());
    return text;
}
