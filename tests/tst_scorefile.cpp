#include "scores/scorefile.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class TestScoreFile : public QObject
{
    Q_OBJECT

private slots:
    void savesNewFile();
    void loadsRows();
    void loadsNothingFromWhatIsNoRegularFile_data();
    void loadsNothingFromWhatIsNoRegularFile();
    void namesReadBackAsTyped_data();
    void namesReadBackAsTyped();
    void saveKeepsOtherLines();
    void saveKeepsLinkAndPermissionBits();
    void failedSaveChangesNothing_data();
    void failedSaveChangesNothing();
    void killedSaveLeavesOldOrNewFile();
};

namespace {

enum class Thing { Nothing, Directory, Fifo, DanglingLink, LinkToDevice };
enum class Obstacle {
    DirectoryIsFile,
    DirectoryMissing,
    PathIsDirectory,
    PathIsFifo,
    LinkToFifo,
    DirectoryLocked,
    DirectoryReadOnly,
    WriteFails
};

const std::array<qint16, 5> scores {1200, 900, -5, 0, 32767};
const std::array<QString, 5> names {u"ぬぴ太郎"_s, "Taro", "", "  two blanks", "\"quoted\""};
const QByteArray savedBytes = "[scoa]\r\n0=1200\r\n1=900\r\n2=-5\r\n3=0\r\n4=32767\r\n"
                              "[name]\r\n0=\x82\xCA\x82\xD2\x91\xBE\x98\x59\r\n1=Taro\r\n2=\r\n"
                              "3=\"  two blanks\"\r\n4=\"\"quoted\"\"\r\n";

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

mode_t modeBits(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Every entry under dir, with its kind, and a regular file's bytes and permission bits.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray state = "other";
        if (info.isSymLink())
            state = "link to " + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            state = "directory";
        else if (info.isFile())
            state = QByteArray::number(modeBits(path), 8) + ' ' + readBytes(path);
        entries.insert(QDir(dir).relativeFilePath(path), state);
    }
    return entries;
}

// Sets or clears the immutable attribute (chattr +i), which stops even root from adding files.
bool setImmutable(const QString &path, bool immutable)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

enum class SaveResult { Saved, Failed, NotRun };

// Saves in a child process, as nobody when the test runs as root, who ignores permission bits.
SaveResult saveWithoutPrivileges(const QString &path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const bool dropped = ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0);
        ::_exit(!dropped ? 2 : saveScoreFile(path, scores, names) ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)
        || WEXITSTATUS(status) > 1)
        return SaveResult::NotRun;
    return WEXITSTATUS(status) == 0 ? SaveResult::Saved : SaveResult::Failed;
}

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

} // namespace

void TestScoreFile::savesNewFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    QVERIFY(saveScoreFile(path, scores, names));
    QCOMPARE(readBytes(path), savedBytes);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList {"scoa.ini"});
}

void TestScoreFile::loadsRows()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    QVERIFY(writeBytes(path,
                       "[NAME]\r\n1=\x82\xCA\x82\xD2\r\n0=\"  x \"\r\n"
                       "[scoa]\n0=1200\n1=-5\n2=4294967297\n3=junk\n"));
    const auto rows = loadScoreFile(path);
    const std::array<qint32, 5> expectedScores {1200, -5, 1, 0, 0};
    const std::array<QString, 5> expectedNames {"  x ", u"ぬぴ"_s, "", "", ""};
    for (int row = 0; row < 5; ++row) {
        QCOMPARE(rows[row].score, expectedScores[row]);
        QCOMPARE(rows[row].name, expectedNames[row]);
    }
}

void TestScoreFile::loadsNothingFromWhatIsNoRegularFile_data()
{
    QTest::addColumn<Thing>("thing");

    QTest::newRow("nothing") << Thing::Nothing;
    QTest::newRow("directory") << Thing::Directory;
    QTest::newRow("FIFO") << Thing::Fifo;
    QTest::newRow("dangling link") << Thing::DanglingLink;
    QTest::newRow("link to a device") << Thing::LinkToDevice;
}

void TestScoreFile::loadsNothingFromWhatIsNoRegularFile()
{
    QFETCH(Thing, thing);
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    switch (thing) {
    case Thing::Nothing:
        break;
    case Thing::Directory:
        QVERIFY(QDir(dir.path()).mkdir("scoa.ini"));
        break;
    case Thing::Fifo:
        QVERIFY(makeFifo(path));
        break;
    case Thing::DanglingLink:
        QVERIFY(QFile::link("gone.ini", path));
        break;
    case Thing::LinkToDevice:
        QVERIFY(QFile::link("/dev/zero", path));
        break;
    }
    const auto before = snapshot(dir.path());

    for (const StoredRow &row : loadScoreFile(path)) {
        QCOMPARE(row.score, 0);
        QCOMPARE(row.name, QString());
    }
    QCOMPARE(snapshot(dir.path()), before);
}

