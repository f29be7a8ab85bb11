/*
 * Tests a profile reader and writer that work on INI-style raw bytes. profileValues looks up a
 * list of section/key pairs and returns one optional value per pair. profileInt and profileString
 * turn such a value into a 32-bit integer or a cut string, and profileWithEntries returns the data
 * with entries written in. Each data-driven test fills a table in its _data slot, and the slot of
 * the same name fetches one row and compares. The rows fix the parsing rules: any mix of CR, LF
 * and CRLF ends lines, only ASCII letters fold in names, blanks are trimmed, one pair of matching
 * quotes is removed, and only the first section and first key of a name count.
 */
#include "scores/profile.h"

#include <QRandomGenerator>
#include <QTest>

#include <limits>

using OptionalBytes = std::optional<QByteArray>;

namespace QTest {
// Lets QCOMPARE print an OptionalBytes on failure, with "nullopt" for an empty one; the returned
// string comes from new[] through qstrdup or the QByteArray overload, and QTest deletes it.
template<>
char *toString(const OptionalBytes &value)
{
    return value ? toString(*value) : qstrdup("nullopt");
}
} // namespace QTest

class TestProfile : public QObject
{
    Q_OBJECT

private slots:
    void readsValue_data();
    void readsValue();
    void readsEveryKeyAskedInOnePass();
    void readsIntegers_data();
    void readsIntegers();
    void cutsStrings_data();
    void cutsStrings();
    void readsPastHostileData_data();
    void readsPastHostileData();
    void writesNewFile();
    void writesEntry_data();
    void writesEntry();
};

namespace {

// A CRLF file with two sections of five keys each, shared by several tests; row 0 of name holds
// non-ASCII bytes that must come back unchanged.
const QByteArray windowsFile = "[scoa]\r\n0=1200\r\n1=900\r\n2=-5\r\n3=0\r\n4=0\r\n"
                               "[name]\r\n0=\x82\xCA\x82\xD2\r\n1=Taro\r\n2=\r\n3=\r\n4=\r\n";

// A literal's bytes, NUL bytes included.
template<size_t size>
QByteArray bytes(const char (&text)[size])
{
    // size counts the literal's terminating NUL, so size - 1 keeps embedded NULs but drops the
    // terminator; constructing from a plain char pointer would stop at the first NUL.
    return QByteArray(text, size - 1);
}

} // namespace

