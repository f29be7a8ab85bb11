/*
 * Tests the conversion between QString and CP932 bytes done by toCp932() and fromCp932(). Each
 * test slot is paired with a _data slot whose named rows QTest runs one at a time. The roundTrips
 * rows must convert exactly in both directions. The encodesCharactersCp932Lacks rows check only
 * encoding: they pin which bytes a character gets when it has no CP932 form of its own. The
 * readsBadBytesAsReplacement rows check only decoding: they pin where U+FFFD appears for bytes
 * that spell no character.
 */
#include "scores/codepage.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestCodepage : public QObject
{
    Q_OBJECT

private slots:
    void roundTrips_data();
    void roundTrips();
    void encodesCharactersCp932Lacks_data();
    void encodesCharactersCp932Lacks();
    void readsBadBytesAsReplacement_data();
    void readsBadBytesAsReplacement();
};

namespace {

// Builds bytes 0x00 through 0x7F in order, control bytes included, so one row can check that each
// single-byte ASCII value passes through unchanged.
QByteArray everyAsciiByte()
{
    QByteArray bytes;
    for (int byte = 0; byte < 0x80; ++byte)
        bytes += static_cast<char>(byte);
    return bytes;
}

} // namespace

void TestCodepage::roundTrips_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("hiragana") << u"ぬぴ"_s << QByteArray("\x82\xCA\x82\xD2");
    QTest::newRow("kanji") << u"漢字"_s << QByteArray("\x8A\xBF\x8E\x9A");
    // Both pairs end in 0x5C, the ASCII backslash, so a decoder that takes a trail byte as a
    // character of its own fails here.
    QTest::newRow("trail byte 0x5C") << u"表ソ"_s << QByteArray("\x95\x5C\x83\x5C");
    QTest::newRow("full-width") << u"ＡＢ１"_s << QByteArray("\x82\x60\x82\x61\x82\x50");
    // Half-width katakana are single bytes from 0xA1 up, not lead bytes, so each one here is one
    // byte.
    QTest::newRow("half-width katakana") << u"ｱｲｳﾟ"_s << QByteArray("\xB1\xB2\xB3\xDF");
    QTest::newRow("NEC and IBM extensions") << u"①纊"_s << QByteArray("\x87\x40\xFA\x5C");
    QTest::newRow("Windows forms of JIS characters")
        << u"～－∥―￠￡￢"_s
        << QByteArray("\x81\x60\x81\x7C\x81\x61\x81\x5C\x81\x91\x81\x92\x81\xCA");
    // fromLatin1 maps each byte to the code point of the same value, which for 0x00 to 0x7F is the
    // text CP932 should give.
    QTest::newRow("every ASCII byte, 0x1A, 0x1C and 0x7F too")
        << QString::fromLatin1(everyAsciiByte()) << everyAsciiByte();
    QTest::newRow("mixed") << u"A ぬ\tｱ1"_s << QByteArray("A \x82\xCA\t\xB1\x31");
}

void TestCodepage::roundTrips()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(toCp932(text), bytes);
    QCOMPARE(fromCp932(bytes), text);
}

void TestCodepage::encodesCharactersCp932Lacks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    // JIS characters that Windows spells with other code points.
    QTest::newRow("wave dash") << u"\u301C"_s << QByteArray("\x81\x60");
    QTest::newRow("minus sign") << u"\u2212"_s << QByteArray("\x81\x7C");
    QTest::newRow("double vertical line") << u"\u2016"_s << QByteArray("\x81\x61");
    QTest::newRow("em dash") << u"\u2014"_s << QByteArray("\x81\x5C");
    QTest::newRow("cent sign") << u"\u00A2"_s << QByteArray("\x81\x91");
    QTest::newRow("pound sign") << u"\u00A3"_s << QByteArray("\x81\x92");
    QTest::newRow("not sign") << u"\u00AC"_s << QByteArray("\x81\xCA");
    QTest::newRow("wave dash among others")
        << u"1\u301C2ぬ"_s << QByteArray("1\x81\x60\x32\x82\xCA");
    // Characters without a CP932 form.
    QTest::newRow("hangul") << u"한"_s << QByteArray("?");
    QTest::newRow("hangul among others") << u"ぬ한ぴ"_s << QByteArray("\x82\xCA?\x82\xD2");
    // The emoji is a surrogate pair in the QString, yet it becomes one "?", not two.
    QTest::newRow("emoji is one character") << u"a\U0001F600b"_s << QByteArray("a?b");
    QTest::newRow("two emoji") << u"\U0001F600\U0001F600"_s << QByteArray("??");
    // A high surrogate with no partner still becomes exactly one "?", and the "x" after it is
    // kept.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + u'x' << QByteArray("?x");
}

void TestCodepage::encodesCharactersCp932Lacks()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(toCp932(text), bytes);
}

void TestCodepage::readsBadBytesAsReplacement_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("unused single bytes")
        << QByteArray("\x80\xA0\xFD\xFE\xFF") << u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"_s;
    // A lead byte at the very end has no trail to pair with and becomes one U+FFFD.
    QTest::newRow("cut lead byte") << QByteArray("a\x82") << u"a\uFFFD"_s;
    // Only the lead byte is replaced: the byte after it, "0" or the newline, is then read on its
    // own.
    QTest::newRow("lead byte before a byte that is no trail")
        << QByteArray("\x82\x30\x82\n") << u"\uFFFD0\uFFFD\n"_s;
    // 0x85 0x40 has the shape of a pair but maps to no character, so both bytes give one U+FFFD.
    QTest::newRow("unmapped pair") << QByteArray("\x85\x40\x61\x82\xCA") << u"\uFFFDaぬ"_s;
    QTest::newRow("reading goes on") << QByteArray("\x80\x82\xCA\xFF\xB1") << u"\uFFFDぬ\uFFFDｱ"_s;
}

void TestCodepage::readsBadBytesAsReplacement()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(fromCp932(bytes), text);
}

// Runs the slots without creating an application object; the conversions need no event loop.
QTEST_APPLESS_MAIN(TestCodepage)
#include "tst_codepage.moc"