void TestScoreFile::namesReadBackAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("readBack");

    const QString controls = u"a\tb\x01"
                             "c\x7F"
                             "d\u0085e\u2028f\u2029g"_s
        + QChar(0) + 'h';
    QTest::newRow("Japanese") << u"ぬぴ太郎"_s << u"ぬぴ太郎"_s;
    QTest::newRow("line breaks become one space each")
        << QString("a\r\nb\nc\rd") << QString("a b c d");
    QTest::newRow("line breaks at the ends") << QString("\nTaro\r\n") << QString(" Taro ");
    QTest::newRow("other control characters dropped") << controls << QString("abcdefgh");
    QTest::newRow("blanks at the ends") << QString("  Taro  ") << QString("  Taro  ");
    QTest::newRow("double-quoted") << QString("\"Taro\"") << QString("\"Taro\"");
    QTest::newRow("single-quoted") << QString("'Taro'") << QString("'Taro'");
    QTest::newRow("two quote characters") << QString("\"\"") << QString("\"\"");
    QTest::newRow("quote at one end") << QString("\"Taro") << QString("\"Taro");
    QTest::newRow("ideographic spaces") << u"\u3000Taro\u3000"_s << u"\u3000Taro\u3000"_s;
    QTest::newRow("profile syntax") << QString("=;[x]") << QString("=;[x]");
    QTest::newRow("character without CP932 form") << u"a\U0001F600"_s << QString("a?");
    QTest::newRow("JIS wave dash") << u"\u301C"_s << u"\uFF5E"_s;
}

void TestScoreFile::namesReadBackAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, readBack);
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    std::array<QString, 5> typedNames = names;
    typedNames[1] = typed;
    QVERIFY(saveScoreFile(path, scores, typedNames));
    QCOMPARE(loadScoreFile(path)[1].name, readBack);
}

void TestScoreFile::saveKeepsOtherLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    QVERIFY(writeBytes(path,
                       "; scores\n\n[Options]\r\nSound=on\r\n[SCOA]\n0 = 10\n; keep\n2=x\n"
                       "Extra=1\n\n[name]\r\n0=\"old\"\r\n[scoa]\r\n0=99"));
    QVERIFY(saveScoreFile(path, {5, 4, 3, 2, 1}, {"a", "b", "c", "d", "e"}));
    QCOMPARE(readBytes(path),
             QByteArray("; scores\n\n[Options]\r\nSound=on\r\n[SCOA]\n0=5\n; keep\n2=3\nExtra=1\n"
                        "1=4\r\n3=2\r\n4=1\r\n\n[name]\r\n0=a\r\n1=b\r\n2=c\r\n3=d\r\n4=e\r\n"
                        "[scoa]\r\n0=99"));
}

void TestScoreFile::saveKeepsLinkAndPermissionBits()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    const QString target = dir.filePath("real/target.ini");
    QVERIFY(QDir(dir.path()).mkdir("real"));
    QVERIFY(writeBytes(target, "[scoa]\r\n0=1\r\n"));
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0604) == 0);
    QVERIFY(QFile::link("real/target.ini", path));

    QVERIFY(saveScoreFile(path, scores, names));
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(QFileInfo(path).symLinkTarget(), target);
    QCOMPARE(modeBits(target), mode_t(0604));
    QCOMPARE(snapshot(dir.path()).keys(), QStringList({"real", "real/target.ini", "scoa.ini"}));
    QCOMPARE(loadScoreFile(path)[0].name, names[0]);
}

void TestScoreFile::failedSaveChangesNothing_data()
{
    QTest::addColumn<Obstacle>("obstacle");

    QTest::newRow("directory is a regular file") << Obstacle::DirectoryIsFile;
    QTest::newRow("directory missing") << Obstacle::DirectoryMissing;
    QTest::newRow("scoa.ini is a directory") << Obstacle::PathIsDirectory;
    QTest::newRow("scoa.ini is a FIFO") << Obstacle::PathIsFifo;
    QTest::newRow("scoa.ini links to a FIFO") << Obstacle::LinkToFifo;
    QTest::newRow("no file can be made in the directory") << Obstacle::DirectoryLocked;
    QTest::newRow("directory not writable, file writable") << Obstacle::DirectoryReadOnly;
    QTest::newRow("writing fails") << Obstacle::WriteFails;
}