void TestProfile::readsValue_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<OptionalBytes>("value");

    QTest::newRow("file as Windows writes it")
        << windowsFile << QByteArray("name") << QByteArray("0")
        << OptionalBytes("\x82\xCA\x82\xD2");
    QTest::newRow("LF line breaks") << QByteArray("[scoa]\n0=1\n1=2\n") << QByteArray("scoa")
                                    << QByteArray("1") << OptionalBytes("2");
    QTest::newRow("CR line breaks") << QByteArray("[scoa]\r0=1\r1=2\r") << QByteArray("scoa")
                                    << QByteArray("1") << OptionalBytes("2");
    // LF followed by CR is not a CRLF pair, yet both sections still parse.
    QTest::newRow("mixed line breaks")
        << QByteArray("[a]\n\r0=1\r\n[scoa]\r1=2\n") << QByteArray("scoa") << QByteArray("1")
        << OptionalBytes("2");
    QTest::newRow("names without regard to case")
        << QByteArray("[ScOa]\r\nKEYx=1\r\n") << QByteArray("sCoA") << QByteArray("keyX")
        << OptionalBytes("1");
    // 0xC1 and 0xE1 differ only in bit 0x20, like an ASCII letter pair, but because they are not
    // ASCII they must not match.
    QTest::newRow("only ASCII letters fold")
        << QByteArray("[scoa]\r\n\xC1=1\r\n") << QByteArray("scoa") << QByteArray("\xE1")
        << OptionalBytes();
    QTest::newRow("value keeps its case")
        << QByteArray("[scoa]\r\n0=TaRo\r\n") << QByteArray("scoa") << QByteArray("0")
        << OptionalBytes("TaRo");
    QTest::newRow("blanks trimmed")
        << QByteArray("\t [ \tscoa\t ] \r\n \t0\t = \tTa ro\t \r\n") << QByteArray("scoa")
        << QByteArray("0") << OptionalBytes("Ta ro");
    QTest::newRow("double quotes removed")
        << QByteArray("[scoa]\r\n0= \" a b \" \r\n") << QByteArray("scoa") << QByteArray("0")
        << OptionalBytes(" a b ");
    QTest::newRow("single quotes removed")
        << QByteArray("[scoa]\r\n0='x'\r\n") << QByteArray("scoa") << QByteArray("0")
        << OptionalBytes("x");
    // Only the outer pair is removed, so the value keeps its inner quotes.
    QTest::newRow("one pair of quotes removed")
        << QByteArray("[scoa]\r\n0=\"\"x\"\"\r\n") << QByteArray("scoa") << QByteArray("0")
        << OptionalBytes("\"x\"");
    QTest::newRow("mismatched quotes kept")
        << QByteArray("[scoa]\r\n0=\"x'\r\n") << QByteArray("scoa") << QByteArray("0")
        << OptionalBytes("\"x'");
    QTest::newRow("lone quote kept") << QByteArray("[scoa]\r\n0=\"\r\n") << QByteArray("scoa")
                                     << QByteArray("0") << OptionalBytes("\"");
    QTest::newRow("empty value") << QByteArray("[scoa]\r\n0=\r\n") << QByteArray("scoa")
                                 << QByteArray("0") << OptionalBytes("");
    // The second [scoa] holds key 0, but only the first section of a name is searched, so the
    // lookup finds nothing.
    QTest::newRow("first section of a name only")
        << QByteArray("[scoa]\r\n1=a\r\n[scoa]\r\n0=b\r\n") << QByteArray("scoa") << QByteArray("0")
        << OptionalBytes();
    QTest::newRow("first key of a name wins")
        << QByteArray("[scoa]\r\n0=a\r\n0=b\r\n") << QByteArray("scoa") << QByteArray("0")
        << OptionalBytes("a");
    QTest::newRow("comment") << QByteArray("[scoa]\r\n \t;0=a\r\n0=b\r\n") << QByteArray("scoa")
                             << QByteArray("0") << OptionalBytes("b");
    QTest::newRow("semicolon inside a value")
        << QByteArray("[scoa]\r\n0=5 ; best\r\n") << QByteArray("scoa") << QByteArray("0")
        << OptionalBytes("5 ; best");
    // A key above every header belongs to no section.
    QTest::newRow("keys before the first section")
        << QByteArray("0=a\r\n[scoa]\r\n") << QByteArray("scoa") << QByteArray("0")
        << OptionalBytes();
    QTest::newRow("keys of another section")
        << QByteArray("[name]\r\n0=a\r\n[scoa]\r\n1=b\r\n") << QByteArray("scoa") << QByteArray("0")
        << OptionalBytes();
    QTest::newRow("line without = is no key")
        << QByteArray("[scoa]\r\n0\r\n0=b\r\n") << QByteArray("scoa") << QByteArray("0")
        << OptionalBytes("b");
    QTest::newRow("= inside a value") << QByteArray("[scoa]\r\n0=a=b\r\n") << QByteArray("scoa")
                                      << QByteArray("0") << OptionalBytes("a=b");
    // The header name spans from the first [ to the last ] of the line, and text after that ] is
    // ignored.
    QTest::newRow("section name runs to the last ]")
        << QByteArray("[sc]oa] x\r\n0=a\r\n") << QByteArray("sc]oa") << QByteArray("0")
        << OptionalBytes("a");
    QTest::newRow("[ without ] is no section")
        << QByteArray("[scoa]\r\n[name\r\n0=a\r\n") << QByteArray("scoa") << QByteArray("0")
        << OptionalBytes("a");
    // Built with bytes() so that the NULs reach the parser; the value must keep them.
    QTest::newRow("NUL bytes kept") << bytes("[scoa]\0\r\n0=a\0b\r\n") << QByteArray("scoa")
                                    << QByteArray("0") << OptionalBytes(bytes("a\0b"));
    QTest::newRow("missing section")
        << windowsFile << QByteArray("other") << QByteArray("0") << OptionalBytes();
}

void TestProfile::readsValue()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(OptionalBytes, value);
    // One result per requested pair, in request order, so a single key yields a vector of size 1.
    const auto values = profileValues(data, {{section, key}});
    QCOMPARE(values.size(), size_t(1));
    QCOMPARE(values[0], value);
}

