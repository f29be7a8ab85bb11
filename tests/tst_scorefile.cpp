/*
 * Exercises the score file code end to end: saving and loading the five-row table, keeping foreign
 * lines and encodings, following links only where the link's owner is trusted, keeping
 * permissions, ACLs and owners, opening the lock file to exactly those who may replace the table,
 * many players saving at once, runs as root that act as the folder's owner, and saves killed
 * midway. Helpers in the anonymous namespace fork children that change user, umask or limits so
 * the test process keeps its own, and snapshot() captures a folder tree so a refused save can be
 * shown to change nothing. Most cases follow one order: build files, snapshot, save or record,
 * compare. Rows that need other users skip unless the test runs as root.
 */
#include "scores/filedescriptor.h"
#include "scores/identity.h"
#include "scores/location.h"
#include "scores/profile.h"
#include "scores/savegate.h"
#include "scores/scorefile.h"
#include "scores/scorefileaccess.h"
#include "scores/scorerecorder.h"
#include "testutil.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <acl/libacl.h>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <linux/fs.h>
#include <numeric>
#include <optional>
#include <random>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

// QTest runs each private slot as a test case; a slot ending in _data adds the rows, and its
// namesake runs once per row, reading that row's columns with QFETCH.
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
    void namesNotTypedAreWrittenBackByteForByte_data();
    void namesNotTypedAreWrittenBackByteForByte();
    void saveKeepsOtherLines();
    void unicodeFileKeepsItsEncoding_data();
    void unicodeFileKeepsItsEncoding();
    void linksAreFollowedOnlyWhereTrusted_data();
    void linksAreFollowedOnlyWhereTrusted();
    void linkSwappedAfterItsCheckIsNotFollowed();
    void scoreFileIsBesideTheProgramOnlyWhereItsOwnerMayWrite_data();
    void scoreFileIsBesideTheProgramOnlyWhereItsOwnerMayWrite();
    void saveKeepsPermissionsAclAndAttributes();
    void saveKeepsOwnerWhereAllowed_data();
    void saveKeepsOwnerWhereAllowed();
    void runAsRootActsAsTheFolderOwner_data();
    void runAsRootActsAsTheFolderOwner();
    void runAsRootTakesThePlayersIdentityInTheSavingThreadAlone();
    void runAsRootWatchesTheFolderAsThePlayer();
    void runAsRootClosingSaveRemovesOnlyWhatItsMakerMay();
    void runAsRootRacedByThePlayerGivesNothingAway();
    void unreadableFileIsSetAsideOnlyWhereThatHarmsNoOne_data();
    void unreadableFileIsSetAsideOnlyWhereThatHarmsNoOne();
    void lockFileOpensOnlyToWhoMayReplaceTheFile_data();
    void lockFileOpensOnlyToWhoMayReplaceTheFile();
    void onlyWritersHoldTheLock_data();
    void onlyWritersHoldTheLock();
    void playersWhoMayReplaceTheTableAllSave_data();
    void playersWhoMayReplaceTheTableAllSave();
    void recordEntersTheFileAsItStands_data();
    void recordEntersTheFileAsItStands();
    void failedSaveChangesNothing_data();
    void failedSaveChangesNothing();
    void killedSaveLeavesOldOrNewFileAndNoLeftover_data();
    void killedSaveLeavesOldOrNewFileAndNoLeftover();
};

namespace {

// What stands at the score file path in loadsNothingFromWhatIsNoScoreFile before the load.
enum class Thing { Nothing, Directory, Fifo, DanglingLink, LinkToDevice, Oversized };
// The condition set up in failedSaveChangesNothing that must make a save fail without changing the
// folder.
enum class Obstacle {
    DirectoryIsFile,
    DirectoryMissing,
    PathIsDirectory,
    PathIsFifo,
    LinkToFifo,
    DirectoryLocked,
    DirectoryReadOnly,
    Oversized,
    FileSizeLimit,
    TooLargeToReadBack,
    UnreadableInAnothersFolder,
};
// Whose file a save replaces in saveKeepsOwnerWhereAllowed, and so which owner the result should
// have.
enum class Owner { AnotherUser, RootSavedByPlayer };
// What recordEntersTheFileAsItStands finds at the path when it records: nothing, a table, nothing
// but a seed, or a file too large to be one.
enum class Start { Missing, Table, Seed, Oversized };
// Where killedSaveLeavesOldOrNewFileAndNoLeftover saves: the temporary folder itself, or a vfat or
// FUSE exFAT image mounted for the row.
enum class FileSystem { Here, Vfat, ExfatFuse };
// The kind of link, and whose, that stands at or near the score file in
// linksAreFollowedOnlyWhereTrusted.
enum class Link {
    Own,
    OwnInStickyFolder,
    FolderOwners,
    OthersInStickyFolder,
    OthersInOpenFolder,
    ChainThroughOthers,
    Loop,
    SeedOfOthers,
    LockFile,
};
// The layout a run as root saves into in runAsRootActsAsTheFolderOwner, which decides who must own
// what it makes.
enum class Made {
    DataFolders,
    BesideTheProgramUnderUmask077,
    InRootsOwnFolder,
    LockFileLinkedToRoots,
    DataFolderLinkedToRoots,
};
// Who has the lock file, or holds its lock, in onlyWritersHoldTheLock.
enum class Holder { Reader, OthersPrivateLock, OthersReadOnlyLock, RootsLockInOwnFolder };
// How the folder is shared between players in playersWhoMayReplaceTheTableAllSave, including lock
// files put there first by a user who may not write the table.
enum class Sharing {
    GroupFolder,
    AclOwnerFirst,
    AclOtherFirst,
    RootsLockInOwnFolder,
    StickySquattedFile,
    StickySquattedFifo,
    StickySquattedHeldOpenFile,
};
// The unreadable thing at the score file path in unreadableFileIsSetAsideOnlyWhereThatHarmsNoOne.
enum class Unreadable {
    InOwnFolder,
    SetAsideBefore,
    Folder,
    LinkedFromOwnFolder,
    OthersInGroupFolder,
};

// The table most tests save; 32767 is the largest qint16, and -5 and 0 check signs and zero.
const std::array<qint16, 5> scores {1200, 900, -5, 0, 32767};
// Names chosen to need care on writing: an empty one, one with blanks at its start, and one with a
// double quote at each end.
const std::array<QString, 5> names {u"ぬぴ太郎"_s, "Taro", "", "  two blanks", "\"quoted\""};
// The exact bytes saving scores and names gives in a new file: CRLF line ends, [scoa] before
// [name], keys 0 to 4, and each name with blanks at its ends or quotes at both ends wrapped in one
// more pair of double quotes, so that "  two blanks" is stored as "\"  two blanks\"" and
// "\"quoted\"" as "\"\"quoted\"\"".
const QByteArray savedBytes = "[scoa]\r\n0=1200\r\n1=900\r\n2=-5\r\n3=0\r\n4=32767\r\n"
                              "[name]\r\n0=\x82\xCA\x82\xD2\x91\xBE\x98\x59\r\n1=Taro\r\n2=\r\n"
                              "3=\"  two blanks\"\r\n4=\"\"quoted\"\"\r\n";
// Another user and group, for files of others.
constexpr uid_t otherUser = 12345;
constexpr gid_t otherGroup = 23456;
// Players sharing a folder, each with a group of their own, and a user who may not write there.
constexpr uid_t bob = 23001;
constexpr uid_t carol = 23002;
constexpr uid_t mallory = 23003;
// The shared group of the GroupFolder row; its setgid folder hands this group to files made
// inside.
constexpr gid_t team = 23100;

// Follows links (stat, not lstat) and keeps the setuid, setgid and sticky bits as well as the
// permission bits; a path that cannot be stated gives 0, the same as a file of mode 0.
mode_t modeBits(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Every entry under dir, with its kind, and a regular file's bytes and permission bits.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> entries;
    // FollowSymlinks is not set, so a link to a folder is recorded by its target text and not
    // descended into, and hidden entries and FIFOs count too.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (path.endsWith(".lock"))
            continue; // every save leaves its lock file
        // FIFOs, sockets and devices are all recorded just as "other", so only their name and kind
        // matter for a comparison.
        QByteArray state = "other";
        if (info.isSymLink())
            state = "link to " + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            state = "directory";
        else if (info.isFile())
            state = QByteArray::number(modeBits(path), 8) + ' ' + readBytes(path);
        // Keys are relative to dir, so two snapshots of the same folder compare equal regardless
        // of where the temporary folder lies.
        entries.insert(QDir(dir).relativeFilePath(path), state);
    }
    return entries;
}

// Sets or clears the immutable attribute (chattr +i), which stops even root from adding files.
bool setImmutable(const QString &path, bool immutable)
{
    // O_DIRECTORY makes the call fail on anything but a folder; callers use a false result to fall
    // back to another way of stopping writes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read and written back with just the immutable bit changed, so other attributes
    // of the folder stay as they were; setting it needs a capability, and a file system without
    // such flags fails the first ioctl.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Failed means saveScoreFile itself returned false; NotRun covers a failed fork or wait, a failed
// prepare step and a death by signal, so that a crash can never pass as the expected failure.
enum class SaveResult { Saved, Failed, NotRun };

// Saves in a child process after prepare() (false when it could not prepare), so that a limit,
// a signal or a user set there stays there.
pid_t startSaveInChild(const QString &path, const std::function<bool()> &prepare)
{
    // The child exits with 0 when saved, 1 when the save failed and 2 when prepare() returned
    // false; _exit skips the parent's exit handlers and destructors copied into the child. A
    // failed fork returns -1, which endOfSave reports as NotRun.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(!prepare() ? 2 : saveScoreFile(path, scores, names) ? 0 : 1);
    return child;
}

SaveResult endOfSave(pid_t child)
{
    int status = 0;
    // A negative pid is a fork that never happened; waiting reaps the child so no zombie stays.
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return SaveResult::NotRun;
    // A signal, such as SIGXFSZ from a file size limit, is logged so the NotRun below can be told
    // apart in the output.
    if (WIFSIGNALED(status))
        qWarning("the saving process ended by signal %d", WTERMSIG(status));
    // Exit status 2 is the prepare step failing, which is not a result of the save.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return SaveResult::NotRun;
    return WEXITSTATUS(status) == 0 ? SaveResult::Saved : SaveResult::Failed;
}

SaveResult saveInChild(const QString &path, const std::function<bool()> &prepare)
{
    return endOfSave(startSaveInChild(path, prepare));
}

// Becomes user, with groups (the first one the user's own); false where it could not.
bool become(uid_t user, const std::vector<gid_t> &groups)
{
    // The groups and the group go first, since after setuid drops root the process may no longer
    // change them; groups must not be empty, as its front() becomes the process group.
    return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(groups.front()) == 0
        && ::setuid(user) == 0;
}

// Whether user (of their own group alone) may open the file at path for writing.
bool mayOpenForWriting(const QString &path, uid_t user)
{
    // The child takes the user's own uid as its only group id, so group or ACL entries of other
    // groups give no access; the descriptor it opens is closed by _exit.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(become(user, {gid_t(user)})
                        && ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC) >= 0
                    ? 0
                    : 1);
    }
    int status = 0;
    // False also when the fork failed or the child ended by signal, so "may not" covers every way
    // the check could not succeed.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)
        && WEXITSTATUS(status) == 0;
}