void TestScoreFile::failedSaveChangesNothing()
{
    QFETCH(Obstacle, obstacle);
    QTemporaryDir dir;
    QString path = dir.filePath("scoa.ini");
    const QByteArray oldBytes = "[scoa]\r\n0=1\r\n[name]\r\n0=old\r\n";
    QVERIFY(writeBytes(dir.filePath("other.ini"), oldBytes));
    const auto unlock = qScopeGuard([&] {
        setImmutable(dir.path(), false);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    switch (obstacle) {
    case Obstacle::DirectoryIsFile:
        path = dir.filePath("other.ini/scoa.ini");
        break;
    case Obstacle::DirectoryMissing:
        path = dir.filePath("missing/scoa.ini");
        break;
    case Obstacle::PathIsDirectory:
        QVERIFY(QDir(dir.path()).mkdir("scoa.ini"));
        QVERIFY(writeBytes(dir.filePath("scoa.ini/inside"), oldBytes));
        break;
    case Obstacle::PathIsFifo:
        QVERIFY(makeFifo(path));
        break;
    case Obstacle::LinkToFifo:
        QVERIFY(makeFifo(dir.filePath("fifo")));
        QVERIFY(QFile::link("fifo", path));
        break;
    case Obstacle::DirectoryLocked:
        QVERIFY(writeBytes(path, oldBytes));
        if (!setImmutable(dir.path(), true))
            QSKIP("This file system cannot make a directory immutable");
        break;
    case Obstacle::DirectoryReadOnly:
        QVERIFY(writeBytes(path, oldBytes));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0555) == 0);
        break;
    case Obstacle::WriteFails:
        QVERIFY(writeBytes(path, oldBytes));
        break;
    }
    const auto before = snapshot(dir.path());

    // A file size limit makes writing fail even for root.
    rlimit oldLimit = {};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &oldLimit) == 0);
    rlimit limit = oldLimit;
    if (obstacle == Obstacle::WriteFails)
        limit.rlim_cur = 16;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
    const SaveResult saved = obstacle == Obstacle::DirectoryReadOnly
        ? saveWithoutPrivileges(path)
        : (saveScoreFile(path, scores, names) ? SaveResult::Saved : SaveResult::Failed);
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(saved, SaveResult::Failed);
    QCOMPARE(snapshot(dir.path()), before);
}

void TestScoreFile::killedSaveLeavesOldOrNewFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    QVERIFY(saveScoreFile(path, scores, names));
    const QByteArray oldBytes = readBytes(path);
    const std::array<qint16, 5> newScores {-1, 2, -3, 4, -5};
    const std::array<QString, 5> newNames {"one", u"二"_s, " three", "", "'five'"};
    QByteArray newBytes;
    {
        QTemporaryDir scratch;
        QVERIFY(QFile::copy(path, scratch.filePath("scoa.ini")));
        QVERIFY(saveScoreFile(scratch.filePath("scoa.ini"), newScores, newNames));
        newBytes = readBytes(scratch.filePath("scoa.ini"));
    }
    QVERIFY(newBytes != oldBytes);
    QStringList arguments {path};
    for (int row = 0; row < 5; ++row)
        arguments << QString::number(newScores[row]) << newNames[row];

    // Linux cannot rename an unnamed file over another, so QSaveFile links the finished file
    // under a temporary name just before renaming it: a kill between the two leaves that name.
    const QRegularExpression temporaryName("^scoa\\.ini\\.[A-Za-z0-9]{6}$");
    int oldSeen = 0;
    int newSeen = 0;
    int interruptedRenames = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        QVERIFY(writeBytes(path, oldBytes));
        QProcess saver;
        saver.start(SCORESAVER_PATH, arguments);
        QVERIFY(saver.waitForReadyRead(10000));
        QThread::usleep(QRandomGenerator::global()->bounded(20000));
        saver.kill();
        QVERIFY(saver.waitForFinished(10000));
        QCOMPARE(saver.exitStatus(), QProcess::CrashExit);

        const QByteArray bytes = readBytes(path);
        QVERIFY2(bytes == oldBytes || bytes == newBytes, bytes.constData());
        (bytes == oldBytes ? oldSeen : newSeen) += 1;
        QStringList others
            = QDir(dir.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        others.removeOne("scoa.ini");
        if (others.isEmpty())
            continue;
        QCOMPARE(others.size(), 1);
        QVERIFY2(temporaryName.match(others[0]).hasMatch(), qPrintable(others[0]));
        QCOMPARE(readBytes(dir.filePath(others[0])), bytes == oldBytes ? newBytes : oldBytes);
        QVERIFY(QFile::remove(dir.filePath(others[0])));
        ++interruptedRenames;
    }
    qInfo("killed 200 saves: %d left the old table, %d the new, %d between link and rename",
          oldSeen, newSeen, interruptedRenames);
    QVERIFY(oldSeen > 0);
    QVERIFY(newSeen > 0);
}

QTEST_GUILESS_MAIN(TestScoreFile)
#include "tst_scorefile.moc"
