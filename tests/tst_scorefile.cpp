#include "scores/profile.h"
#include "scores/scorefile.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <optional>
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
    void loadsNothingFromWhatIsNoScoreFile_data();
    void loadsNothingFromWhatIsNoScoreFile();
    void namesReadBackAsTyped_data();
    void namesReadBackAsTyped();
    void saveKeepsOtherLines();
    void unicodeFileKeepsItsEncoding_data();
    void unicodeFileKeepsItsEncoding();
    void saveKeepsLinkAndPermissionBits();
    void saveKeepsOwnerWhereAllowed_data();
    void saveKeepsOwnerWhereAllowed();
    void recordEntersTheFileAsItStands_data();
    void recordEntersTheFileAsItStands();
    void failedSaveChangesNothing_data();
    void failedSaveChangesNothing();
    void killedSaveLeavesOldOrNewFileAndNoLeftover_data();
    void killedSaveLeavesOldOrNewFileAndNoLeftover();
};

namespace {

enum class Thing { Nothing, Directory, Fifo, DanglingLink, LinkToDevice, Oversized };
enum class Obstacle {
    DirectoryIsFile,
    DirectoryMissing,
    PathIsDirectory,
    PathIsFifo,
    LinkToFifo,
    DirectoryLocked,
    DirectoryReadOnly,
    Oversized,
    FileSizeLimit
};
enum class Owner { AnotherUser, RootSavedByPlayer };
enum class Start { Missing, Table, Seed, Oversized };
enum class FileSystem { Here, Vfat, ExfatFuse };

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
        if (path.endsWith(".lock"))
            continue; // every save leaves its lock file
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

// Saves in a child process after prepare() (false when it could not prepare), so that a limit,
// a signal or a user set there stays there.
SaveResult saveInChild(const QString &path, const std::function<bool()> &prepare)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(!prepare() ? 2 : saveScoreFile(path, scores, names) ? 0 : 1);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return SaveResult::NotRun;
    if (WIFSIGNALED(status))
        qWarning("the saving process ended by signal %d", WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return SaveResult::NotRun;
    return WEXITSTATUS(status) == 0 ? SaveResult::Saved : SaveResult::Failed;
}

constexpr uid_t nobody = 65534;

// As nobody when the test runs as root, who ignores permission bits.
bool dropPrivileges()
{
    return ::geteuid() != 0 || (::setgid(nobody) == 0 && ::setuid(nobody) == 0);
}

// A sparse file one byte larger than a score file may be.
bool makeOversized(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("[scoa]\r\n0=1\r\n") > 0
        && file.resize(maxScoreFileSize + 1);
}

struct stat statusOf(const QString &path)
{
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status;
}

// The entries of dir other than the score file and its lock file.
QStringList othersIn(const QString &dir)
{
    QStringList others = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                             | QDir::NoDotAndDotDot);
    others.removeOne("scoa.ini");
    others.removeOne("scoa.ini.lock");
    others.sort();
    return others;
}

// A program on PATH or in the system folders, or "".
QString installed(const QString &program)
{
    const QString onPath = QStandardPaths::findExecutable(program);
    return onPath.isEmpty() ? QStandardPaths::findExecutable(program, {"/usr/sbin", "/sbin"})
                            : onPath;
}