struct stat statusOf(const QString &path)
{
    // lstat describes a link itself, not its target, unlike modeBits; on failure the zeroed status
    // reads as owner 0 and inode 0.
    struct stat status = {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

// lchown changes a link's own owner, which is how the tests make another user's link.
bool setOwner(const QString &path, uid_t user, gid_t group)
{
    return ::lchown(QFile::encodeName(path).constData(), user, group) == 0;
}

// chmod follows links and so changes the target's mode, never the link's.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The entries of dir other than the score file and its lock file.
QStringList othersIn(const QString &dir)
{
    // System includes FIFOs and sockets, Hidden includes dot files, so anything a save left behind
    // is listed.
    QStringList others = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                             | QDir::NoDotAndDotDot);
    // removeOne drops just the first match, which is enough since a folder holds one entry of each
    // name; the sort makes the list comparable.
    others.removeOne("scoa.ini");
    others.removeOne("scoa.ini.lock");
    others.sort();
    return others;
}

// A program on PATH or in the system folders, or "".
QString installed(const QString &program)
{
    // The second search looks only in the system folders given, for tools such as losetup or mkfs
    // that are often missing from an ordinary user's PATH.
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
    // A run that takes over 30 seconds, crashes or exits non-zero all count as failures, so a
    // caller only tests has_value() or the optional itself.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

QStringList rowsOf(const ScoreTable &table)
{
    QStringList rows;
    // Gives "score name" per row, so a row with score 0 and an empty name is "0 " with a trailing
    // blank, and an empty table is five such rows.
    for (int k = 0; k < 5; ++k)
        rows << QString::number(table.scores[k]) + ' ' + table.names[k];
    return rows;
}

// The access ACL of a file as text, or "" where it has none beyond its permission bits.
QByteArray aclText(const QString &path)
{
    const acl_t acl = ::acl_get_file(QFile::encodeName(path).constData(), ACL_TYPE_ACCESS);
    if (!acl)
        return {};
    // TEXT_NUMERIC_IDS writes named entries by number, as user:65534:rw-, so the result does not
    // depend on the machine's user names; entries are separated by commas.
    char *text = ::acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    const QByteArray result = text;
    ::acl_free(text);
    ::acl_free(acl);
    return result;
}

bool setAcl(const QString &path, const char *text)
{
    const acl_t acl = ::acl_from_text(text);
    // The ACL is set only when its text parses; the access ACL also sets the mode's group bits to
    // the mask entry.
    const bool set
        = acl && ::acl_set_file(QFile::encodeName(path).constData(), ACL_TYPE_ACCESS, acl) == 0;
    ::acl_free(acl);
    return set;
}

QByteArray attribute(const QString &path, const char *name)
{
    char value[256] = {};
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    // The buffer holds 256 bytes; "(none)" stands for a missing attribute or any read error, so it
    // never equals a value the tests set.
    return size < 0 ? QByteArray("(none)") : QByteArray(value, size);
}

} // namespace

// A save into an empty folder writes exactly savedBytes and leaves only the file and its lock
// file, so no temporary file stays behind.
void TestScoreFile::savesNewFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    QVERIFY(saveScoreFile(path, scores, names));
    QCOMPARE(readBytes(path), savedBytes);
    // Hidden entries are listed too, so a dot-named leftover would fail the comparison.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"scoa.ini", "scoa.ini.lock"}));
}

void TestScoreFile::loadsRows()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    // Section names match regardless of case ([NAME]), keys may come in any order, lines may end
    // in LF, one pair of surrounding quotes is stripped while inner blanks stay, and a number too
    // large or not a number at all is given.
    QVERIFY(writeBytes(path,
                       "[NAME]\r\n1=\x82\xCA\x82\xD2\r\n0=\"  x \"\r\n"
                       "[scoa]\n0=1200\n1=-5\n2=4294967297\n3=junk\n"));
    const ScoreTable table = loadScoreFile(path);
    // 4294967297 is 2^32 + 1 and reads as 1, so the number is cut to its low bits rather than
    // clamped; "junk" reads as 0, and row 4, absent, defaults to 0.
    QCOMPARE(table.scores, (std::array<qint16, 5> {1200, -5, 1, 0, 0}));
    // Rows absent from [name] read as empty names.
    QCOMPARE(table.names, (std::array<QString, 5> {"  x ", u"ぬぴ"_s, "", "", ""}));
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

// Whatever stands at the path, the load returns the empty table without blocking on a FIFO,
// reading a device or creating anything.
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
    // The snapshot shows that the load neither makes nor changes any entry, lock files aside.
    const auto before = snapshot(dir.path());

    // Five "0 " rows are the empty table as rowsOf gives it.
    QCOMPARE(rowsOf(loadScoreFile(path)), QStringList(5, "0 "));
    QCOMPARE(snapshot(dir.path()), before);
}

void TestScoreFile::namesReadBackAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("readBack");

    // The literal is split after \x01 and \x7F so that the following letters c and d are not taken
    // as further hex digits; it holds tab, C0 and C1 controls, line and paragraph separators and a
    // NUL.
    const QString controls = u"a\tb\x01"
                             "c\x7F"
                             "d\u0085e\u2028f\u2029g"_s
        + QChar(0) + 'h';
    QTest::newRow("Japanese") << u"ぬぴ太郎"_s << u"ぬぴ太郎"_s;
    // Each of CRLF, LF and CR alone becomes exactly one space, so "a\r\nb" gives "a b", not "a
    // b".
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
    // A character code page 932 cannot hold is written as a question mark, so the file holds what
    // is read back.
    QTest::newRow("character without CP932 form") << u"a\U0001F600"_s << QString("a?");
    // The wave dash is read back as the fullwidth tilde, the form code page 932 round trips to.
    QTest::newRow("JIS wave dash") << u"\u301C"_s << u"\uFF5E"_s;
    // Combining voiced marks are composed with their kana before encoding, giving two characters
    // instead of four.
    QTest::newRow("decomposed voiced kana") << u"\u304B\u3099\u30CF\u309A"_s << u"がパ"_s;
    // What is written is what is read back: at most 255 bytes, never half a character.
    QTest::newRow("longer than 255 bytes")
        << QString(200, 'a') + QString(100, u'ぬ') << QString(200, 'a') + QString(27, u'ぬ');
    // Over a million characters are cut to the same 255 bytes, here 255 single-byte characters.
    QTest::newRow("a megabyte pasted") << QString(1100000, 'x') << QString(255, 'x');
}

void TestScoreFile::namesReadBackAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, readBack);
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    std::array<QString, 5> typedNames = names;
    // Only row 1 takes the typed name, so the other rows check that the cut or cleaning of one
    // name leaves the rest as in savedBytes.
    typedNames[1] = typed;
    QVERIFY(saveScoreFile(path, scores, typedNames));
    QCOMPARE(loadScoreFile(path).names[1], readBack);
    // The file holds of it just what is read back.
    std::array<QString, 5> readBackNames = names;
    readBackNames[1] = readBack;
    // scoreFileWithTable builds the file a fresh save of the read-back names would give; equal
    // bytes show the file stores the cleaned form, not the typed one.
    QCOMPARE(readBytes(path), scoreFileWithTable({}, {scores, readBackNames}));
}

void TestScoreFile::saveKeepsOtherLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    // Mixed LF and CRLF lines, a comment, a blank line, an [Options] section, [SCOA] in capitals
    // with spaced "0 = 10", an unrelated key, a quoted name, and a second [scoa] section after
    // [name].
    QVERIFY(writeBytes(path,
                       "; scores\n\n[Options]\r\nSound=on\r\n[SCOA]\n0 = 10\n; keep\n2=x\n"
                       "Extra=1\n\n[name]\r\n0=\"old\"\r\n[scoa]\r\n0=99"));
    QVERIFY(saveScoreFile(path, {5, 4, 3, 2, 1}, {"a", "b", "c", "d", "e"}));
    // Only the first matching section of each name changes: keys present are rewritten where they
    // stand with their own line ends, keys 1, 3 and 4 are added after the section's last key line
    // with CRLF, comments and blank lines stay, and the second [scoa] keeps its 0=99.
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
    // Each expected or input text is encoded anew and prefixed with the row's byte order mark,
    // since the save must write the same mark back.
    const auto encoded = [&](const QString &text) {
        QStringEncoder encoder(encoding);
        return bom + QByteArray(encoder.encode(text));
    };
    // Row 1's name is 200 two-byte kana plus an emoji, far over 255 bytes once in code page 932.
    const QString before = u"; コメント\r\n[other]\r\nk=値\r\n[scoa]\r\n0=30\r\n1=20\r\n"
                           "[name]\r\n0=ぬぴ\r\n1="_s
        + QString(200, u'あ') + u"\U0001F600\r\n"_s;
    QVERIFY(writeBytes(path, encoded(before)));

    const ScoreTable table = loadScoreFile(path);
    // 127 kana take 254 bytes; the 128th would pass 255, so the emoji is cut off too; only the
    // first two rows are filled.
    QCOMPARE(rowsOf(table).mid(0, 2), QStringList({u"30 ぬぴ"_s, "20 " + QString(127, u'あ')}));

    // The emoji becomes "?" and the decomposed kana is composed before the file is encoded back
    // into its own encoding.
    QVERIFY(saveScoreFile(path, {50, 40, 30, 20, 10},
                          {u"ぬぴ"_s, u"a\U0001F600"_s, u"か\u3099"_s, "", ""}));
    // The comment line and [other] section stay, and rows 2 to 4 are appended after row 1 with
    // CRLF.
    QCOMPARE(readBytes(path),
             encoded(u"; コメント\r\n[other]\r\nk=値\r\n[scoa]\r\n0=50\r\n1=40\r\n2=30\r\n3=20\r\n"
                     "4=10\r\n[name]\r\n0=ぬぴ\r\n1=a?\r\n2=が\r\n3=\r\n4=\r\n"_s));
}

void TestScoreFile::namesNotTypedAreWrittenBackByteForByte_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<qint16>("score");
    QTest::addColumn<QByteArray>("after");

    // Bytes that are valid UTF-8 in a file with no byte order mark are not decoded as names; the
    // new 45 goes to row 1 and the stored rows move down with their bytes unchanged, and the
    // missing rows 3 and 4 are written as 0 and empty.
    QTest::newRow("UTF-8 in a code page 932 file, kept and moved down")
        << QByteArray("[scoa]\r\n0=50\r\n1=40\r\n[name]\r\n0=\xE3\x81\x86\r\n1=\xE3\x81\x86\r\n")
        << qint16(45)
        << QByteArray("[scoa]\r\n0=50\r\n1=45\r\n2=40\r\n3=0\r\n4=0\r\n"
                      "[name]\r\n0=\xE3\x81\x86\r\n1=P\r\n2=\xE3\x81\x86\r\n3=\r\n4=\r\n");
    // A row whose bytes form no valid character moves down unchanged, and quotes stored around
    // names stay as stored, both single and double.
    QTest::newRow("bytes that are no character, quotes as stored")
        << QByteArray("[scoa]\r\n0=50\r\n1=40\r\n2=30\r\n[name]\r\n0=\x81\x20x\xFD\r\n"
                      "1='Taro'\r\n2=\"  x \"\r\n")
        << qint16(60)
        << QByteArray("[scoa]\r\n0=60\r\n1=50\r\n2=40\r\n3=30\r\n4=0\r\n"
                      "[name]\r\n0=P\r\n1=\x81\x20x\xFD\r\n2='Taro'\r\n3=\"  x \"\r\n4=\r\n");
    // A result equal to a stored score does not take a new row: its name is appended to that row's
    // stored bytes, and the score stays.
    QTest::newRow("a tie joins the name to the stored bytes")
        << QByteArray("[scoa]\r\n0=50\r\n[name]\r\n0=\xE3\x81\x86\r\n") << qint16(50)
        << QByteArray("[scoa]\r\n0=50\r\n1=0\r\n2=0\r\n3=0\r\n4=0\r\n"
                      "[name]\r\n0=\xE3\x81\x86P\r\n1=\r\n2=\r\n3=\r\n4=\r\n");
    // In a UTF-8 file a name with a character code page 932 lacks still moves down byte for byte
    // instead of becoming a question mark.
    QTest::newRow("UTF-8 file: a character code page 932 lacks")
        << QByteArray("\xEF\xBB\xBF[scoa]\r\n0=50\r\n[name]\r\n0=a\xF0\x9F\x98\x80\r\n")
        << qint16(60)
        << QByteArray("\xEF\xBB\xBF[scoa]\r\n0=60\r\n1=50\r\n2=0\r\n3=0\r\n4=0\r\n"
                      "[name]\r\n0=P\r\n1=a\xF0\x9F\x98\x80\r\n2=\r\n3=\r\n4=\r\n");
}

// Another player's save moves or keeps such rows, and writes the bytes it read.
void TestScoreFile::namesNotTypedAreWrittenBackByteForByte()
{
    QFETCH(QByteArray, before);
    QFETCH(qint16, score);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    QVERIFY(writeBytes(path, before));
    // Arguments are the path, no seed, no table known to this copy, and one result of the given
    // score for player "P".
    QCOMPARE(recordScores(path, {}, {}, {{score, "P"}}).status, Recorded::Status::Saved);
    QCOMPARE(readBytes(path), after);
}