void TestProfile::readsEveryKeyAskedInOnePass()
{
    // Keys come in an order unrelated to the file. "scoa"/"9" and "name"/"9" exist only in the
    // appended second sections and so read nullopt, "SCOA" matches without regard to case, and
    // "other" is absent.
    const std::vector<ProfileKey> keys {{"name", "0"}, {"scoa", "4"}, {"scoa", "9"}, {"other", "0"},
                                        {"SCOA", "2"}, {"name", "1"}, {"scoa", "0"}, {"name", "9"}};
    const std::vector<OptionalBytes> expected {QByteArray("\x82\xCA\x82\xD2"),
                                               QByteArray("0"),
                                               std::nullopt,
                                               std::nullopt,
                                               QByteArray("-5"),
                                               QByteArray("Taro"),
                                               QByteArray("1200"),
                                               std::nullopt};
    QCOMPARE(profileValues(windowsFile + "[scoa]\r\n9=late\r\n[name]\r\n9=late\r\n", keys),
             expected);
}

void TestProfile::readsIntegers_data()
{
    QTest::addColumn<OptionalBytes>("value");
    QTest::addColumn<qint32>("number");

    // Both a missing and an empty value give the default 7; any other text gives 0 when it has no
    // leading digits.
    QTest::newRow("missing reads the default") << OptionalBytes() << 7;
    QTest::newRow("empty reads the default") << OptionalBytes("") << 7;
    QTest::newRow("zero") << OptionalBytes("0") << 0;
    QTest::newRow("negative") << OptionalBytes("-5") << -5;
    QTest::newRow("plus sign") << OptionalBytes("+5") << 5;
    // Parsing stops at the first non-digit, so 12abc3 reads 12.
    QTest::newRow("digits up to the first other character") << OptionalBytes("12abc3") << 12;
    QTest::newRow("no digits") << OptionalBytes("abc") << 0;
    QTest::newRow("sign alone") << OptionalBytes("-") << 0;
    // The expected results reduce the number modulo 2^32 into a signed 32-bit value: 4294967297 =
    // 2^32 + 1 gives 1, and 2^31 gives the minimum.
    QTest::newRow("wraps past 2^32") << OptionalBytes("4294967297") << 1;
    QTest::newRow("wraps to negative")
        << OptionalBytes("2147483648") << std::numeric_limits<qint32>::min();
    QTest::newRow("2^32 - 1") << OptionalBytes("4294967295") << -1;
    // -2147483649 is -2^31 - 1, which wraps to 2^31 - 1.
    QTest::newRow("negative wraps") << OptionalBytes("-2147483649") << 2147483647;
    // 10^20 mod 2^32 is 1661992960, so 10^20 - 1 gives 1661992959.
    QTest::newRow("twenty digits") << OptionalBytes("99999999999999999999") << 1661992959;
}

void TestProfile::readsIntegers()
{
    QFETCH(OptionalBytes, value);
    QFETCH(qint32, number);
    QCOMPARE(profileInt(value, 7), number);
}