// Runs a program to its end: its standard output, or nullopt when it could not run or failed.
std::optional<QString> run(const QString &program, const QStringList &arguments)
{
    const QString found = installed(program);
    if (found.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(found, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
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
             QStringList({"scoa.ini", "scoa.ini.lock"}));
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

void TestScoreFile::loadsNothingFromWhatIsNoScoreFile_data()
{
    QTest::addColumn<Thing>("thing");

    QTest::newRow("nothing") << Thing::Nothing;
    QTest::newRow("directory") << Thing::Directory;
    QTest::newRow("FIFO") << Thing::Fifo;
    QTest::newRow("dangling link") << Thing::DanglingLink;
    QTest::newRow("link to a device") << Thing::LinkToDevice;
    QTest::newRow("file larger than a score file may be") << Thing::Oversized;
}

void TestScoreFile::loadsNothingFromWhatIsNoScoreFile()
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
    case Thing::Oversized:
        QVERIFY(makeOversized(path));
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
    QTest::newRow("decomposed voiced kana") << u"\u304B\u3099\u30CF\u309A"_s << u"がパ"_s;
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

void TestScoreFile::unicodeFileKeepsItsEncoding_data()
{
    QTest::addColumn<QStringConverter::Encoding>("encoding");
    QTest::addColumn<QByteArray>("bom");

    QTest::newRow("UTF-8") << QStringConverter::Utf8 << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("UTF-16 LE") << QStringConverter::Utf16LE << QByteArray("\xFF\xFE");
    QTest::newRow("UTF-16 BE") << QStringConverter::Utf16BE << QByteArray("\xFE\xFF");
}

// Such a file is read as the ANSI profile functions give it: names in code page 932, cut to
// 255 bytes; it is written back in its own encoding, other lines kept.
void TestScoreFile::unicodeFileKeepsItsEncoding()
{
    QFETCH(QStringConverter::Encoding, encoding);
    QFETCH(QByteArray, bom);
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    const auto encoded = [&](const QString &text) {
        QStringEncoder encoder(encoding);
        return bom + QByteArray(encoder.encode(text));
    };
    const QString before = u"; コメント\r\n[other]\r\nk=値\r\n[scoa]\r\n0=30\r\n1=20\r\n"
                           "[name]\r\n0=ぬぴ\r\n1="_s
        + QString(200, u'あ') + u"\U0001F600\r\n"_s;
    QVERIFY(writeBytes(path, encoded(before)));

    const auto rows = loadScoreFile(path);
    QCOMPARE(rows[0].score, 30);
    QCOMPARE(rows[0].name, u"ぬぴ"_s);
    QCOMPARE(rows[1].score, 20);
    QCOMPARE(rows[1].name, QString(127, u'あ'));

    QVERIFY(saveScoreFile(path, {50, 40, 30, 20, 10},
                          {u"ぬぴ"_s, u"a\U0001F600"_s, u"か\u3099"_s, "", ""}));
    QCOMPARE(readBytes(path),
             encoded(u"; コメント\r\n[other]\r\nk=値\r\n[scoa]\r\n0=50\r\n1=40\r\n2=30\r\n3=20\r\n"
                     "4=10\r\n[name]\r\n0=ぬぴ\r\n1=a?\r\n2=が\r\n3=\r\n4=\r\n"_s));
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

void TestScoreFile::saveKeepsOwnerWhereAllowed_data()
{
    QTest::addColumn<Owner>("owner");

    QTest::newRow("root saves another user's file: owner and group kept") << Owner::AnotherUser;
    QTest::newRow("a player saves the file a run as root left: now the player's")
        << Owner::RootSavedByPlayer;
}

void TestScoreFile::saveKeepsOwnerWhereAllowed()
{
    QFETCH(Owner, owner);
    if (::geteuid() != 0)
        QSKIP("Giving files to other users takes root");
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    QVERIFY(writeBytes(path, "[scoa]\r\n0=1\r\n"));
    const QByteArray file = QFile::encodeName(path);
    if (owner == Owner::AnotherUser) {
        QVERIFY(::chown(file.constData(), 12345, 23456) == 0);
        QVERIFY(::chmod(file.constData(), 0640) == 0);
        QVERIFY(saveScoreFile(path, scores, names));
        QCOMPARE(statusOf(path).st_uid, uid_t(12345));
        QCOMPARE(statusOf(path).st_gid, gid_t(23456));
    } else {
        // The run as root leaves the file and the lock file root's, neither writable for others.
        QVERIFY(::chown(QFile::encodeName(dir.path()).constData(), nobody, nobody) == 0);
        QVERIFY(::chmod(file.constData(), 0644) == 0);
        QVERIFY(saveScoreFile(path, {1, 2, 3, 4, 5}, {"root", "", "", "", ""}));
        const QByteArray lockFile = file + ".lock";
        QVERIFY(::chmod(lockFile.constData(), 0644) == 0);
        QCOMPARE(statusOf(path).st_uid, uid_t(0));
        QCOMPARE(statusOf(lockFile).st_uid, uid_t(0));
        QCOMPARE(saveInChild(path, dropPrivileges), SaveResult::Saved);
        QCOMPARE(statusOf(path).st_uid, nobody);
    }
    QCOMPARE(modeBits(path), mode_t(owner == Owner::AnotherUser ? 0640 : 0644));
    QCOMPARE(readBytes(path), savedBytes);
}

void TestScoreFile::recordEntersTheFileAsItStands_data()
{
    QTest::addColumn<Start>("start");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QStringList>("tableAfter"); // "score name" per row

    // This copy knew 9 8 7 6 5; 45 is recorded.
    QTest::newRow("another copy's table in the file")
        << Start::Table << true << QStringList {"50 A", "45 P", "40 B", "30 C", "20 D"};
    QTest::newRow("missing file: the table known")
        << Start::Missing << true << QStringList {"45 P", "9 k", "8 k", "7 k", "6 k"};
    QTest::newRow("missing file: a copy of the seed")
        << Start::Seed << true << QStringList {"50 A", "45 P", "40 B", "30 C", "20 D"};
    QTest::newRow("file no score table: left alone")
        << Start::Oversized << false << QStringList {"45 P", "9 k", "8 k", "7 k", "6 k"};
}

void TestScoreFile::recordEntersTheFileAsItStands()
{
    QFETCH(Start, start);
    QFETCH(bool, saved);
    QFETCH(QStringList, tableAfter);
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    const QString seed = dir.filePath("seed.ini");
    const QByteArray table = "[x]\r\nkept=1\r\n[scoa]\r\n0=50\r\n1=40\r\n2=30\r\n3=20\r\n4=10\r\n"
                             "[name]\r\n0=A\r\n1=B\r\n2=C\r\n3=D\r\n4=E\r\n";
    if (start == Start::Table)
        QVERIFY(writeBytes(path, table));
    if (start == Start::Seed)
        QVERIFY(writeBytes(seed, table));
    if (start == Start::Oversized)
        QVERIFY(makeOversized(path));
    const auto before = snapshot(dir.path());

    const Recorded recorded = recordScore(path, start == Start::Seed ? seed : QString(),
                                          {{9, 8, 7, 6, 5}, {"k", "k", "k", "k", "k"}}, 45, "P");
    QCOMPARE(recorded.saved, saved);
    QCOMPARE(recorded.placement, Placement::Entered);
    const std::array<StoredRow, 5> stored = loadScoreFile(path);
    for (int k = 0; k < 5; ++k) {
        const QString row
            = QString::number(recorded.table.scores[k]) + ' ' + recorded.table.names[k];
        QCOMPARE(row, tableAfter[k]);
        if (saved)
            QCOMPARE(QString::number(stored[k].score) + ' ' + stored[k].name, tableAfter[k]);
    }
    if (!saved)
        QCOMPARE(snapshot(dir.path()), before);
    if (start != Start::Missing && saved)
        QVERIFY(readBytes(path).startsWith("[x]\r\nkept=1\r\n[scoa]\r\n0=50\r\n1=45\r\n"));
    if (start == Start::Seed)
        QCOMPARE(readBytes(seed), table);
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
    QTest::newRow("file larger than a score file may be") << Obstacle::Oversized;
    QTest::newRow("file size limit: no SIGXFSZ") << Obstacle::FileSizeLimit;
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
    case Obstacle::Oversized:
        QVERIFY(makeOversized(path));
        break;
    case Obstacle::FileSizeLimit:
        QVERIFY(writeBytes(path, oldBytes));
        break;
    }
    const auto before = snapshot(dir.path());

    SaveResult saved = SaveResult::NotRun;
    if (obstacle == Obstacle::DirectoryReadOnly) {
        saved = saveInChild(path, dropPrivileges);
    } else if (obstacle == Obstacle::FileSizeLimit) {
        // Limits root too; SIGXFSZ keeps its default action, which would end the process.
        saved = saveInChild(path, [] {
            const rlimit limit {16, RLIM_INFINITY};
            return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        });
    } else {
        saved = saveScoreFile(path, scores, names) ? SaveResult::Saved : SaveResult::Failed;
    }

    QCOMPARE(saved, SaveResult::Failed);
    QCOMPARE(snapshot(dir.path()), before);
}

void TestScoreFile::killedSaveLeavesOldOrNewFileAndNoLeftover_data()
{
    QTest::addColumn<FileSystem>("fileSystem");

    QTest::newRow("here") << FileSystem::Here;
    QTest::newRow("vfat, which has no unnamed files") << FileSystem::Vfat;
    QTest::newRow("exFAT through FUSE, no unnamed files either") << FileSystem::ExfatFuse;
}

void TestScoreFile::killedSaveLeavesOldOrNewFileAndNoLeftover()
{
    QFETCH(FileSystem, fileSystem);
    QTemporaryDir scratch;
    QString folder = scratch.path();
    QString mounted;
    QString loopDevice;
    const auto unmount = qScopeGuard([&] {
        if (!mounted.isEmpty())
            run("umount", {mounted});
        if (!loopDevice.isEmpty())
            run("losetup", {"-d", loopDevice});
    });
    if (fileSystem != FileSystem::Here) {
        const bool vfat = fileSystem == FileSystem::Vfat;
        const QString mkfs = vfat ? "mkfs.vfat" : "mkfs.exfat";
        if (::geteuid() != 0 || installed(mkfs).isEmpty())
            QSKIP(qPrintable("Mounting an image takes root and " + mkfs));
        const QString image = scratch.filePath("image");
        QFile imageFile(image);
        QVERIFY(imageFile.open(QIODevice::WriteOnly) && imageFile.resize(16 * 1024 * 1024));
        imageFile.close();
        QVERIFY(run(mkfs, {image}).has_value());
        folder = scratch.filePath("mnt");
        QVERIFY(QDir(scratch.path()).mkdir("mnt"));
        if (vfat) {
            if (!run("mount", {"-o", "loop", image, folder}))
                QSKIP("This machine cannot mount a vfat image");
        } else {
            const auto device = run("losetup", {"-f", "--show", image});
            if (!device)
                QSKIP("This machine has no loop device");
            loopDevice = device->trimmed();
            if (!run("mount.exfat-fuse", {loopDevice, folder}))
                QSKIP("This machine cannot mount an exFAT image through FUSE");
        }
        mounted = folder;
    }
    const QString path = folder + "/scoa.ini";
    QVERIFY(saveScoreFile(path, scores, names));
    const QByteArray oldBytes = readBytes(path);
    const std::array<qint16, 5> newScores {-1, 2, -3, 4, -5};
    const std::array<QString, 5> newNames {"one", u"二"_s, " three", "", "'five'"};
    QByteArray newBytes;
    {
        QTemporaryDir other;
        QVERIFY(QFile::copy(path, other.filePath("scoa.ini")));
        QVERIFY(saveScoreFile(other.filePath("scoa.ini"), newScores, newNames));
        newBytes = readBytes(other.filePath("scoa.ini"));
    }
    QVERIFY(newBytes != oldBytes);
    QStringList arguments {"loop", path};
    for (int row = 0; row < 5; ++row)
        arguments << QString::number(newScores[row]) << newNames[row];
    // Files the game did not make, some named much like its own, are never removed.
    QStringList foreign {"scoa.ini.backup", "scoa.ini.Ab12Cd", "scoa.ini.nupipokari-12345",
                         "scoa.ini.nupipokari-1234567", "other.nupipokari-123456"};
    foreign.sort();
    for (const QString &name : foreign)
        QVERIFY(writeBytes(folder + '/' + name, name.toUtf8()));

    const QRegularExpression ours("^scoa\\.ini\\.nupipokari-[A-Za-z0-9]{6}$");
    const int attempts = qEnvironmentVariableIntValue("NUPIPOKARI_KILLS") > 0
        ? qEnvironmentVariableIntValue("NUPIPOKARI_KILLS")
        : 200;
    int oldSeen = 0;
    int newSeen = 0;
    int leftBehind = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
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
        QStringList others = othersIn(folder);
        for (const QString &name : foreign)
            QVERIFY2(others.removeOne(name), qPrintable(name));
        for (const QString &name : others)
            QVERIFY2(ours.match(name).hasMatch(), qPrintable(name));
        leftBehind += others.isEmpty() ? 0 : 1;

        // The next start, or the next save, removes what the kill left.
        if (attempt % 2 == 0)
            removeScoreFileLeftovers(path);
        else
            QVERIFY(saveScoreFile(path, scores, names));
        QCOMPARE(othersIn(folder), foreign);
    }
    qInfo("killed %d saves: %d left the old table, %d the new, %d a temporary file, removed next",
          attempts, oldSeen, newSeen, leftBehind);
    QVERIFY(oldSeen > 0);
    QVERIFY(newSeen > 0);
}

QTEST_GUILESS_MAIN(TestScoreFile)
#include "tst_scorefile.moc"