void TestScoreFile::linksAreFollowedOnlyWhereTrusted_data()
{
    QTest::addColumn<Link>("link");
    QTest::addColumn<bool>("followed");

    QTest::newRow("the player's own link: followed") << Link::Own << true;
    QTest::newRow("the player's own link, in another's sticky folder all may write: followed")
        << Link::OwnInStickyFolder << true;
    QTest::newRow("a link of the folder's owner: followed") << Link::FolderOwners << true;
    QTest::newRow("another user's, in a sticky folder all may write: not followed")
        << Link::OthersInStickyFolder << false;
    QTest::newRow("another user's, in a folder all may write: not followed")
        << Link::OthersInOpenFolder << false;
    QTest::newRow("a chain through another user's link: not followed")
        << Link::ChainThroughOthers << false;
    QTest::newRow("links in a loop: nothing written") << Link::Loop << false;
    QTest::newRow("another user's link as the seed: not read") << Link::SeedOfOthers << false;
    QTest::newRow("the lock file a link: not followed, nothing saved without it")
        << Link::LockFile << false;
}

// The link leads to a private file in another folder. Followed, the save replaces that file
// and the link stays; not followed, nothing is written anywhere and the save fails, but for a
// seed, which is then not read. A run as root follows the folder owner's link as that user, to
// a file of theirs.
void TestScoreFile::linksAreFollowedOnlyWhereTrusted()
{
    QFETCH(Link, link);
    QFETCH(bool, followed);
    // Rows whose link or target belongs to another user need root to set those owners; the own
    // link, the loop and the lock-file link can be made by anyone.
    const bool others = link != Link::Own && link != Link::Loop && link != Link::LockFile;
    if (others && !isRoot())
        QSKIP("Making another user's link takes root");
    QTemporaryDir dir;
    const QString shared = dir.filePath("shared");
    const QString privateFile = dir.filePath("private/secret.ini");
    // The private file's bytes, compared at the end to prove whether the save reached it.
    const QByteArray secret = "[scoa]\r\n0=7\r\n[name]\r\n0=secret\r\n";
    QVERIFY(QDir(dir.path()).mkpath("private") && QDir(dir.path()).mkdir("shared"));
    QVERIFY(writeBytes(privateFile, secret) && setMode(privateFile, 0600));
    const QString path = shared + "/scoa.ini";
    QString seed;
    switch (link) {
    case Link::Own:
        QVERIFY(QFile::link(privateFile, path));
        break;
    case Link::OwnInStickyFolder:
        // Saved as the player; root's folder, as /tmp is.
        QVERIFY(setMode(dir.path(), 0755) && setMode(shared, 01777));
        // The link and what it leads to are nobody's, and the save runs as that user in a child,
        // so the link is the saving player's own inside a sticky folder all may write.
        QVERIFY(setOwner(dir.filePath("private"), nobody, nobody)
                && setOwner(privateFile, nobody, nobody));
        QVERIFY(QFile::link(privateFile, path) && setOwner(path, nobody, nobody));
        break;
    case Link::FolderOwners:
        QVERIFY(QFile::link(privateFile, path));
        // The shared folder, its link, the private folder and file all belong to otherUser, and
        // the top folder is readable to all, so the link's owner is the folder's owner.
        QVERIFY(setOwner(shared, otherUser, otherGroup) && setOwner(path, otherUser, otherGroup));
        QVERIFY(setOwner(dir.filePath("private"), otherUser, otherGroup)
                && setOwner(privateFile, otherUser, otherGroup) && setMode(dir.path(), 0755));
        break;
    case Link::OthersInStickyFolder:
    case Link::OthersInOpenFolder:
        // The link belongs to otherUser in a folder the test's user may also write; sticky or not,
        // such a link is not followed.
        QVERIFY(setMode(shared, link == Link::OthersInStickyFolder ? 01777 : 0777));
        QVERIFY(QFile::link(privateFile, path) && setOwner(path, otherUser, otherGroup));
        break;
    case Link::ChainThroughOthers:
        QVERIFY(setMode(shared, 0777));
        // path is the test's own link to "middle", and "middle" is another user's link to the
        // private file, so the chain passes through an untrusted link.
        QVERIFY(QFile::link(privateFile, shared + "/middle"));
        QVERIFY(setOwner(shared + "/middle", otherUser, otherGroup));
        QVERIFY(QFile::link("middle", path));
        break;
    case Link::Loop:
        // scoa.ini and other point at each other, so resolving the path never ends.
        QVERIFY(QFile::link("other", path) && QFile::link("scoa.ini", shared + "/other"));
        break;
    case Link::SeedOfOthers:
        QVERIFY(setMode(shared, 0777));
        // The score file itself is absent; only the seed, another user's link to the private file,
        // would be read.
        seed = shared + "/seed.ini";
        QVERIFY(QFile::link(privateFile, seed) && setOwner(seed, otherUser, otherGroup));
        break;
    case Link::LockFile:
        // The score file is absent while its lock file name is the player's own link to the
        // private file.
        QVERIFY(QFile::link(privateFile, path + ".lock"));
        break;
    }
    const auto before = snapshot(dir.path());
    const QStringList privateBefore = QDir(dir.filePath("private")).entryList(QDir::Files);

    const auto record = [&] {
        return recordScores(path, seed, {}, {{45, "P"}}).status;
    };
    Recorded::Status status = Recorded::Status::NotWritten;
    if (link == Link::OwnInStickyFolder) {
        // The child's exit code carries the Recorded::Status value, and 99 is kept for failing to
        // become the user, so the parent can tell the two apart.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(becomeOrdinaryUser() ? int(record()) : 99);
        int exit = 0;
        QVERIFY(::waitpid(child, &exit, 0) == child && WIFEXITED(exit) && WEXITSTATUS(exit) != 99);
        status = Recorded::Status(WEXITSTATUS(exit));
    } else {
        status = record();
    }

    // The seed row still saves, since a missing seed only means a new table starts.
    const bool saved = followed || link == Link::SeedOfOthers;
    QCOMPARE(status, saved ? Recorded::Status::Saved : Recorded::Status::NotWritten);
    // The private file changes exactly when the link was followed.
    QCOMPARE(readBytes(privateFile) != secret, followed);
    // The lock file stands beside the file that the link leads to, where every copy looks.
    QCOMPARE(QDir(dir.filePath("private")).entryList(QDir::Files),
             followed ? privateBefore + QStringList("secret.ini.lock") : privateBefore);
    if (followed) {
        QVERIFY(QFileInfo(path).isSymLink());
        // The private file now holds the new 45 above its own 7, so it was read and extended, not
        // overwritten with a fresh table.
        QCOMPARE(rowsOf(scoreFileTable(readBytes(privateFile))).first(2),
                 QStringList({"45 P", "7 secret"}));
        // The replaced file keeps the 0600 mode of the file it replaced.
        QCOMPARE(modeBits(privateFile), mode_t(0600));
    } else if (saved) {
        // The second row is "0 ", so the seed's 7 was not taken over.
        QCOMPARE(rowsOf(loadScoreFile(path)).first(2), QStringList({"45 P", "0 "}));
    } else {
        // Refused rows change nothing anywhere, lock files aside.
        QCOMPARE(snapshot(dir.path()), before);
        // In the LockFile row the link stays in place pointing where it did; in other rows no lock
        // link exists, which symLinkTarget reports as an empty string.
        QCOMPARE(QFileInfo(shared + "/scoa.ini.lock").symLinkTarget(),
                 link == Link::LockFile ? privateFile : QString());
    }
}

// A link is checked and read as one: another user's link swapped in, in a folder others may write,
// between the check of the player's own link and its reading, is not followed.
void TestScoreFile::linkSwappedAfterItsCheckIsNotFollowed()
{
    if (!isRoot())
        QSKIP("Another user's link takes root");
    QTemporaryDir dir;
    QVERIFY(setMode(dir.path(), 0755));
    const QString saver = dir.filePath("scoresaver");
    const QString shim = dir.filePath("faultshim.so");
    // The saver program and the fault shim run from copies in the test's own temporary folder.
    QVERIFY(QFile::copy(SCORESAVER_PATH, saver) && QFile::copy(FAULTSHIM_PATH, shim));
    QVERIFY(QDir(dir.path()).mkdir("mine") && setOwner(dir.filePath("mine"), nobody, nobody));
    const QString own = dir.filePath("mine/own.ini");
    // A name as long as the own file's, so that only the link read tells them apart.
    const QString privateFile = dir.filePath("mine/tax.ini");
    const QByteArray secret = "[scoa]\r\n0=7\r\n[name]\r\n0=secret\r\n";
    QVERIFY(writeBytes(own, "") && writeBytes(privateFile, secret) && setMode(privateFile, 0600));
    QVERIFY(setOwner(own, nobody, nobody) && setOwner(privateFile, nobody, nobody));
    const QString shared = dir.filePath("shared");
    QVERIFY(QDir(dir.path()).mkdir("shared") && setMode(shared, 0777));
    const QString path = shared + "/scoa.ini";
    // The test's link in the world-writable folder is nobody's, the saving user's own, so
    // following it is allowed.
    QVERIFY(QFile::link(own, path) && setOwner(path, nobody, nobody));
    // otherUser's link to the private file waits beside it, ready to be renamed over the player's
    // link.
    QVERIFY(QFile::link(privateFile, shared + "/planted")
            && setOwner(shared + "/planted", otherUser, otherGroup));

    QProcess save;
    // The shim pauses readlinkat and says so on standard error, which opens the window for the
    // swap.
    save.setProcessEnvironment(withFault(shim, "readlinkat-slow"));
    runAsOrdinaryUser(save);
    QStringList arguments {"once", path};
    for (int row = 0; row < 5; ++row)
        arguments << QString::number(scores[row]) << names[row];
    save.setReadChannel(QProcess::StandardError);
    save.start(saver, arguments);
    QByteArray errors;
    // Reads standard error until the pause message appears, the saver ends, or 10 seconds pass
    // with no output.
    while (!errors.contains("faultshim: pausing readlinkat") && save.state() != QProcess::NotRunning
           && save.waitForReadyRead(10000))
        errors += save.readAllStandardError();
    QVERIFY2(errors.contains("faultshim: pausing readlinkat"),
             qPrintable("the save never read a link: " + errors));
    // rename swaps the planted link over the checked one in one step while the save is paused.
    QVERIFY(::rename(QFile::encodeName(shared + "/planted").constData(),
                     QFile::encodeName(path).constData())
            == 0);
    QVERIFY(save.waitForFinished(10000));

    // The private file is untouched, the save still succeeds, and own.ini holds the new table, so
    // the save wrote where the link it checked had led.
    QCOMPARE(readBytes(privateFile), secret);
    QCOMPARE(save.exitCode(), 0);
    QCOMPARE(readBytes(own), savedBytes);
}

void TestScoreFile::scoreFileIsBesideTheProgramOnlyWhereItsOwnerMayWrite_data()
{
    QTest::addColumn<InstallLayout>("layout");
    QTest::addColumn<bool>("playersFolder"); // else root's, where the test runs as root
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("beside");

    // Columns: install layout, whether the program folder is the player's (else it stays the
    // test's own, root's when run as root), the program folder's mode, and whether the table
    // belongs beside the program.
    QTest::newRow("a build tree: beside the program")
        << InstallLayout::Portable << true << 0755 << true;
    QTest::newRow("a folder its owner may not write: the player's own file, even for root")
        << InstallLayout::Portable << true << 0555 << false;
    QTest::newRow("root's own folder: beside the program")
        << InstallLayout::Portable << false << 0755 << true;
    QTest::newRow("installed for the system: the player's own file, even for root")
        << InstallLayout::System << false << 0755 << false;
    QTest::newRow("installed for the system in a folder of the player's: the player's own file")
        << InstallLayout::System << true << 0755 << false;
}