void TestProfile::cutsStrings_data()
{
    QTest::addColumn<OptionalBytes>("value");
    QTest::addColumn<QByteArray>("defaultValue");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<QByteArray>("result");

    // With bufferSize 256 at most 255 bytes come back, leaving one byte of the buffer for the
    // terminator.
    const QByteArray a254(254, 'a');
    QTest::newRow("missing reads the default")
        << OptionalBytes() << QByteArray("dflt") << 256 << QByteArray("dflt");
    QTest::newRow("fits") << OptionalBytes("Taro") << QByteArray() << 256 << QByteArray("Taro");
    QTest::newRow("cut to 255 bytes")
        << OptionalBytes(QByteArray(300, 'a')) << QByteArray() << 256 << QByteArray(255, 'a');
    // 254 bytes plus a two-byte character make 256; its trail byte would not fit, so the lead byte
    // is dropped too, leaving 254.
    QTest::newRow("two-byte character not split")
        << OptionalBytes(a254 + "\x82\xCA") << QByteArray() << 256 << a254;
    // 253 + 2 = 255 fits exactly, and the trailing b is cut.
    QTest::newRow("two-byte character that fits")
        << OptionalBytes(a254.left(253) + "\x82\xCA" + "b") << QByteArray() << 256
        << a254.left(253) + "\x82\xCA";
    // One a plus 127 pairs is 255 bytes. Scanning pairs from the start shows that the last \x81 is
    // a trail byte, so it is kept. Checking only the final byte would take it for a lead and drop
    // it.
    QTest::newRow("trail bytes that look like lead bytes")
        << OptionalBytes("a" + QByteArray("\x81\x81").repeated(127) + "b") << QByteArray() << 256
        << "a" + QByteArray("\x81\x81").repeated(127);
    // This byte counts as a whole character, so the first one fits as byte 255 and only the second
    // is cut.
    QTest::newRow("half-width katakana is one byte")
        << OptionalBytes(a254 + "\xB1\xB1") << QByteArray() << 256 << a254 + "\xB1";
    // The result ends at the first NUL, unlike profileValues, which keeps NULs.
    QTest::newRow("ends at NUL") << OptionalBytes(bytes("ab\0cd")) << QByteArray() << 256
                                 << QByteArray("ab");
    QTest::newRow("default cut too")
        << OptionalBytes() << QByteArray(300, 'd') << 256 << QByteArray(255, 'd');
    // A one-byte buffer has room only for the terminator, so the result is empty.
    QTest::newRow("buffer of one byte")
        << OptionalBytes("abc") << QByteArray() << 1 << QByteArray();
}

void TestProfile::cutsStrings()
{
    QFETCH(OptionalBytes, value);
    QFETCH(QByteArray, defaultValue);
    QFETCH(int, bufferSize);
    QFETCH(QByteArray, result);
    QCOMPARE(profileString(value, defaultValue, bufferSize), result);
}

void TestProfile::readsPastHostileData_data()
{
    QTest::addColumn<QByteArray>("data");

    // Every row ends with this section, so a parser that gets lost in the noise before it fails to
    // find 42.
    const QByteArray tail = "\r\n[scoa]\r\n0=42\r\n";
    QTest::newRow("NUL bytes") << bytes("\0[\0=\0]\0\r\n\0\0") + tail;
    // A [ without ] on a key line starts a 10 MiB key, and the final 0=42 has no line break after
    // it.
    QTest::newRow("10 MB line in the section")
        << QByteArray("[scoa]\r\n [") + QByteArray(10 << 20, 'x') + "=y\r\n0=42";
    // 2^20 line breaks followed by the header check that long runs of empty lines are handled.
    QTest::newRow("a million CRs, then LF") << QByteArray(1 << 20, '\r') + "\n[scoa]\n0=42";
    QTest::newRow("a million LFs, then CR") << QByteArray(1 << 20, '\n') + "\r[scoa]\r0=42";
    QByteArray sections;
    for (int i = 0; i < 10000; ++i)
        sections += "[s" + QByteArray::number(i) + "]\r\n0=" + QByteArray::number(i) + "\r\n";
    QTest::newRow("ten thousand sections") << sections + tail;
    QByteArray noise(1 << 20, '\0');
    // A fixed seed keeps the noise the same on every run; fillRange writes size / 4 words of 32
    // bits, covering the whole 1 MiB.
    QRandomGenerator random(932);
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    QTest::newRow("binary noise") << noise + tail;
}

void TestProfile::readsPastHostileData()
{
    QFETCH(QByteArray, data);
    // The name lookup checks that no section named name appears out of the noise.
    const auto values = profileValues(data, {{"scoa", "0"}, {"name", "0"}});
    QCOMPARE(values[0], OptionalBytes("42"));
    QCOMPARE(values[1], OptionalBytes());
}

void TestProfile::writesNewFile()
{
    // Entries alternate between the two sections; the result must still group them by section, in
    // order of first use, with keys in the order given.
    std::vector<ProfileEntry> entries;
    for (int row = 0; row < 5; ++row) {
        const QByteArray key = QByteArray::number(row);
        entries.push_back({{"scoa", key}, QByteArray::number(100 - row)});
        entries.push_back({{"name", key}, "n" + key});
    }
    // Starting from empty data, the new file uses CRLF after each header and each key.
    QCOMPARE(profileWithEntries({}, entries),
             QByteArray("[scoa]\r\n0=100\r\n1=99\r\n2=98\r\n3=97\r\n4=96\r\n"
                        "[name]\r\n0=n0\r\n1=n1\r\n2=n2\r\n3=n3\r\n4=n4\r\n"));
}

