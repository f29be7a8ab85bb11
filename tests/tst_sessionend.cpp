// The game's process at its end: the player quitting, a signal, the display closing under it, the
// session manager asking for its data.
// Each way the score file gets its last try before the process ends, and the end comes in time
// whatever the lock or the disk, leaving the file old or new and nothing beside it. The game runs
// as a process of its own (scoresaver play), as the game does.

#include "gameprocess.h"
#include "testutil.h"
#include "virtualscreen.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TestSessionEnd : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keptResultIsSavedBeforeTheEnd_data();
    void keptResultIsSavedBeforeTheEnd();
    void endComesInTime_data();
    void endComesInTime();
    void sessionManagerGetsTheResultFirst();

private:
    std::unique_ptr<QTemporaryDir> folder;
    QString path() const { return folder->filePath("scoa.ini"); }
};

namespace {

enum class End { Signal, Quit, DisplayCloses };

bool signalGame(GameProcess &game, int number)
{
    return ::kill(pid_t(game.process().processId()), number) == 0;
}

} // namespace

Q_DECLARE_METATYPE(End)

void TestSessionEnd::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestSessionEnd::keptResultIsSavedBeforeTheEnd_data()
{
    QTest::addColumn<End>("end");
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM") << End::Signal << SIGTERM;
    QTest::newRow("SIGHUP") << End::Signal << SIGHUP;
    QTest::newRow("SIGINT") << End::Signal << SIGINT;
    QTest::newRow("the player quits") << End::Quit << 0;
    QTest::newRow("the display's connection closes") << End::DisplayCloses << 0;
}

// A result waits for the lock that another copy holds when the game is ended. The game makes its
// last try, the lock frees meanwhile, and the result is in the file before the process ends.
void TestSessionEnd::keptResultIsSavedBeforeTheEnd()
{
    QFETCH(End, end);
    QFETCH(int, signal);
    std::unique_ptr<VirtualScreen> screen;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (end == End::DisplayCloses) {
        screen = std::make_unique<VirtualScreen>();
        QVERIFY2(!screen->display().isEmpty(), "Xvfb could not be started (package xvfb)");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("DISPLAY", screen->display());
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }
    FileDescriptor lock = holdLock(path());
    QVERIFY(lock.isOpen());
    GameProcess game;
    QVERIFY(game.start(folder->path(), 10000, environment));
    QVERIFY2(game.ask("record 70 P", "recorded"), game.errors());

    switch (end) {
    case End::Signal:
        QVERIFY(signalGame(game, signal));
        break;
    case End::Quit:
        QVERIFY(game.ask("quit"));
        break;
    case End::DisplayCloses:
        screen->stop();
        break;
    }
    QTest::qWait(1000);
    QVERIFY2(game.running(), "the game ended before its last try: " + game.errors());
    lock.reset();
    QVERIFY2(game.process().waitForFinished(15000), "the game did not end");

    QCOMPARE(game.process().exitStatus(),
             end == End::Signal ? QProcess::CrashExit : QProcess::NormalExit);
    if (end != End::Signal)
        QCOMPARE(game.process().exitCode(), end == End::DisplayCloses ? 1 : 0);
    if (end == End::DisplayCloses)
        QVERIFY2(game.errors().contains("The X11 connection broke"), game.errors());
    QCOMPARE(fileRows(path()).first(), "70 P");
    QCOMPARE(strayFiles(folder->path()), QStringList());
}

enum class Stuck { LockHeld, SyncStalls, LockHeldSecondSignal };
Q_DECLARE_METATYPE(Stuck)

void TestSessionEnd::endComesInTime_data()
{
    QTest::addColumn<Stuck>("stuck");
    QTest::addColumn<int>("closeMs"); // the time the game gives its last try

    QTest::newRow("another copy holds the lock for good") << Stuck::LockHeld << 1000;
    QTest::newRow("the disk stalls in a sync for a minute") << Stuck::SyncStalls << 1000;
    QTest::newRow("a second signal cuts a long last try short")
        << Stuck::LockHeldSecondSignal << 60000;
}