void TestScoreFile::scoreFileIsBesideTheProgramOnlyWhereItsOwnerMayWrite()
{
    QFETCH(InstallLayout, layout);
    QFETCH(bool, playersFolder);
    QFETCH(int, folderMode);
    QFETCH(bool, beside);
    QTemporaryDir dir;
    QVERIFY(setMode(dir.path(), 0755));
    const QString program = dir.filePath("program");
    // The row's mode decides whether the folder's owner could write there; 0555 lets nobody but
    // root.
    QVERIFY(QDir(dir.path()).mkdir("program") && setMode(program, mode_t(folderMode)));
    // gid_t(-1) leaves the group as it is.
    if (playersFolder)
        QVERIFY(setOwner(program, ordinaryUser(), gid_t(-1)));
    const QString user = dir.filePath("user");

    const ScoreFileLocation location = scoreFileLocation(program, user, layout);
    // Beside the program there is no seed; otherwise the table lives in the user folder and the
    // file beside the program serves as its seed.
    QCOMPARE(location.path, (beside ? program : user) + "/scoa.ini");
    QCOMPARE(location.seedPath, beside ? QString() : program + "/scoa.ini");
}

// A save keeps the file's permission bits, ACL and extended attributes, and never widens the
// group's bits to the ACL's mask.
void TestScoreFile::saveKeepsPermissionsAclAndAttributes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    QVERIFY(writeBytes(path, "[scoa]\r\n0=1\r\n"));
    QVERIFY(setMode(path, 0640));
    // The named entry grants user 65534 read and write; setting an ACL whose mask is rw- shows as
    // group bits rw-, so the mode reads 0660 from here on.
    QVERIFY(setAcl(path, "u::rw-,u:65534:rw-,g::r--,m::rw-,o::---"));
    // Skips on file systems that reject user namespace attributes, where the kept attribute could
    // not be checked.
    if (::setxattr(QFile::encodeName(path).constData(), "user.note", "kept", 4, 0) != 0)
        QSKIP("This file system has no extended attributes for users");
    const QByteArray acl = aclText(path);
    // TEXT_NUMERIC_IDS makes the entry appear as user:65534 however the machine names that user.
    QVERIFY(acl.contains("user:65534:rw-"));

    QVERIFY(saveScoreFile(path, scores, names));
    QCOMPARE(readBytes(path), savedBytes);
    QCOMPARE(aclText(path), acl);
    QCOMPARE(attribute(path, "user.note"), QByteArray("kept"));
    QCOMPARE(modeBits(path), mode_t(0660)); // the mask stands for the group's bits, as before

    // Without an ACL, the bits alone.
    QVERIFY(setAcl(path, "u::rw-,g::r--,o::r--"));
    QVERIFY(saveScoreFile(path, scores, names));
    // With no mask the saved file's group bits are the file's own r--, not widened.
    QCOMPARE(modeBits(path), mode_t(0644));
}

void TestScoreFile::saveKeepsOwnerWhereAllowed_data()
{
    QTest::addColumn<Owner>("owner");

    QTest::newRow("root saves another user's file: owner and group kept") << Owner::AnotherUser;
    QTest::newRow("a player saves the file an older run as root left: now the player's")
        << Owner::RootSavedByPlayer;
}

void TestScoreFile::saveKeepsOwnerWhereAllowed()
{
    QFETCH(Owner, owner);
    if (!isRoot())
        QSKIP("Giving files to other users takes root");
    QTemporaryDir dir;
    const QString path = dir.filePath("scoa.ini");
    QVERIFY(writeBytes(path, "[scoa]\r\n0=1\r\n"));
    if (owner == Owner::AnotherUser) {
        // The owner, group and mode are set before the save so each can be checked after it.
        QVERIFY(setOwner(path, otherUser, otherGroup) && setMode(path, 0640));
        QVERIFY(saveScoreFile(path, scores, names));
        QCOMPARE(statusOf(path).st_uid, otherUser);
        QCOMPARE(statusOf(path).st_gid, otherGroup);
    } else {
        // Root's, not writable for others, in the player's folder.
        QVERIFY(setOwner(dir.path(), nobody, nobody) && setMode(path, 0644));
        // The replacement is the player's file, keeping the old file's 0644 mode.
        QCOMPARE(saveInChild(path, becomeOrdinaryUser), SaveResult::Saved);
        QCOMPARE(statusOf(path).st_uid, nobody);
    }
    // Another user's file keeps 0640 and a replaced file of root's keeps 0644.
    QCOMPARE(modeBits(path), mode_t(owner == Owner::AnotherUser ? 0640 : 0644));
    QCOMPARE(readBytes(path), savedBytes);
}

void TestScoreFile::runAsRootActsAsTheFolderOwner_data()
{
    QTest::addColumn<Made>("made");

    QTest::newRow("the player's data folders, score file and lock: the player's")
        << Made::DataFolders;
    QTest::newRow("beside the program, a new file under umask 077: the player's")
        << Made::BesideTheProgramUnderUmask077;
    QTest::newRow("root's own folder: root's") << Made::InRootsOwnFolder;
    QTest::newRow("a lock file the game did not make, a hard link to root's: replaced, untouched")
        << Made::LockFileLinkedToRoots;
    QTest::newRow("the player's data folder a link to a folder of root's: nothing written there")
        << Made::DataFolderLinkedToRoots;
}