void TestProfile::writesEntry_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("result");

    // Each row writes "key=x" into the data.
    QTest::newRow("replaced where it stands, keeping its line break")
        << QByteArray("[scoa]\n; best\n0=1\n9=y\n") << QByteArray("scoa") << QByteArray("0")
        << QByteArray("[scoa]\n; best\n0=x\n9=y\n");
    // Leading blanks, blanks around = and the key's stored case all give way to a fresh key=x line
    // written with the requested key's case.
    QTest::newRow("whole line replaced")
        << QByteArray("[SCOA]\r\n \tKey = 1 \r\n") << QByteArray("scoa") << QByteArray("key")
        << QByteArray("[SCOA]\r\nkey=x\r\n");
    QTest::newRow("first key of the first section replaced")
        << QByteArray("[scoa]\r\n0=1\r\n0=2\r\n[scoa]\r\n0=3\r\n") << QByteArray("scoa")
        << QByteArray("0") << QByteArray("[scoa]\r\n0=x\r\n0=2\r\n[scoa]\r\n0=3\r\n");
    QTest::newRow("last line replaced without a line break")
        << QByteArray("[scoa]\r\n0=1") << QByteArray("scoa") << QByteArray("0")
        << QByteArray("[scoa]\r\n0=x");
    // The new key goes right after the section's last key line, ahead of the blank line and
    // comment that come before the next header.
    QTest::newRow("new key after the last key of its section")
        << QByteArray("[scoa]\r\n0=1\r\n\r\n; note\r\n[name]\r\n") << QByteArray("scoa")
        << QByteArray("1") << QByteArray("[scoa]\r\n0=1\r\n1=x\r\n\r\n; note\r\n[name]\r\n");
    // With no key lines in the section, the entry goes directly under the header, before the
    // comment.
    QTest::newRow("new key right after the header of a section without keys")
        << QByteArray("[scoa]\r\n;1=a\r\n\r\n[name]\r\n") << QByteArray("scoa") << QByteArray("1")
        << QByteArray("[scoa]\r\n1=x\r\n;1=a\r\n\r\n[name]\r\n");
    // A CRLF is first added to end the unterminated last line, and the new line then takes CRLF
    // even though the file uses LF.
    QTest::newRow("new key after a last line without a line break")
        << QByteArray("[scoa]\n0=1") << QByteArray("scoa") << QByteArray("1")
        << QByteArray("[scoa]\n0=1\r\n1=x\r\n");
    QTest::newRow("new key in the first section of the name")
        << QByteArray("[scoa]\r\n[name]\r\n[scoa]\r\n1=a\r\n") << QByteArray("scoa")
        << QByteArray("1") << QByteArray("[scoa]\r\n1=x\r\n[name]\r\n[scoa]\r\n1=a\r\n");
    // A key above every header is not in a section, so scoa is created at the end.
    QTest::newRow("new section at the end")
        << QByteArray("1=a\r\n[other]\r\n1=b\r\n") << QByteArray("scoa") << QByteArray("1")
        << QByteArray("1=a\r\n[other]\r\n1=b\r\n[scoa]\r\n1=x\r\n");
    QTest::newRow("line break added before a new section")
        << QByteArray("[other]\na=b") << QByteArray("scoa") << QByteArray("1")
        << QByteArray("[other]\na=b\r\n[scoa]\r\n1=x\r\n");
    // A trailing lone CR already ends the last line, so no extra break is added before the new
    // header.
    QTest::newRow("CR is a final line break")
        << QByteArray("[other]\ra=b\r") << QByteArray("scoa") << QByteArray("1")
        << QByteArray("[other]\ra=b\r[scoa]\r\n1=x\r\n");
}

void TestProfile::writesEntry()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, result);
    // Every row writes the value x for one section and key.
    QCOMPARE(profileWithEntries(data, {{{section, key}, "x"}}), result);
}

// Runs the private slots in declaration order without a QApplication; each _data slot supplies
// rows to the slot of the same name.
QTEST_APPLESS_MAIN(TestProfile)
#include "tst_profile.moc"