// The last try cannot get through. The game still ends soon after its close time (or at once on
// a second signal), the file as it was and nothing left beside it, not even the temporary file
// of a save stuck in the middle of its sync.
void TestSessionEnd::endComesInTime()
{
    QFETCH(Stuck, stuck);
    QFETCH(int, closeMs);
    const QByteArray oldBytes = "[scoa]\r\n0=5\r\n[name]\r\n0=old\r\n";
    QVERIFY(writeBytes(path(), oldBytes));
    FileDescriptor lock;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (stuck == Stuck::SyncStalls) {
        environment = withFault(FAULTSHIM_PATH, "fdatasync-slow");
        environment.insert("NUPIPOKARI_STALL_SECONDS", "60");
    } else {
        lock = holdLock(path());
        QVERIFY(lock.isOpen());
    }
    GameProcess game;
    QVERIFY(game.start(folder->path(), closeMs, environment));
    QVERIFY2(game.ask("record 70 P", "recorded"), game.errors());
    if (stuck == Stuck::SyncStalls)
        QTRY_VERIFY2(game.errors().contains("faultshim: stalling fdatasync"),
                     "the sync to stall never came: " + game.errors());

    if (stuck == Stuck::LockHeldSecondSignal) {
        QVERIFY(signalGame(game, SIGTERM));
        QTest::qWait(500);
        QVERIFY2(game.running(), "the game did not make its last try: " + game.errors());
        QVERIFY(signalGame(game, SIGTERM));
    } else {
        QVERIFY(game.ask("quit"));
    }
    QVERIFY2(game.process().waitForFinished(8000), "the game did not end in time");
    if (stuck == Stuck::LockHeldSecondSignal) {
        QCOMPARE(game.process().exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(game.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(game.process().exitCode(), 0);
    }
    QCOMPARE(readBytes(path()), oldBytes);
    QCOMPARE(strayFiles(folder->path()), QStringList());
}

// The session manager asks for the game's data as the session ends, while a result waits for the
// lock that another copy holds: the game answers once the result is in the file, and goes on
// until the session manager tells it to end.
void TestSessionEnd::sessionManagerGetsTheResultFirst()
{
    if (qstrlen(SESSIONMANAGER_PATH) == 0)
        QFAIL("the session manager was not built: it needs libsm-dev and libice-dev");
    VirtualScreen screen;
    QVERIFY2(!screen.display().isEmpty(), "Xvfb could not be started (package xvfb)");
    QProcess manager;
    manager.start(SESSIONMANAGER_PATH);
    QByteArray said;
    const auto managerSaid = [&](const QByteArray &line) {
        said += manager.readAllStandardOutput();
        return said.contains('\n' + line + '\n');
    };
    QVERIFY(manager.waitForReadyRead(10000) && manager.canReadLine());
    said = manager.readLine();
    QVERIFY2(said.startsWith("SESSION_MANAGER="), said + manager.readAllStandardError());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", screen.display());
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    environment.insert("SESSION_MANAGER", said.trimmed().sliced(qstrlen("SESSION_MANAGER=")));

    FileDescriptor lock = holdLock(path());
    QVERIFY(lock.isOpen());
    GameProcess game;
    QVERIFY(game.start(folder->path(), 10000, environment));
    QTRY_VERIFY2_WITH_TIMEOUT(managerSaid("registered"),
                              "the game never met the session manager: " + game.errors()
                                  + manager.readAllStandardError(),
                              10000);
    QVERIFY2(game.ask("record 70 P", "recorded"), game.errors());
    QVERIFY(manager.write("save\n") > 0 && manager.waitForBytesWritten());
    QTest::qWait(1000);
    QVERIFY2(!managerSaid("saved"), "the game answered before its result was in the file");
    lock.reset();
    QTRY_VERIFY_WITH_TIMEOUT(managerSaid("saved"), 15000);
    QCOMPARE(fileRows(path()).first(), "70 P");
    QVERIFY(game.running());

    QVERIFY(manager.write("die\n") > 0 && manager.waitForBytesWritten());
    QVERIFY2(game.process().waitForFinished(15000), "the game did not end when told");
    QCOMPARE(game.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(game.process().exitCode(), 0);
    manager.closeWriteChannel();
    QVERIFY(manager.waitForFinished(10000));
}

QTEST_MAIN(TestSessionEnd)
#include "tst_sessionend.moc"