// A run through sudo (with the player's HOME) works in the player's folders as the player: what
// it makes is the player's, so that the player's next run saves, and it goes nowhere and gives
// nothing away that the player could not reach and had not.
void TestScoreFile::runAsRootActsAsTheFolderOwner()
{
    QFETCH(Made, made);
    if (!isRoot())
        QSKIP("A run as another user's folder's owner takes root");
    QTemporaryDir dir;
    QVERIFY(setMode(dir.path(), 0755));
    const QString home = dir.filePath("home");
    QVERIFY(QDir(dir.path()).mkdir("home"));
    // Every row but the one in root's own folder gives home to otherUser, who stands for the
    // player.
    if (made != Made::InRootsOwnFolder)
        QVERIFY(setOwner(home, otherUser, otherGroup));
    // A folder of root's that the player must not get, as /etc, and a file, as /etc/shadow.
    const QString rootsFolder = dir.filePath("etc");
    const QString rootsFile = rootsFolder + "/shadow";
    // A 0600 file of root's in a root-owned folder; the test later checks its owner, mode, bytes
    // and siblings.
    QVERIFY(QDir(dir.path()).mkdir("etc") && writeBytes(rootsFile, "root's")
            && setMode(rootsFile, 0600));
    const QString dataFolder = home + "/.local/share/nupipokari";
    const QString seed = dir.filePath("program/scoa.ini");

    QStringList madePaths;
    bool saved = true;
    switch (made) {
    case Made::DataFolders:
        // The save makes .local, share and the data folder below the player's home, then the table
        // and its lock file.
        QCOMPARE(recordScores(dataFolder + "/scoa.ini", seed, {}, {{45, "P"}}).status,
                 Recorded::Status::Saved);
        madePaths = QStringList {"/.local", "/.local/share", "/.local/share/nupipokari"};
        // Each made folder is 0700 whatever the process umask.
        for (const QString &folder : madePaths)
            QCOMPARE(modeBits(home + folder), mode_t(0700));
        madePaths << "/.local/share/nupipokari/scoa.ini"
                  << "/.local/share/nupipokari/scoa.ini.lock";
        break;
    case Made::BesideTheProgramUnderUmask077:
    case Made::InRootsOwnFolder: {
        // Under umask 077 the new table comes out 0600; the umask is put back at once so later
        // cases keep theirs.
        const mode_t old = ::umask(077);
        const Recorded recorded = recordScores(home + "/scoa.ini", {}, {}, {{45, "P"}});
        ::umask(old);
        QCOMPARE(recorded.status, Recorded::Status::Saved);
        madePaths = QStringList {"/scoa.ini", "/scoa.ini.lock"};
        QCOMPARE(modeBits(home + "/scoa.ini"), mode_t(0600));
        break;
    }
    case Made::LockFileLinkedToRoots:
        // A hard link shares its target's inode, so the lock file name now stands for a 0600 file
        // of root's the player could not open.
        QVERIFY(::link(QFile::encodeName(rootsFile).constData(),
                       QFile::encodeName(home + "/scoa.ini.lock").constData())
                == 0);
        // The player could not open it, but may replace it: a lock file of the player's instead.
        QCOMPARE(recordScores(home + "/scoa.ini", {}, {}, {{45, "P"}}).status,
                 Recorded::Status::Saved);
        madePaths = QStringList {"/scoa.ini", "/scoa.ini.lock"};
        break;
    case Made::DataFolderLinkedToRoots:
        // The folders above the data folder belong to the player, and the data folder itself is
        // the player's link to root's folder.
        QVERIFY(QDir(home).mkpath(".local/share"));
        for (const char *folder : {"/.local", "/.local/share"})
            QVERIFY(setOwner(home + folder, otherUser, otherGroup));
        QVERIFY(QFile::link(rootsFolder, dataFolder)
                && setOwner(dataFolder, otherUser, otherGroup));
        // Any status but NotWritten counts as saved, and the expectation is that nothing was
        // written since madePaths stays empty.
        saved = recordScores(dataFolder + "/scoa.ini", seed, {}, {{45, "P"}}).status
            != Recorded::Status::NotWritten;
        break;
    }
    const struct stat folder = statusOf(rootsFolder);
    const struct stat file = statusOf(rootsFile);
    // Root's folder keeps owner, group and mode 0755, and root's file keeps 0600.
    QVERIFY(folder.st_uid == 0 && folder.st_gid == 0 && (folder.st_mode & 07777) == 0755);
    QVERIFY(file.st_uid == 0 && file.st_gid == 0 && (file.st_mode & 07777) == 0600);
    QCOMPARE(readBytes(rootsFile), QByteArray("root's"));
    // Nothing was added to root's folder, not even a lock or temporary file.
    QCOMPARE(QDir(rootsFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList("shadow"));
    const bool players = made != Made::InRootsOwnFolder;
    for (const QString &madePath : madePaths) {
        const struct stat status = statusOf(home + madePath);
        // Everything made in the player's home is the player's user and group; in root's own
        // folder it stays root's.
        QVERIFY2(status.st_uid == (players ? otherUser : 0)
                     && status.st_gid == (players ? otherGroup : 0),
                 qPrintable(madePath));
    }
    // Only the DataFolderLinkedToRoots row leaves madePaths empty, and only it must not save.
    QCOMPARE(saved, !madePaths.isEmpty());
}

// The identity a run as root takes for the player's folder is the saving thread's alone, and
// that thread, a pool's, gets root's back when the save is done.
void TestScoreFile::runAsRootTakesThePlayersIdentityInTheSavingThreadAlone()
{
    if (!isRoot())
        QSKIP("Taking another user's identity takes root");
    QTemporaryDir dir;
    QVERIFY(setMode(dir.path(), 0755) && setOwner(dir.path(), nobody, nobody));
    const auto groups = [] {
        // getgroups with size 0 returns the count; the second call fills the list, and a negative
        // return gives an empty list instead of a huge size.
        std::vector<gid_t> list(size_t(std::max(0, ::getgroups(0, nullptr))));
        list.resize(size_t(std::max(0, ::getgroups(int(list.size()), list.data()))));
        return list;
    };
    const std::vector<gid_t> rootsGroups = groups();
    // taken tells the main thread the saver holds the player's identity, and looked tells the
    // saver the main thread has read its own; the saver stays inside the scope until then, so both
    // identities are read at the same moment.
    std::promise<void> taken;
    std::promise<void> looked;
    uid_t userDuring = 0;
    std::vector<gid_t> groupsDuring;
    uid_t userAfter = nobody;
    std::vector<gid_t> groupsAfter;
    std::thread saver([&] {
        {
            // The identity lasts as long as this object; the inner braces end it before userAfter
            // is read.
            const FolderOwnerIdentity owner(dir.path());
            userDuring = fileUser();
            groupsDuring = groups();
            taken.set_value();
            looked.get_future().wait();
        }
        userAfter = fileUser();
        groupsAfter = groups();
    });
    taken.get_future().wait();
    const uid_t mainUser = fileUser();
    const std::vector<gid_t> mainGroups = groups();
    looked.set_value();
    saver.join();

    QCOMPARE(userDuring, nobody);
    // While held, the thread's groups are the folder owner's own group alone, root's supplementary
    // groups dropped.
    QCOMPARE(groupsDuring, std::vector<gid_t>({gid_t(nobody)}));
    // The main thread is still root while the saver is someone else, so the change was the saving
    // thread's alone.
    QCOMPARE(mainUser, uid_t(0));
    QCOMPARE(mainGroups, rootsGroups);
    QCOMPARE(userAfter, uid_t(0));
    // After the scope the saver thread is root again with root's groups, so the next job a pool
    // gives that thread runs as root.
    QCOMPARE(groupsAfter, rootsGroups);
}

// The folders whose changes this process watches, by inode (what inotify reports for each
// watch in the descriptor's fdinfo).
QSet<ino_t> watchedFolders()
{
    // Each file under /proc/self/fdinfo describes one open descriptor; only inotify descriptors
    // list watch lines, so other files add nothing.
    QSet<ino_t> inodes;
    const QDir fdinfo("/proc/self/fdinfo");
    for (const QString &fd : fdinfo.entryList(QDir::Files)) {
        QFile info(fdinfo.filePath(fd));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        // The inode is in hexadecimal; the regular expression is static so it is compiled once.
        static const QRegularExpression watch(R"(^inotify wd:\S+ ino:([0-9a-f]+) )");
        for (const QByteArray &line : info.readAll().split('\n')) {
            const QRegularExpressionMatch match = watch.match(QString::fromLatin1(line));
            if (match.hasMatch())
                inodes << ino_t(match.captured(1).toULongLong(nullptr, 16));
        }
    }
    return inodes;
}

ino_t inodeOf(const QString &path)
{
    // stat follows links, so the inode of a link is its target's; 0 means the path could not be
    // stated.
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// A run as root watches the player's data folder for other copies' saves as the player: a link
// of theirs to a folder only root may read is not watched, the player's own folder above it is.
void TestScoreFile::runAsRootWatchesTheFolderAsThePlayer()
{
    if (!isRoot())
        QSKIP("Taking another user's identity takes root");
    QTemporaryDir dir;
    QVERIFY(setMode(dir.path(), 0755));
    const QString rootsFolder = dir.filePath("roots");
    QVERIFY(QDir(dir.path()).mkdir("roots") && setMode(rootsFolder, 0700));
    QVERIFY(writeBytes(rootsFolder + "/scoa.ini", "[scoa]\r\n0=50\r\n"));
    const QString share = dir.filePath("home/.local/share");
    QVERIFY(QDir(dir.path()).mkpath("home/.local/share"));
    for (const QString &folder : {dir.filePath("home"), dir.filePath("home/.local"), share})
        QVERIFY(setOwner(folder, nobody, nobody));
    // The data folder is the player's link to root's 0700 folder, which holds a table only root
    // may read.
    QVERIFY(QFile::link(rootsFolder, share + "/nupipokari"));
    QVERIFY(setOwner(share + "/nupipokari", nobody, nobody));

    ScoreRecorder recorder;
    // An empty seed; the load sets up the watch for other copies' saves.
    recorder.load({share + "/nupipokari/scoa.ini", {}});
    const QSet<ino_t> watched = watchedFolders();
    // Following the link as root would let the watch report changes inside root's folder to the
    // player's process.
    QVERIFY2(!watched.contains(inodeOf(rootsFolder)), "root's own folder is watched");
    QVERIFY2(watched.contains(inodeOf(share)), "the player's folder above it is not watched");
}

// The save that the closing game cuts short leaves its temporary file, which the closing removes
// as the player who made it: in a shared sticky folder, a file that another user has put in its
// place since is theirs to keep.
void TestScoreFile::runAsRootClosingSaveRemovesOnlyWhatItsMakerMay()
{
    if (!isRoot())
        QSKIP("Taking another user's identity takes root");
    QTemporaryDir dir;
    QVERIFY(setMode(dir.path(), 01777));
    // The folder is opened with O_PATH while still the test's own, before being handed to nobody.
    const FileDescriptor folder(
        ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(folder.isOpen());
    SaveGate gate;
    // Owner nobody from now on, so the identity the saver thread takes is nobody's.
    QVERIFY(setOwner(dir.path(), nobody, nobody));
    int made = -1;
    std::thread saver([&] {
        const FolderOwnerIdentity player(dir.path());
        QByteArray name = "scoa.ini.new";
        // The gate runs the callback to make the temporary file and keeps its name, so close() can
        // remove it later.
        made = gate.makeTemporary(folder.get(), name, [&] {
            return ::openat(folder.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            0600);
        });
    });
    saver.join();
    QVERIFY(made >= 0);
    ::close(made);
    // The temporary file was made as nobody, the folder owner the thread acted as.
    QCOMPARE(QFileInfo(dir.filePath("scoa.ini.new")).ownerId(), nobody);
    // Root takes the folder back, removes the left file and puts a root file of the same name in
    // its place.
    QVERIFY(setOwner(dir.path(), 0, 0));
    QVERIFY(QFile::remove(dir.filePath("scoa.ini.new")));
    QVERIFY(writeBytes(dir.filePath("scoa.ini.new"), "someone else's"));
    // close() removes its temporary as nobody; in a sticky folder nobody may not remove another's
    // file, so root's file stays.
    QVERIFY(gate.close(std::chrono::milliseconds(100)));
    QVERIFY2(QFile::exists(dir.filePath("scoa.ini.new")), "the closing removed another's file");
}

// The same, with the player racing the run as root: an unprivileged watcher that swaps the data
// folder for a link to a folder of root's as soon as it is made. Many runs, so that the swap
// lands between any two steps of the save; and some in a process of their own that pauses after
// making the folder, where the swap always lands before the save goes on.
void TestScoreFile::runAsRootRacedByThePlayerGivesNothingAway()
{
    if (!isRoot())
        QSKIP("A run as root raced by a player takes root");
    QTemporaryDir dir;
    QVERIFY(setMode(dir.path(), 0755));
    const QString racer = dir.filePath("linkracer");
    QVERIFY(QFile::copy(LINKRACER_PATH, racer));
    const QString rootsFolder = dir.filePath("etc");
    QVERIFY(QDir(dir.path()).mkdir("etc"));
    const QString home = dir.filePath("home");
    const QString share = home + "/.local/share";
    QVERIFY(QDir(dir.path()).mkpath("home/.local/share"));
    for (const QString &folder : {home, home + "/.local", share})
        QVERIFY(setOwner(folder, nobody, nobody));
    const QString dataFolder = share + "/nupipokari";

    QProcess player;
    runAsOrdinaryUser(player);
    // The racer runs as the ordinary user, watches share for the data folder name, swaps it for a
    // link to root's folder, and writes one line per save.
    player.start(racer, {share, "nupipokari", rootsFolder});
    // Closing its input and waiting 5 seconds before a kill ends the racer even when a check fails
    // midway.
    const auto stop = qScopeGuard([&] {
        player.closeWriteChannel();
        if (!player.waitForFinished(5000))
            player.kill();
    });
    // The racer must say "ready" first, so no save starts before it watches.
    QVERIFY2(player.waitForReadyRead(10000) && player.readLine() == "ready\n",
             qPrintable("the racer did not start: " + player.readAllStandardError()));

    const int runs = 100;
    int swapped = 0;
    int inTime = 0; // the link was in place before the save was done with the folder
    for (int run = 0; run < runs; ++run) {
        // Every run records as root into the player's data folder, seeded from a file beside the
        // program.
        const Recorded recorded = recordScores(dataFolder + "/scoa.ini",
                                               dir.filePath("program/scoa.ini"), {}, {{45, "P"}});
        // One racer line per run keeps the two in step, whether or not it swapped this time.
        while (!player.canReadLine())
            QVERIFY2(player.waitForReadyRead(10000), "the racer never answered");
        swapped += player.readLine() == "swapped\n" ? 1 : 0;
        // NotWritten means the save found the link before it was done with the folder and stopped.
        inTime += recorded.status == Recorded::Status::NotWritten ? 1 : 0;

        const struct stat folder = statusOf(rootsFolder);
        QVERIFY2(folder.st_uid == 0 && folder.st_gid == 0 && (folder.st_mode & 07777) == 0755,
                 qPrintable(QString("run %1: root's folder became %2:%3")
                                .arg(run)
                                .arg(folder.st_uid)
                                .arg(folder.st_gid)));
        QCOMPARE(
            QDir(rootsFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
        // Every folder the save made is the player's.
        for (const QFileInfo &made : QDir(share).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (made.isSymLink())
                continue;
            QCOMPARE(made.ownerId(), nobody);
            QVERIFY(QDir(made.filePath()).removeRecursively());
        }
        // A link left by the racer is removed, also so the next run makes the folder anew.
        QVERIFY(!QFileInfo(dataFolder).isSymLink() || QFile::remove(dataFolder));
    }
    qInfo("%d runs as root: the player swapped the folder %d times, %d of them before the save "
          "was done with it; root's folder stayed root's and empty",
          runs, swapped, inTime);

    const QString saver = dir.filePath("scoresaver");
    const QString shim = dir.filePath("faultshim.so");
    QVERIFY(QFile::copy(SCORESAVER_PATH, saver) && QFile::copy(FAULTSHIM_PATH, shim));
    // The shim pauses right after mkdirat, so the racer's swap always lands before the save goes
    // on.
    const QProcessEnvironment environment = withFault(shim, "mkdirat-slow");
    for (int run = 0; run < 10; ++run) {
        QProcess save;
        save.setProcessEnvironment(environment);
        // "own" mode records one result of 45 for "P" into the data folder with the given seed.
        save.start(saver,
                   {"own", dataFolder + "/scoa.ini", dir.filePath("program/scoa.ini"), "45", "P"});
        QVERIFY(save.waitForFinished(10000));
        const QByteArray errors = save.readAllStandardError();
        QVERIFY2(errors.contains("faultshim: pausing mkdirat"),
                 qPrintable("the save made no folder: " + errors));
        while (!player.canReadLine())
            QVERIFY2(player.waitForReadyRead(10000), "the racer never answered");
        QCOMPARE(player.readLine(), QByteArray("swapped\n"));
        // Exit code 1 is the saver's refusal; any other means it went on through the link.
        QVERIFY2(save.exitCode() == 1, "the save went on through the player's link");

        QCOMPARE(
            QDir(rootsFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
        QCOMPARE(statusOf(rootsFolder).st_uid, uid_t(0));
        // The racer's link is removed before the next run.
        QVERIFY(QFile::remove(dataFolder));
    }
}

void TestScoreFile::unreadableFileIsSetAsideOnlyWhereThatHarmsNoOne_data()
{
    QTest::addColumn<Unreadable>("unreadable");
    QTest::addColumn<bool>("setAside");

    QTest::newRow("in the player's own folder: set aside, a new table starts")
        << Unreadable::InOwnFolder << true;
    QTest::newRow("set aside again: the first one kept") << Unreadable::SetAsideBefore << true;
    QTest::newRow("a folder, not a file: not set aside") << Unreadable::Folder << false;
    QTest::newRow("the player's own link to a file elsewhere: not renamed, nothing made there")
        << Unreadable::LinkedFromOwnFolder << false;
    QTest::newRow("another player's table in a group's folder: not set aside")
        << Unreadable::OthersInGroupFolder << false;
}

// A file the player may not read (left by an older version run as root, say) is set aside under a
// new name, kept byte for byte, and a new table starts: only a regular file named in a folder of
// the player's own that nobody else may write, never through a link.
void TestScoreFile::unreadableFileIsSetAsideOnlyWhereThatHarmsNoOne()
{
    QFETCH(Unreadable, unreadable);
    QFETCH(bool, setAside);
    if (unreadable == Unreadable::OthersInGroupFolder && !isRoot())
        QSKIP("Another player's file takes root");
    QTemporaryDir dir;
    QVERIFY(setMode(dir.path(), 0755));
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    const QString folder = dir.filePath("folder");
    QString file = folder + "/scoa.ini";
    const QString path = folder + "/scoa.ini";
    const QByteArray oldBytes = "[scoa]\r\n0=99\r\n[name]\r\n0=root\r\n";
    const QByteArray firstBytes = "[scoa]\r\n0=1\r\n[name]\r\n0=first\r\n";
    // The player's folder holds the player's link to a file in the player's documents folder.
    if (unreadable == Unreadable::LinkedFromOwnFolder) {
        QVERIFY(QDir(dir.path()).mkdir("documents"));
        QVERIFY(setOwner(dir.filePath("documents"), ordinaryUser(), gid_t(-1)));
        file = dir.filePath("documents/tax.ods");
        QVERIFY(QFile::link(file, path) && setOwner(path, ordinaryUser(), gid_t(-1)));
    }
    if (unreadable == Unreadable::Folder)
        QVERIFY(QDir(folder).mkdir("scoa.ini"));
    // In the Folder row the unreadable thing is a folder holding one file; otherwise the old table
    // is written at the file or the link's target.
    QVERIFY(writeBytes(unreadable == Unreadable::Folder ? file + "/inside" : file, oldBytes));
    // Root owns the file, so 0600 keeps the player out; without root the test's user owns it, and
    // only mode 0 does.
    QVERIFY(setMode(file, isRoot() ? 0600 : 0));
    // The folder goes to the player after the file is written, so the file stays root's in root
    // runs.
    QVERIFY(setOwner(folder, ordinaryUser(), gid_t(-1)));
    // An earlier set-aside file takes the first name, so this one must get the next.
    if (unreadable == Unreadable::SetAsideBefore)
        QVERIFY(writeBytes(path + ".unreadable", firstBytes));
    if (unreadable == Unreadable::OthersInGroupFolder)
        QVERIFY(setOwner(file, otherUser, otherGroup) && setMode(folder, 0770));
    const auto before = snapshot(dir.path());

    // Saved means the file was set aside and a new table started; Failed means refused with
    // nothing changed.
    QCOMPARE(saveInChild(path, becomeOrdinaryUser),
             setAside ? SaveResult::Saved : SaveResult::Failed);
    if (!setAside) {
        QCOMPARE(snapshot(dir.path()), before);
        // The snapshot ignores lock files, so a refused save's lock file is checked for by name,
        // at both the link and its target.
        QVERIFY(!QFile::exists(file + ".lock") && !QFile::exists(path + ".lock"));
        return;
    }
    // The new table belongs to the player, not to the unreadable file's owner.
    QCOMPARE(statusOf(path).st_uid, ordinaryUser());
    QCOMPARE(readBytes(path), savedBytes);
    const QString setAsideName = unreadable == Unreadable::SetAsideBefore ? "scoa.ini.unreadable-1"
                                                                          : "scoa.ini.unreadable";
    // The set-aside file keeps its unreadable mode and must be opened up before its bytes can be
    // compared.
    QVERIFY(setMode(folder + '/' + setAsideName, 0600));
    QCOMPARE(readBytes(folder + '/' + setAsideName), oldBytes);
    if (unreadable == Unreadable::SetAsideBefore) {
        QCOMPARE(readBytes(path + ".unreadable"), firstBytes);
        // The first set-aside file stays, with the new one as "-1".
        QCOMPARE(othersIn(folder), QStringList({"scoa.ini.unreadable", setAsideName}));
    } else {
        QCOMPARE(othersIn(folder), QStringList({setAsideName}));
    }
}

void TestScoreFile::lockFileOpensOnlyToWhoMayReplaceTheFile_data()
{
    QTest::addColumn<int>("mask"); // the umask of the saving process
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<QByteArray>("folderAcl"); // empty: none beyond the bits
    QTest::addColumn<int>("fileMode"); // -1 where there is no table yet
    QTest::addColumn<int>("lockMode"); // -1 where there is no lock file yet
    QTest::addColumn<int>("lockModeAfter");
    QTest::addColumn<QByteArray>("lockAclAfter"); // its named entries; empty: none
    QTest::addColumn<bool>("saved"); // else the save fails after it opened the lock file
    QTest::addColumn<bool>("othersGroup"); // the folder's group is one the saving root may give

    const QByteArray none;
    // Lock modes follow from who may write the folder, not from the umask: umask 002 still gives
    // 0600 in a private folder, and umask 077 still gives 0660 where the group may write.
    QTest::newRow("a private folder: the owner's alone")
        << 022 << 0700 << none << -1 << -1 << 0600 << none << true << false;
    QTest::newRow("a private folder under umask 002: the owner's alone")
        << 002 << 0700 << none << -1 << -1 << 0600 << none << true << false;
    QTest::newRow("a table all may write in a private folder: the owner's alone")
        << 022 << 0700 << none << 0666 << -1 << 0600 << none << true << false;
    QTest::newRow("a folder its group may write, a table only its owner may: the group's too")
        << 077 << 0770 << none << 0644 << -1 << 0660 << none << true << false;
    // A folder all may write without the sticky bit lets anyone replace the table, so everyone may
    // open the lock.
    QTest::newRow("a folder all may write: everyone's")
        << 022 << 0777 << none << 0644 << -1 << 0666 << none << true << false;
    QTest::newRow("a sticky folder all may write: the owner's alone")
        << 022 << 01777 << none << 0666 << -1 << 0600 << none << true << false;
    // The folder's ACL lets user 12345 write, so the lock file gets a matching rw- entry, and its
    // mask shows as group bits rw-, giving 0660.
    QTest::newRow("a folder another user may write by its ACL: that user's too")
        << 022 << 0700 << QByteArray("u::rwx,u:12345:rwx,g::---,m::rwx,o::---") << 0644 << -1
        << 0660 << QByteArray("user:12345:rw-") << true << false;
    QTest::newRow("a folder another user may only read by its ACL: the owner's alone")
        << 022 << 0700 << QByteArray("u::rwx,u:12345:r-x,g::---,m::rwx,o::---") << 0644 << -1
        << 0600 << none << true << false;
    // The mask r-x cuts every named and group entry to read only, so nobody but the owner may
    // write the folder.
    QTest::newRow("a folder whose ACL mask lets no entry write: the owner's alone")
        << 022 << 0700 << QByteArray("u::rwx,u:12345:rwx,g::rwx,m::r-x,o::---") << 0644 << -1
        << 0600 << none << true << false;
    QTest::newRow("a looser lock file of the player's: narrowed")
        << 022 << 0700 << none << 0644 << 0666 << 0600 << none << true << false;
    // The lock file is narrowed when it is opened, before the save fails.
    QTest::newRow("a looser lock file, and a save that fails: narrowed all the same")
        << 022 << 0700 << none << 0644 << 0666 << 0600 << none << false << false;
    QTest::newRow("a folder of another group that the group may write: the lock file that group's")
        << 022 << 0770 << none << 0644 << -1 << 0660 << none << true << true;
}

// Read and write on the lock file for just those who may replace the table, that is, write its
// folder: the owner; the folder's group and the users of its ACL where they may; others where
// all may, but for a sticky folder. So nobody who may not replace the table can hold its lock,
// and everybody who may can.
void TestScoreFile::lockFileOpensOnlyToWhoMayReplaceTheFile()
{
    QFETCH(int, mask);
    QFETCH(int, folderMode);
    QFETCH(QByteArray, folderAcl);
    QFETCH(int, fileMode);
    QFETCH(int, lockMode);
    QFETCH(int, lockModeAfter);
    QFETCH(QByteArray, lockAclAfter);
    QFETCH(bool, saved);
    QFETCH(bool, othersGroup);
    if (othersGroup && !isRoot())
        QSKIP("A folder of a group the test's user is not in takes root");
    QTemporaryDir dir;
    const QString folder = dir.filePath("folder");
    QVERIFY(QDir(dir.path()).mkdir("folder") && setMode(folder, mode_t(folderMode)));
    if (!folderAcl.isEmpty())
        QVERIFY(setAcl(folder, folderAcl.constData()));
    const QString path = folder + "/scoa.ini";
    if (fileMode >= 0)
        QVERIFY(writeBytes(path, "[scoa]\r\n0=1\r\n") && setMode(path, mode_t(fileMode)));
    // The folder's group becomes otherGroup, one the test's user may not join, so only root can
    // set it.
    if (othersGroup)
        QVERIFY(setOwner(folder, uid_t(-1), otherGroup));
    if (lockMode >= 0)
        QVERIFY(writeBytes(path + ".lock", "") && setMode(path + ".lock", mode_t(lockMode)));

    // A file size limit fails the save (with no SIGXFSZ) after the lock file is open.
    QCOMPARE(saveInChild(path,
                         [&] {
                             ::umask(mode_t(mask));
                             // A 16-byte soft limit, infinite hard limit; in rows that should
                             // save, no limit is set and the prepare step just succeeds.
                             const rlimit limit {16, RLIM_INFINITY};
                             return saved || ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
                         }),
             saved ? SaveResult::Saved : SaveResult::Failed);
    QCOMPARE(modeBits(path + ".lock"), mode_t(lockModeAfter));
    QByteArray named;
    // Only the named user and group entries are kept, concatenated without separators, so one
    // named entry compares equal to its own text.
    for (const QByteArray &entry : aclText(path + ".lock").split(',')) {
        if (QRegularExpression("^(user|group):[0-9]+:")
                .match(QString::fromLatin1(entry))
                .hasMatch())
            named += entry;
    }
    QCOMPARE(named, lockAclAfter);
    // A lock file the group may write takes the folder's group, so the folder's group members may
    // open it.
    if (lockModeAfter & S_IWGRP)
        QCOMPARE(statusOf(path + ".lock").st_gid, statusOf(folder).st_gid);
    // A table already there keeps its mode; a new one gets 0666 less the umask, so 0644 under
    // umask 022 and 0664 under 002.
    QCOMPARE(modeBits(path), mode_t(fileMode >= 0 ? fileMode : 0666 & ~mask));
}

void TestScoreFile::onlyWritersHoldTheLock_data()
{
    QTest::addColumn<Holder>("holder");

    QTest::newRow("a user who may not write the table cannot hold its lock: the player saves")
        << Holder::Reader;
    QTest::newRow("another player's private lock, held: replaced, saved only once let go")
        << Holder::OthersPrivateLock;
    QTest::newRow("another player's lock the player may only read: replaced, saved")
        << Holder::OthersReadOnlyLock;
    QTest::newRow("an earlier run's lock of root's in the player's own folder: replaced, saved")
        << Holder::RootsLockInOwnFolder;
}

// Only those who may replace the table hold its lock. One of them who cannot open another's lock
// file (too strict, or root's) replaces it, since the folder lets them, but saves only once the
// old one is free: no two saves at once.

void TestScoreFile::onlyWritersHoldTheLock()
{
    QFETCH(Holder, holder);
    if (!isRoot())
        QSKIP("Other users' processes take root");
    QTemporaryDir dir;
    QVERIFY(setMode(dir.path(), 0755));
    const QString folder = dir.filePath("folder");
    const QString path = folder + "/scoa.ini";
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    // Each saving child sets its umask, then becomes the player.
    const auto asPlayerUnderUmask = [](mode_t mask) {
        return [mask] {
            ::umask(mask);
            return becomeOrdinaryUser();
        };
    };

    if (holder == Holder::Reader) {
        QVERIFY(setOwner(folder, nobody, nobody));
        // A first save as the player leaves a 0644 table and its lock file in the player's folder.
        QCOMPARE(saveInChild(path, asPlayerUnderUmask(022)), SaveResult::Saved);
        QCOMPARE(modeBits(path), mode_t(0644));
        // A user outside the player's group opens the lock file to read, and holds the lock.
        int ready[2] = {-1, -1};
        // The pipe tells the test whether the reader got the lock; its write end is closed in the
        // parent so a reader that exits makes read() return 0.
        QVERIFY(::pipe2(ready, O_CLOEXEC) == 0);
        const pid_t reader = ::fork();
        if (reader == 0) {
            ::close(ready[0]);
            // The reader is otherUser in otherGroup alone, outside the player's group, and exits 2
            // if it cannot become so.
            if (::setgroups(0, nullptr) != 0 || ::setgid(otherGroup) != 0
                || ::setuid(otherUser) != 0)
                ::_exit(2);
            // A read-only descriptor is enough for flock, so the lock file must not even be
            // readable to this user.
            const int fd
                = ::open(QFile::encodeName(path + ".lock").constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                ::_exit(3);
            if (::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "h", 1) != 1)
                ::_exit(4);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = 0;
        const bool holds = ::read(ready[0], &held, 1) == 1;
        ::close(ready[0]);
        const auto endReader = qScopeGuard([&] {
            ::kill(reader, SIGKILL);
            ::waitpid(reader, nullptr, 0);
        });
        int status = 0;
        // A reader that could not hold the lock must have failed to open the file, exit code 3,
        // not failed anything else.
        if (!holds)
            QVERIFY(::waitpid(reader, &status, 0) == reader && WIFEXITED(status)
                    && WEXITSTATUS(status) == 3);
        QCOMPARE(saveInChild(path, asPlayerUnderUmask(022)), SaveResult::Saved);
        QVERIFY2(!holds, "a user who may not write the table held its lock");
        return;
    }

    // A folder the player may write (all may, or the player's own), another player's table that
    // the player may write (or the player's own), and that player's lock file or root's, which
    // the player may not open for writing; where private, held: a save of theirs under way.
    const bool owns = holder == Holder::RootsLockInOwnFolder;
    // The player either owns the folder or may write it as anyone may.
    QVERIFY(owns ? setOwner(folder, nobody, nobody) : setMode(folder, 0777));
    const QByteArray table = "[scoa]\r\n0=7\r\n[name]\r\n0=other\r\n";
    const mode_t lockMode = holder == Holder::OthersReadOnlyLock ? 0644 : 0600;
    // The table is 0666 so the player may write it though it is another's.
    QVERIFY(writeBytes(path, table) && setMode(path, 0666));
    QVERIFY(writeBytes(path + ".lock", "") && setMode(path + ".lock", lockMode));
    // Both files belong to the player in the owned folder and to otherUser otherwise; in the owned
    // folder the lock is then given to root.
    for (const QString &file : {path, path + ".lock"})
        QVERIFY(owns ? setOwner(file, nobody, nobody) : setOwner(file, otherUser, otherGroup));
    if (owns)
        QVERIFY(setOwner(path + ".lock", 0, 0));
    // The old lock's inode tells whether the save replaced the lock file instead of reusing it.
    const struct stat oldLock = statusOf(path + ".lock");
    // Opened read-write by the test as root, whatever the lock file's mode.
    FileDescriptor lock(::open(QFile::encodeName(path + ".lock").constData(), O_RDWR | O_CLOEXEC));
    QVERIFY(lock.isOpen());
    const bool held = holder == Holder::OthersPrivateLock;
    if (held)
        QVERIFY(::flock(lock.get(), LOCK_EX) == 0);

    // The saving process closes its copy of the test's descriptor, which would hold the lock too.
    const pid_t save = startSaveInChild(path, [&] {
        // Without closing its copy of the test's descriptor, the child would share the test's lock
        // and could not wait on it.
        lock.reset();
        ::umask(077);
        return becomeOrdinaryUser();
    });
    QVERIFY(save > 0);
    // Kills and reaps the save if a check fails before the test waits for it normally.
    auto ended = qScopeGuard([&] {
        ::kill(save, SIGKILL);
        endOfSave(save);
    });
    if (held) {
        // The lock file replaced; the table not, as long as the other holds the old one.
        QElapsedTimer clock;
        clock.start();
        // Polls every 5 ms for up to 5 seconds until the lock file name stands for a new inode.
        while (statusOf(path + ".lock").st_ino == oldLock.st_ino && clock.elapsed() < 5000)
            QThread::msleep(5);
        QVERIFY2(statusOf(path + ".lock").st_ino != oldLock.st_ino,
                 "the player's save never replaced the lock file it could not open");
        // Half a second later the save must still be running and the table unchanged, since the
        // old lock is still held.
        QThread::msleep(500);
        QVERIFY2(::waitpid(save, nullptr, WNOHANG) == 0,
                 "the player's save ended while another held the old lock");
        QCOMPARE(readBytes(path), table);
        // Releasing the old lock lets the waiting save go on.
        lock.reset();
    }
    ended.dismiss();
    QCOMPARE(endOfSave(save), SaveResult::Saved);
    QCOMPARE(readBytes(path), savedBytes);
    const struct stat newLock = statusOf(path + ".lock");
    // The player's own new lock file is a regular file, not the old one.
    QVERIFY(newLock.st_ino != oldLock.st_ino && S_ISREG(newLock.st_mode));
    QCOMPARE(newLock.st_uid, nobody);
    // Under umask 077 the new lock is still 0666 where all may write the folder, and 0600 in the
    // player's own folder.
    QCOMPARE(newLock.st_mode & 07777, mode_t(owns ? 0600 : 0666));
    QCOMPARE(othersIn(folder), QStringList());
}

void TestScoreFile::playersWhoMayReplaceTheTableAllSave_data()
{
    QTest::addColumn<Sharing>("sharing");

    QTest::newRow("two players of a group, its setgid folder, at once: both save")
        << Sharing::GroupFolder;
    QTest::newRow("a folder's owner, then a player its ACL lets in: both save, both may write")
        << Sharing::AclOwnerFirst;
    QTest::newRow("a player an ACL lets in, then the folder's owner: both save, both may write")
        << Sharing::AclOtherFirst;
    QTest::newRow("a lock file of root's in the player's own folder: two copies at once save")
        << Sharing::RootsLockInOwnFolder;
    QTest::newRow("a sticky folder, a lock file another user made first: two copies at once save")
        << Sharing::StickySquattedFile;
    QTest::newRow("a sticky folder, a FIFO another user made first: two copies at once save")
        << Sharing::StickySquattedFifo;
    QTest::newRow("a sticky folder, a lock file all may open, another user's, held: both save")
        << Sharing::StickySquattedHeldOpenFile;
}

// Game windows in processes of players of their own record results in one folder: everyone who
// may replace the table saves, with no box and nothing lost; whoever could write the table before
// another's save can after; and a user who may not write it blocks nobody by making its lock file
// first (or holding it).
void TestScoreFile::playersWhoMayReplaceTheTableAllSave()
{
    QFETCH(Sharing, sharing);
    if (!isRoot())
        QSKIP("Players of their own take root");
    QTemporaryDir dir;
    QVERIFY(setMode(dir.path(), 0755));
    const QString saver = dir.filePath("scoresaver");
    QVERIFY(QFile::copy(SCORESAVER_PATH, saver));
    const QString folder = dir.filePath("folder");
    const QString path = folder + "/scoa.ini";
    const QString lockPath = path + ".lock";
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    // A user and their groups, the first group their own.
    struct Player
    {
        uid_t user;
        std::vector<gid_t> groups;
    };
    Player first {bob, {bob}};
    Player second {carol, {carol}};
    bool atOnce = true;
    pid_t squatter = -1;
    const auto endSquatter = qScopeGuard([&] {
        if (squatter > 0) {
            ::kill(squatter, SIGKILL);
            ::waitpid(squatter, nullptr, 0);
        }
    });
    // bob's 0644 table with just a section header.
    const auto ownTable = [&] {
        return writeBytes(path, "[scoa]\r\n") && setOwner(path, bob, bob) && setMode(path, 0644);
    };
    switch (sharing) {
    case Sharing::GroupFolder:
        // A setgid folder of root and team that the group may write; both players also get team as
        // a second group.
        QVERIFY(setOwner(folder, 0, team) && setMode(folder, 02775));
        first.groups.push_back(team);
        second.groups.push_back(team);
        break;
    case Sharing::AclOwnerFirst:
    case Sharing::AclOtherFirst:
        QVERIFY(setOwner(folder, bob, bob) && setMode(folder, 0755));
        // The ACL lets carol, 23002, write bob's folder, and lets her write bob's table too; the
        // two play one after the other.
        QVERIFY(setAcl(folder, "u::rwx,u:23002:rwx,g::r-x,m::rwx,o::r-x"));
        QVERIFY(ownTable() && setAcl(path, "u::rw-,u:23002:rw-,g::r--,m::rw-,o::r--"));
        atOnce = false;
        if (sharing == Sharing::AclOtherFirst)
            std::swap(first, second);
        break;
    case Sharing::RootsLockInOwnFolder:
        QVERIFY(setOwner(folder, bob, bob) && ownTable());
        // A 0600 lock file of root's; both copies are bob's.
        QVERIFY(writeBytes(lockPath, "") && setMode(lockPath, 0600));
        second = first;
        break;
    case Sharing::StickySquattedFile:
    case Sharing::StickySquattedFifo:
    case Sharing::StickySquattedHeldOpenFile: {
        QVERIFY(setMode(folder, 01777) && ownTable());
        second = first;
        if (sharing == Sharing::StickySquattedFifo) {
            // mallory's FIFO, private to mallory, stands at the lock file name.
            QVERIFY(makeFifo(lockPath) && setMode(lockPath, 0600));
        } else {
            const bool open = sharing == Sharing::StickySquattedHeldOpenFile;
            QVERIFY(writeBytes(lockPath, "") && setMode(lockPath, open ? 0666 : 0600));
        }
        // The lock file or FIFO belongs to mallory, who may not write bob's table, and in a sticky
        // folder may not be removed by bob.
        QVERIFY(setOwner(lockPath, mallory, mallory));
        if (sharing != Sharing::StickySquattedHeldOpenFile)
            break;
        int ready[2] = {-1, -1};
        QVERIFY(::pipe2(ready, O_CLOEXEC) == 0);
        squatter = ::fork();
        if (squatter == 0) {
            // The squatter becomes mallory, opens the lock file mallory made open to all, holds
            // its lock and waits until killed.
            const int fd = become(mallory, {gid_t(mallory)})
                ? ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC)
                : -1;
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "h", 1) != 1)
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = 0;
        const bool holds = ::read(ready[0], &held, 1) == 1;
        ::close(ready[0]);
        QVERIFY2(holds, "the other user could not hold the lock file they made");
        break;
    }
    }
    // The squatted entry's inode and mode, compared at the end to show the players left it as it
    // was.
    const struct stat squatted = statusOf(lockPath);

    // Each player's copy records its share of distinct scores, 2 copies in all.
    const int seed = 5;
    // 200 results when both copies run at once, 10 when they take turns and each save is checked.
    const int results = atOnce ? 200 : 10;
    const auto start = [&](const Player &player, int index) {
        auto game = std::make_unique<QProcess>();
        const Player who = player;
        // The modifier runs in the child between fork and exec, so only the game becomes the
        // player; exit code 125 marks a failed change.
        game->setChildProcessModifier([who] {
            if (!become(who.user, who.groups))
                ::_exit(125);
        });
        // Arguments: the folder, the shuffle seed, the number of copies, this copy's index and the
        // number of results.
        game->start(saver,
                    {"record", folder, QString::number(seed), "2", QString::number(index),
                     QString::number(results)});
        return game;
    };
    const auto ends = [](QProcess &game) {
        if (!game.waitForFinished(60000))
            return QByteArray("did not end");
        if (game.exitStatus() != QProcess::NormalExit || game.exitCode() != 0)
            return "ended with " + QByteArray::number(game.exitCode())
                + (game.exitCode() == 3 ? " (a box showed): " : ": ") + game.readAllStandardError();
        return QByteArray();
    };
    // Both players of the ACL may write the table, as before, after each save.
    const auto bothMayWrite = [&] {
        // Only the ACL rows check write access, since only there could a save's replacement drop
        // the other player's ACL entry.
        return (sharing != Sharing::AclOwnerFirst && sharing != Sharing::AclOtherFirst)
            || (mayOpenForWriting(path, bob) && mayOpenForWriting(path, carol));
    };
    QElapsedTimer clock;
    clock.start();
    if (atOnce) {
        const auto firstGame = start(first, 0);
        const auto secondGame = start(second, 1);
        for (QProcess *game : {firstGame.get(), secondGame.get()}) {
            const QByteArray failure = ends(*game);
            QVERIFY2(failure.isEmpty(), failure.constData());
        }
    } else {
        for (int index = 0; index < 2; ++index) {
            const auto game = start(index == 0 ? first : second, index);
            const QByteArray failure = ends(*game);
            QVERIFY2(failure.isEmpty(), failure.constData());
            QVERIFY2(bothMayWrite(),
                     qPrintable(QString("after the save of user %1, %2 may write "
                                        "the table: %3")
                                    .arg((index == 0 ? first : second).user)
                                    .arg(mayOpenForWriting(path, bob) ? "bob" : "not bob")
                                    .arg(QString(aclText(path)))));
        }
    }
    const qint64 elapsed = clock.elapsed();

    // The expected five rows: scores 1 to results are shuffled with the same seed, and the copy
    // that records a score is the parity of its shuffled position; with 200 results, 200 down to
    // 196, each named "copy-score".
    std::vector<int> shuffled(static_cast<size_t>(results));
    std::iota(shuffled.begin(), shuffled.end(), 1);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(unsigned(seed)));
    QStringList best;
    for (int score = results; score > results - 5; --score) {
        const auto at = std::find(shuffled.begin(), shuffled.end(), score) - shuffled.begin();
        best << QString::number(score) + ' ' + QString::number(at % 2) + '-'
                + QString::number(score);
    }
    QCOMPARE(fileRows(path), best);
    const struct stat lock = statusOf(lockPath);
    switch (sharing) {
    case Sharing::GroupFolder:
        // The setgid folder's group passes to the lock file, which the group may write.
        QCOMPARE(lock.st_gid, team);
        QCOMPARE(lock.st_mode & 07777, mode_t(0660));
        break;
    case Sharing::RootsLockInOwnFolder:
        // bob's lock file has replaced root's.
        QCOMPARE(lock.st_uid, bob);
        break;
    case Sharing::StickySquattedFile:
    case Sharing::StickySquattedFifo:
    case Sharing::StickySquattedHeldOpenFile:
        // The other user's file stays theirs and as it was: the players went on without it.
        QVERIFY(lock.st_ino == squatted.st_ino && lock.st_uid == mallory
                && lock.st_mode == squatted.st_mode);
        break;
    default:
        break;
    }
    QCOMPARE(othersIn(folder), QStringList());
    qInfo("%d results from 2 copies in %lld ms, no box, the five best in the file", results,
          elapsed);
}

void TestScoreFile::recordEntersTheFileAsItStands_data()
{
    QTest::addColumn<Start>("start");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QStringList>("tableAfter"); // "score name" per row

    // This copy knew 9 8 7 6 5; 45 is recorded twice, the second time a tie.
    QTest::newRow("another copy's table in the file")
        << Start::Table << true << QStringList {"50 A", "45 PQ", "40 B", "30 C", "20 D"};
    // With no file the known table 9 to 5 is the start, 45 P and then the tie 45 Q join into "45
    // PQ", and 5 drops off.
    QTest::newRow("missing file: the table known, each result entered in turn")
        << Start::Missing << true << QStringList {"45 PQ", "9 k", "8 k", "7 k", "6 k"};
    QTest::newRow("missing file: a copy of the seed")
        << Start::Seed << true << QStringList {"50 A", "45 PQ", "40 B", "30 C", "20 D"};
    QTest::newRow("file no score table: left alone") << Start::Oversized << false << QStringList();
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

    // Arguments: the path, the seed in the Seed row only, the table this copy knew, and two
    // results of 45.
    const Recorded recorded
        = recordScores(path, start == Start::Seed ? seed : QString(),
                       {{9, 8, 7, 6, 5}, {"k", "k", "k", "k", "k"}}, {{45, "P"}, {45, "Q"}});
    QCOMPARE(recorded.status, saved ? Recorded::Status::Saved : Recorded::Status::NotWritten);
    if (saved) {
        // A saved record also returns the table it wrote, which must match the file read back.
        QVERIFY(recorded.fileTable);
        QCOMPARE(rowsOf(*recorded.fileTable), tableAfter);
        QCOMPARE(rowsOf(loadScoreFile(path)), tableAfter);
    } else {
        QVERIFY(!recorded.fileTable);
        // A file too large to be a table is not replaced and nothing else changes.
        QCOMPARE(snapshot(dir.path()), before);
    }
    if (start != Start::Missing && saved)
        QVERIFY(readBytes(path).startsWith("[x]\r\nkept=1\r\n[scoa]\r\n0=50\r\n1=45\r\n"));
    // The seed is copied from, not changed.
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
    QTest::newRow("the new file would be more than the reader reads")
        << Obstacle::TooLargeToReadBack;
    QTest::newRow("file the player may not read, in another's folder")
        << Obstacle::UnreadableInAnothersFolder;
}

void TestScoreFile::failedSaveChangesNothing()
{
    QFETCH(Obstacle, obstacle);
    QTemporaryDir dir;
    QString path = dir.filePath("scoa.ini");
    const QByteArray oldBytes = "[scoa]\r\n0=1\r\n[name]\r\n0=old\r\n";
    QVERIFY(writeBytes(dir.filePath("other.ini"), oldBytes));
    bool asOrdinaryUser = false;
    // Runs however the case ends, lifting the immutable flag and giving the owner full access back
    // so QTemporaryDir can remove the folder.
    const auto unlock = qScopeGuard([&] {
        setImmutable(dir.path(), false);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    switch (obstacle) {
    case Obstacle::DirectoryIsFile:
        // The parent of the path is the regular file other.ini.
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
        // Immutable stops even root; where it cannot be set (no root, no such capability, a
        // file system without it), an ordinary user in a folder of no writes does the same.
        QVERIFY(writeBytes(path, oldBytes));
        // When the flag was not set, the save runs as the ordinary user in a folder no one but
        // root may write.
        asOrdinaryUser = !isRoot() || !setImmutable(dir.path(), true);
        if (asOrdinaryUser)
            QVERIFY(setMode(dir.path(), 0555));
        break;
    case Obstacle::DirectoryReadOnly:
        QVERIFY(writeBytes(path, oldBytes));
        // The file itself is writable by all, but the folder is not, so a save that replaces the
        // file cannot proceed.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0555) == 0);
        break;
    case Obstacle::Oversized:
        QVERIFY(makeOversized(path));
        break;
    case Obstacle::FileSizeLimit:
        QVERIFY(writeBytes(path, oldBytes));
        break;
    case Obstacle::TooLargeToReadBack: {
        // Other lines up to the limit: the table's own lines would take it past.
        const QByteArray line = "; " + QByteArray(1000, 'x') + "\r\n";
        QByteArray bytes = oldBytes;
        // Comment lines of 1004 bytes are added while they fit within maxScoreFileSize.
        while (bytes.size() + line.size() <= maxScoreFileSize)
            bytes += line;
        // A last comment line brings the file to 16 bytes below the limit, since it adds 2 plus
        // (limit minus size minus 20) plus 2 bytes; the five rows in full would go past it.
        bytes += "; " + QByteArray(maxScoreFileSize - bytes.size() - 20, 'x') + "\r\n";
        QVERIFY(writeBytes(path, bytes));
        break;
    }
    case Obstacle::UnreadableInAnothersFolder:
        if (!isRoot())
            QSKIP("A file that the player may not read in another user's folder takes root");
        QVERIFY(writeBytes(path, oldBytes));
        QVERIFY(setMode(path, 0600));
        QVERIFY(setMode(dir.path(), 0777));
        break;
    }
    const auto before = snapshot(dir.path());

    SaveResult saved = SaveResult::NotRun;
    // These cases need a user that permissions stop; root would pass them.
    if (asOrdinaryUser || obstacle == Obstacle::DirectoryReadOnly
        || obstacle == Obstacle::UnreadableInAnothersFolder) {
        saved = saveInChild(path, becomeOrdinaryUser);
    } else if (obstacle == Obstacle::FileSizeLimit) {
        // Limits root too; SIGXFSZ keeps its default action, which would end the process.
        saved = saveInChild(path, [] {
            const rlimit limit {16, RLIM_INFINITY};
            return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        });
    } else {
        saved = saveScoreFile(path, scores, names) ? SaveResult::Saved : SaveResult::Failed;
    }

    // Failed, not NotRun: the save returns false instead of dying by a signal or crashing.
    QCOMPARE(saved, SaveResult::Failed);
    // The folder, lock files aside, is exactly as before the attempt.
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
    // Unmounts and frees the loop device however the case ends.
    const auto unmount = qScopeGuard([&] {
        if (!mounted.isEmpty())
            run("umount", {mounted});
        if (!loopDevice.isEmpty())
            run("losetup", {"-d", loopDevice});
    });
    if (fileSystem != FileSystem::Here) {
        const bool vfat = fileSystem == FileSystem::Vfat;
        const QString mkfs = vfat ? "mkfs.vfat" : "mkfs.exfat";
        if (!isRoot())
            QSKIP("Mounting an image takes root");
        if (installed(mkfs).isEmpty())
            QFAIL(qPrintable(mkfs + " is not installed"));
        const QString image = scratch.filePath("image");
        QFile imageFile(image);
        // A 16 MiB image file for mkfs to format.
        QVERIFY(imageFile.open(QIODevice::WriteOnly) && imageFile.resize(16 * 1024 * 1024));
        imageFile.close();
        QVERIFY(run(mkfs, {image}).has_value());
        folder = scratch.filePath("mnt");
        QVERIFY(QDir(scratch.path()).mkdir("mnt"));
        if (vfat) {
            if (!run("mount", {"-o", "loop", image, folder}))
                QSKIP("This machine cannot mount a vfat image");
        } else {
            // losetup -f --show takes a free loop device and prints its name, which is trimmed of
            // its line end.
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
    // The first save gives the table every attempt starts from.
    QVERIFY(saveScoreFile(path, scores, names));
    const QByteArray oldBytes = readBytes(path);
    const std::array<qint16, 5> newScores {-1, 2, -3, 4, -5};
    const std::array<QString, 5> newNames {"one", u"二"_s, " three", "", "'five'"};
    QByteArray newBytes;
    {
        // The new bytes come from the same save in another folder, starting from a copy of the old
        // file.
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

    // The save's own temporary names: the score file name, the suffix, and exactly six letters or
    // digits; the foreign names differ in length or prefix and must never match.
    const QRegularExpression ours("^scoa\\.ini\\.nupipokari-[A-Za-z0-9]{6}$");
    // A positive environment variable sets the number of attempts; otherwise 200.
    const int attempts = qEnvironmentVariableIntValue("NUPIPOKARI_KILLS") > 0
        ? qEnvironmentVariableIntValue("NUPIPOKARI_KILLS")
        : 200;
    // Most saves are killed at a random moment. Every fifth is killed while it waits for the
    // lock, which must leave the old file; every fifth right after it finished, the new one.
    enum class Kill { Random, WhileLocked, AfterSave };
    int oldSeen = 0;
    int newSeen = 0;
    int leftBehind = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Attempt numbers 1 and 3 modulo 5 kill while locked and after the save; the other three
        // in five are random.
        const Kill kill = attempt % 5 == 1 ? Kill::WhileLocked
            : attempt % 5 == 3             ? Kill::AfterSave
                                           : Kill::Random;
        QVERIFY(writeBytes(path, oldBytes));
        FileDescriptor lock;
        if (kill == Kill::WhileLocked) {
            // The test holds the lock so the saver waits for it the whole time it lives.
            lock.reset(::open(QFile::encodeName(path + ".lock").constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0644));
            QVERIFY(lock.isOpen() && ::flock(lock.get(), LOCK_EX) == 0);
        }
        QProcess saver;
        // "step" saves once and reports "saved"; "loop" keeps saving until killed.
        arguments[0] = kill == Kill::AfterSave ? "step" : "loop";
        saver.start(SCORESAVER_PATH, arguments);
        // The saver's first output shows it has started before any delay is counted.
        QVERIFY(saver.waitForReadyRead(10000));
        if (kill == Kill::AfterSave) {
            while (!saver.readAll().contains("saved"))
                QVERIFY(saver.waitForReadyRead(10000));
        } else {
            // A locked saver gets 30 ms to show it never writes while waiting; a random kill comes
            // within 20 ms.
            QThread::usleep(kill == Kill::WhileLocked ? 30000
                                                      : QRandomGenerator::global()->bounded(20000));
        }
        saver.kill();
        QVERIFY(saver.waitForFinished(10000));
        // A killed saver ends with CrashExit; any other exit would mean it did not run until the
        // kill.
        QCOMPARE(saver.exitStatus(), QProcess::CrashExit);
        // The lock is released only after the kill, so the saver never held it.
        lock.reset();

        const QByteArray bytes = readBytes(path);
        // The file is whole, old or new, never a mix or empty.
        QVERIFY2(bytes == oldBytes || bytes == newBytes, bytes.constData());
        if (kill == Kill::WhileLocked)
            QCOMPARE(bytes, oldBytes);
        if (kill == Kill::AfterSave)
            QCOMPARE(bytes, newBytes);
        (bytes == oldBytes ? oldSeen : newSeen) += 1;
        QStringList others = othersIn(folder);
        // Every foreign file must still be there.
        for (const QString &name : foreign)
            QVERIFY2(others.removeOne(name), qPrintable(name));
        // Whatever else is left must be a temporary file of the save's own.
        for (const QString &name : others)
            QVERIFY2(ours.match(name).hasMatch(), qPrintable(name));
        // A save killed while waiting for the lock has not made a temporary file yet.
        if (kill == Kill::WhileLocked)
            QCOMPARE(others, QStringList());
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
}

// Runs the tests without a GUI application; the .moc include builds the Q_OBJECT code for a class
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestScoreFile)
#include "tst_scorefile.moc"
