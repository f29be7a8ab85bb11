// The real window on a real X server, played with real input: the test starts
// its own Xvfb, sends presses, double clicks and keys through XTEST and reads
// the outcome from the window's state and from screenshots of the server.
// Synthetic events miss what only a server does: the second press of a double
// click arriving twice, a focus that moves when a button is disabled, keys
// known by their position.

#include "game/boardkeys.h"
#include "game/translations.h"
#include "game/widgets/picturebox.h"
#include "testform.h"
#include "testutil.h"

#include <QAbstractEventDispatcher>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStyleHints>
#include <QtTest>

#include "virtualscreen.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef KeyPress // Xlib's event number, not QEvent's

#include <deque>

namespace {

// Opens a connection of its own to the given display only to ask for the XTEST extension, then
// closes it again; a display that cannot be opened counts as having no XTEST, so main stops before
// any test runs.
bool hasXTest(const QByteArray &display)
{
    Display *x = XOpenDisplay(display.constData());
    int eventBase, errorBase, major, minor;
    const bool found = x && XTestQueryExtension(x, &eventBase, &errorBase, &major, &minor);
    if (x)
        XCloseDisplay(x);
    return found;
}

// Names the widget holding the application's focus in the terms the test rows use: "cell0" to
// "cell15" for the sixteen board boxes, one of four control names, or "none" for anything else,
// such as no focus at all. For example, the focus on Picture1[5] gives "cell5".
QString focusName(const Form1 &w)
{
    QWidget *focus = QApplication::focusWidget();
    for (int k = 0; k < 16; ++k) {
        if (focus == w.Picture1[k])
            return QString("cell%1").arg(k);
    }
    // A null focus, or a widget outside the board and these four controls, finds nothing here and
    // reads as "none".
    const std::map<QWidget *, QString> named {
        {w.Command1, "Command1"}, {w.Command2, "Command2"}, {w.Text1, "Text1"}, {w.Text2, "Text2"}};
    const auto found = named.find(focus);
    return found == named.end() ? QString("none") : found->second;
}

} // namespace

// Each test row is a list of steps played through play() and an expected outcome string that
// observe() must reproduce. The event filter, installed on the whole application by init, feeds
// the counters and flags that play, sync and screenshot read, so init must run before any step.
// Every input goes through one XTEST connection to the private server, and sync waits until the
// window has handled it.
class TestInput : public QObject
{
    Q_OBJECT

public:
    // Closes the connection opened when the object was built; if opening failed there is nothing
    // to close, and init reports the failure.
    ~TestInput() override
    {
        if (x)
            XCloseDisplay(x);
    }

private slots:
    void init();
    void cleanup();

    void inputReachesTheGame_data();
    void inputReachesTheGame();
    void boardKeysGoByPosition_data();
    void boardKeysGoByPosition();
    void keyboardGameRecordsWhatMouseGameDoes();
    void wholeGameInThePlayersLanguage_data();
    void wholeGameInThePlayersLanguage();
    void focusMarkShowsOnEveryControl_data();
    void focusMarkShowsOnEveryControl();
    void onlyTheFocusedBoxPaintsItsSelection();
    void menuShowsNoKeys();

protected:
    // Counts and records events for every object in the application, and always returns false, so
    // the window gets each event as it would without the test.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Runs steps, each "verb [argument]"; false after a step that could not be carried out.
    bool play(const QStringList &steps);
    // Waits until the window has handled everything sent so far; false if it quit meanwhile.
    bool sync();
    // Moves the server's pointer to at in widget's coordinates; nothing is flushed here, so the
    // caller's next XSync sends it together with what follows.
    void pointTo(QWidget *widget, QPoint at);
    void click(QWidget *widget);
    void doubleClick(QWidget *widget, int gapMs);
    void key(KeySym symbol, bool shift = false);
    // The keycode of the key that hits cell, by its name on the US keyboard the server starts
    // with.
    int keycodeOf(int cell) const;
    // What the window shows for each of keys, as "key=value" separated by spaces.
    QString observe(const QStringList &keys) const;
    // widget as the X server shows it, once it has been painted afresh.
    QImage screenshot(QWidget *widget);

    // The test's own connection to the server named by DISPLAY. main sets that to the private Xvfb
    // before the test object is built, so this opens the right server; all faked input and
    // keyboard map changes go through it.
    Display *x = XOpenDisplay(nullptr);
    // Folder handed to testForm; scoa.ini in it is the score file the tests read and cleanup
    // deletes.
    QTemporaryDir folder;
    // The window under test, built afresh by each init.
    std::unique_ptr<Form1> w;
    // Cells queued by "tick" steps, taken by the window's draw hook one per call; when empty the
    // hook falls back to cell 0.
    std::deque<int> upcoming;
    bool quit = false;
    // MouseButtonDblClick events on board cells since init.
    int doubleClickEvents = 0;
    std::vector<quint64> pressTimes; // server timestamps of the presses on cells
    // Auto-repeated key presses delivered to the focused widget; observe reports them as
    // "repeats".
    int repeatedKeys = 0;
    // Paint events on any widget; screenshot waits for this to grow.
    int paints = 0;
    // Set when a step has changed the server's keyboard map, so cleanup puts the US layout back.
    bool layoutChanged = false;
    // The global point last sent by sync; the filter watches for pointer motion landing exactly
    // there.
    QPoint marker;
    bool markerSeen = false;
    // The loop sync is running, or null outside it; the filter ends it with 1 when the marker
    // motion arrives.
    QEventLoop *waiting = nullptr;
};

// Runs before each test function and each data row, so every row starts with a new window, an
// empty queue and zeroed counters.
void TestInput::init()
{
    QVERIFY(x);
    w = testForm(folder);
    // The window's draw hook returns the middle of the queued cell's sixteenth of the range 0 to
    // 1, keeping it clear of both edges; for example, cell 6 gives 6.5 / 16 = 0.40625.
    w->draw = [this] {
        const int cell = upcoming.empty() ? 0 : upcoming.front();
        if (!upcoming.empty())
            upcoming.pop_front();
        return (cell + 0.5) / 16;
    };
    w->move(40, 40);
    // The window must be active before any step, because the server sends faked key presses to
    // whatever window it has focused.
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    // Every counter the filter feeds is reset, and only then is the filter installed, so events
    // from the window's own start are not counted.
    upcoming.clear();
    quit = false;
    doubleClickEvents = 0;
    pressTimes.clear();
    repeatedKeys = 0;
    qApp->installEventFilter(this);
}

// Undoes what a row may have left behind: the filter goes first so no event reaches it while the
// window is destroyed.
void TestInput::cleanup()
{
    qApp->removeEventFilter(this);
    // The server keeps a changed map across rows, and keycodeOf and later rows expect the US
    // layout.
    if (layoutChanged)
        QProcess::execute("setxkbmap", {"us"});
    layoutChanged = false;
    w.reset();
    // Each row starts with no score file, except where a test writes one before calling init.
    QFile::remove(folder.filePath("scoa.ini"));
}

bool TestInput::eventFilter(QObject *watched, QEvent *event)
{
    const bool press
        = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    // Only presses on board cells are recorded, since only those are checked.
    if (press && qobject_cast<PictureBox *>(watched)) {
        const quint64 time = static_cast<QMouseEvent *>(event)->timestamp();
        // The second press of a double click reaches Qt as a press and then a double-click event
        // with the same server timestamp. Storing a time only when it differs from the last one
        // keeps one entry per physical press, so a double click adds exactly two.
        if (pressTimes.empty() || pressTimes.back() != time)
            pressTimes.push_back(time);
        if (event->type() == QEvent::MouseButtonDblClick)
            ++doubleClickEvents;
    }
    if (event->type() == QEvent::Paint)
        ++paints;
    // A key event may pass through the application filter at more than one receiver; it is counted
    // only at the focused widget, so each repeat counts once.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->isAutoRepeat()
        && watched == QApplication::focusWidget())
        ++repeatedKeys;
    // Only the first motion onto the marker counts, and only while sync is waiting for it.
    if (event->type() == QEvent::MouseMove && !markerSeen
        && static_cast<QMouseEvent *>(event)->globalPosition().toPoint() == marker) {
        markerSeen = true;
        // Unless the window has just ended the program's event loops.
        if (waiting && waiting->isRunning())
            waiting->exit(1);
    }
    return false;
}

// Uses pointer motion as a barrier: the server delivers events in order, so once the motion to the
// marker arrives, everything faked before it has been handled. The nested loop ends with 1 from
// the filter, 2 from the timeout, or 0 when the window ends the application's loops. Only a
// timeout is retried, once.
bool TestInput::sync()
{
    int ended = 2;
    for (int tries = 0; tries < 2 && ended == 2; ++tries) {
        // Pointer motion onto an empty spot of the window, between the board and the
        // score table, comes after everything sent before it.
        const QPoint spot = w->centralWidget()->mapToGlobal(QPoint(316, 150));
        // The server reports no motion when the pointer is already at the target, so the marker
        // alternates between the spot and 8 px below it. Two syncs in a row therefore go to the
        // spot, then to the spot plus (0, 8).
        marker = marker == spot ? spot + QPoint(0, 8) : spot;
        markerSeen = false;
        XTestFakeMotionEvent(x, -1, marker.x(), marker.y(), CurrentTime);
        XSync(x, False);
        QEventLoop loop;
        waiting = &loop;
        // The timer belongs to loop, so when the loop ends first and goes out of scope, the
        // timeout cannot fire into a later wait.
        QTimer::singleShot(5000, &loop, [&loop] { loop.exit(2); });
        ended = loop.exec();
        waiting = nullptr;
        // Both tries can time out; the diagnostics show where the server has the pointer and which
        // window is under it, to compare with this window's id.
        if (ended == 2) {
            // Seen once in a busy run of the whole suite: say so, and send it again.
            Window root, child;
            int rootX = 0, rootY = 0, winX = 0, winY = 0;
            unsigned int mask = 0;
            XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rootX, &rootY, &winX, &winY,
                          &mask);
            qWarning("no pointer motion to (%d, %d) reached the window in 5 s; the pointer is "
                     "at (%d, %d) over window 0x%lx (ours 0x%llx), active: %s, focus: %s",
                     marker.x(), marker.y(), rootX, rootY, child,
                     static_cast<unsigned long long>(w->winId()),
                     w->isActiveWindow() ? "yes" : "no", qPrintable(focusName(*w)));
        }
    }
    // After the retries, 0 and 1 are the expected endings; anything else, including a second
    // timeout, is logged here.
    if (ended != 0 && ended != 1)
        qWarning("the wait for the window ended with %d", ended);
    if (ended == 0) {
        // The window called for the program's end. Let QCoreApplication forget it, or
        // every later event loop would end at once.
        quit = true;
        // The zero-delay timer ends the application loop as soon as exec starts it. quit is
        // recorded so play counts the unfinished step as the row's expected end.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(); });
        QCoreApplication::exec();
    }
    // True only when the marker motion arrived.
    return ended == 1;
}

void TestInput::pointTo(QWidget *widget, QPoint at)
{
    const QPoint global = widget->mapToGlobal(at);
    XTestFakeMotionEvent(x, -1, global.x(), global.y(), CurrentTime);
}

// A press and release at the widget's centre, flushed to the server; the caller syncs afterwards.
void TestInput::click(QWidget *widget)
{
    pointTo(widget, widget->rect().center());
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
}

// Two presses gapMs apart, each held as briefly as a player's. The server keeps the time,
// so a busy machine does not stretch the gap.
void TestInput::doubleClick(QWidget *widget, int gapMs)
{
    pointTo(widget, widget->rect().center());
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    // XTEST's last argument is the delay in ms before the event. The release follows the press by
    // 20 ms and the second press follows that release by gapMs - 20, so the presses are gapMs
    // apart: 80 gives 20 + 60.
    XTestFakeButtonEvent(x, 1, False, 20);
    XTestFakeButtonEvent(x, 1, True, gapMs - 20);
    XTestFakeButtonEvent(x, 1, False, 20);
    XSync(x, False);
}

// Keycodes come from the map the server has now, so after a layout step a symbol may land on
// another key. With shift set, Shift_L is held around the key, as for capitals in "type" and
// "keys" steps.
void TestInput::key(KeySym symbol, bool shift)
{
    const KeyCode shiftCode = XKeysymToKeycode(x, XK_Shift_L);
    const KeyCode code = XKeysymToKeycode(x, symbol);
    if (shift)
        XTestFakeKeyEvent(x, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(x, shiftCode, False, CurrentTime);
    XSync(x, False);
}

// Looks up the board key's X11 name for the cell's position and converts it through the current
// map; called from data functions, this gives the keycodes of the layout in force at that moment.
int TestInput::keycodeOf(int cell) const
{
    const QByteArray name = boardKeyName(boardPosition(cell)).toLatin1();
    return XKeysymToKeycode(x, XStringToKeysym(name.constData()));
}

// Interprets steps in order and stops at the first that fails. "tick" and "focus" act on the
// window directly and skip the sync; every other step sends input through the server and then
// syncs. If the window quits during a step, the rest is skipped and play returns true, so rows can
// observe quit=yes.
bool TestInput::play(const QStringList &steps)
{
    // Read once from the platform's style hints; both the slow double click and the check of the
    // server's gap use it.
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    for (const QString &step : steps) {
        const QString verb = step.section(' ', 0, 0);
        // The argument is everything after the first space, spaces included; "menu 終了" gives the
        // verb "menu" and the item's text.
        const QString argument = step.section(' ', 1);
        if (verb == "tick") {
            // The next creature shows in the given cell.
            upcoming.push_back(argument.toInt());
            // Calls the timer's slot directly, so the creature appears without waiting for the
            // timer and the draw hook takes the queued cell.
            w->Timer1_Timer();
            continue;
        }
        if (verb == "focus") {
            const std::map<QString, QWidget *> widgets {
                {"Command1", w->Command1}, {"Command2", w->Command2}, {"Text1", w->Text1}};
            // "cellN" focuses board box N; other names must be one of the three in the map, or
            // at() throws.
            if (argument.startsWith("cell"))
                w->Picture1[argument.mid(4).toInt()]->setFocus();
            else
                widgets.at(argument)->setFocus();
            continue;
        }
        if (verb == "click") {
            click(w->Picture1[argument.toInt()]);
        } else if (verb == "doubleclick" || verb == "slowdoubleclick") {
            const int before = doubleClickEvents;
            // Both counts are taken before the presses, so the check below looks only at what this
            // double click added.
            const std::size_t pressesBefore = pressTimes.size();
            // As quick as xdotool's 80 ms, and just inside the platform's interval.
            doubleClick(w->Picture1[argument.toInt()], verb == "doubleclick" ? 80 : interval - 60);
            // Exactly two presses must reach the cells, counted by their deduplicated timestamps.
            if (!sync() || pressTimes.size() != pressesBefore + 2) {
                qWarning("%s: %d presses", qPrintable(step),
                         int(pressTimes.size() - pressesBefore));
                return false;
            }
            // XTEST's delays are least times: a busy server may stretch the gap past the
            // interval, and the two presses are then two clicks. The server's timestamps tell.
            const quint64 gap = pressTimes.back() - pressTimes[pressesBefore];
            const int expected = gap < quint64(interval) ? 1 : 0;
            if (expected == 0)
                qInfo("%s: the server gave the presses %d ms apart", qPrintable(step), int(gap));
            if (doubleClickEvents != before + expected) {
                qWarning("%s: %d double-click events %d ms apart", qPrintable(step),
                         doubleClickEvents - before, int(gap));
                return false;
            }
            continue;
        } else if (verb == "start") {
            click(w->Command1);
        } else if (verb == "quit") {
            click(w->Command2);
        } else if (verb == "space") {
            key(XK_space);
        } else if (verb == "backtab") {
            key(XK_Tab, true);
        } else if (verb == "key" || verb == "hold") {
            // A key by its keycode, whatever the layout makes of it. Held, the server repeats it.
            const auto code = KeyCode(argument.toInt());
            XTestFakeKeyEvent(x, code, True, CurrentTime);
            XSync(x, False);
            // Holding for 900 ms gives the server time to start its auto-repeat, which the filter
            // counts in repeatedKeys.
            if (verb == "hold")
                usleep(900 * 1000);
            XTestFakeKeyEvent(x, code, False, CurrentTime);
            XSync(x, False);
        } else if (verb == "layout") {
            // setxkbmap runs as a child process and reaches the private server through the DISPLAY
            // that main set; a non-zero exit status fails the step.
            if (QProcess::execute("setxkbmap", {argument}) != 0)
                return false;
            layoutChanged = true;
        } else if (verb == "unmap") {
            // The key then types nothing: only its scan code is left.
            KeySym nothing = NoSymbol;
            // Sets a single NoSymbol for the one keycode in the argument, leaving the key with no
            // symbol at all.
            XChangeKeyboardMapping(x, argument.toInt(), 1, &nothing, 1);
            XSync(x, False);
            layoutChanged = true;
        } else if (verb == "press") {
            // A key by its X11 name, after "ctrl+" for the Control key held.
            const bool control = argument.startsWith("ctrl+");
            // The key's name is the part after the last "+"; "ctrl+n" gives control set and the
            // name "n".
            const QByteArray name = argument.section('+', -1).toLatin1();
            const KeySym symbol = XStringToKeysym(name.constData());
            // Fails when the name is not a keysym, or when no key in the current map produces it.
            if (symbol == NoSymbol || XKeysymToKeycode(x, symbol) == 0) {
                qWarning("no key %s", name.constData());
                return false;
            }
            const KeyCode controlCode = XKeysymToKeycode(x, XK_Control_L);
            if (control)
                XTestFakeKeyEvent(x, controlCode, True, CurrentTime);
            // key() sends and flushes the key while Control is still held; Control's release is
            // flushed just below.
            key(symbol);
            if (control)
                XTestFakeKeyEvent(x, controlCode, False, CurrentTime);
            XSync(x, False);
        } else if (verb == "tab") {
            key(XK_Tab);
        } else if (verb == "f10") {
            key(XK_F10);
        } else if (verb == "clickname") {
            click(w->Text2);
        } else if (verb == "type" || verb == "keys") {
            // At the end of what the name box holds, or wherever the focus is.
            if (verb == "type") {
                click(w->Text2);
                key(XK_End);
            }
            // Each character is sent as the keysym named by its lower case, with Shift for
            // capitals: "Taro" becomes Shift+t, then a, r, o. Only characters whose lower case is
            // itself a keysym name, such as letters and digits, can be typed this way.
            for (const QChar c : argument)
                key(XStringToKeysym(QString(c.toLower()).toLatin1().constData()), c.isUpper());
        } else if (verb == "menu") {
            const QMap<QString, QAction *> items {{"初級", w->mnuLv1},
                                                  {"中級", w->mnuLv2},
                                                  {"上級", w->mnuLv3},
                                                  {"終了", w->mnuExit}};
            QMenuBar *bar = w->menuBar();
            // The menu is opened by clicking its title in the menu bar; the sync and the wait for
            // the popup must come before its item geometry can be used.
            pointTo(bar, bar->actionGeometry(w->mnugame->menuAction()).center());
            XTestFakeButtonEvent(x, 1, True, CurrentTime);
            XTestFakeButtonEvent(x, 1, False, CurrentTime);
            if (!sync() || !QTest::qWaitFor([this] { return w->mnugame->isVisible(); }))
                return false;
            pointTo(w->mnugame, w->mnugame->actionGeometry(items.value(argument)).center());
            XTestFakeButtonEvent(x, 1, True, CurrentTime);
            XTestFakeButtonEvent(x, 1, False, CurrentTime);
        } else {
            qWarning("unknown step %s", qPrintable(step));
            return false;
        }
        // After a quit, play reports success; after a timeout, failure.
        if (!sync())
            return quit;
    }
    return true;
}

// Only the part of each key before "=" is used, so a data row's whole outcome string can be passed
// in. Each name is written back with the window's current value, so the result equals the outcome
// exactly when every value matches; "score=10" comes back as "score=" followed by the current
// score, and an unknown name gets an empty value.
QString TestInput::observe(const QStringList &keys) const
{
    QStringList seen;
    for (const QString &key : keys) {
        const QString name = key.section('=', 0, 0);
        QString value;
        if (name == "playing")
            value = QString::number(w->playing);
        else if (name == "saved")
            value = QString::number(w->saved);
        else if (name == "score")
            value = QString::number(w->score);
        else if (name == "quit")
            value = quit ? "yes" : "no";
        else if (name == "focus")
            value = focusName(*w);
        else if (name == "name")
            value = w->playerName;
        else if (name == "period")
            value = QString::number(w->Timer1->interval());
        else if (name == "message")
            value = w->Text1->toPlainText();
        else if (name == "repeats")
            value = repeatedKeys > 0 ? "seen" : "none";
        else if (name == "selection")
            value = w->Text2->textCursor().selectedText();
        else if (name == "menu")
            value = w->mnugame->isVisible() ? "open" : "closed";
        seen << name + "=" + value;
    }
    return seen.join(' ');
}

void TestInput::inputReachesTheGame_data()
{
    QTest::addColumn<QStringList>("steps");
    // Each outcome lists only the values its row checks, as "name=value" pairs that observe fills
    // in.
    QTest::addColumn<QString>("outcome");

    QTest::newRow("the window opens with the focus on door 0")
        << QStringList {} << "focus=cell0 selection=";
    QTest::newRow("start by the mouse")
        << QStringList {"start"} << "playing=1 score=0 focus=cell0 quit=no";
    QTest::newRow("a hit") << QStringList {"start", "tick 6", "click 6"}
                           << "saved=1 score=10 message=ぬぴは正気に返った。";
    QTest::newRow("a miss") << QStringList {"start", "tick 6", "click 5"}
                            << "saved=0 score=-1 message=ケッケッケッはずしたな・・・";
    QTest::newRow("a click while idle") << QStringList {"tick 6", "click 6"}
                                        << "playing=0 score=0 message=今たたいても意味ないよ？";
    // Both presses of the double click count as hits, at 10 points each, as in the single hit row.
    QTest::newRow("a double click on the creature counts its two presses")
        << QStringList {"start", "tick 6", "doubleclick 6"} << "saved=2 score=20";
    QTest::newRow("a slow double click on the creature")
        << QStringList {"start", "tick 9", "slowdoubleclick 9"} << "saved=2 score=20";
    QTest::newRow("a double click on a wrong door costs two")
        << QStringList {"start", "tick 6", "doubleclick 12"} << "saved=0 score=-2";
    QTest::newRow("space starts, space again stays in the game")
        << QStringList {"focus Command1", "space", "space"} << "playing=1 quit=no";
    QTest::newRow("a menu level stops the game")
        << QStringList {"start", "tick 3", "menu 上級"} << "playing=0 period=800 quit=no";
    QTest::newRow("typing a name")
        << QStringList {"type Taro"} << "name=名前を入力してね♪Taro focus=Text2";
    QTest::newRow("tabbing into the name box selects its text")
        << QStringList {"backtab"} << "focus=Text2 selection=名前を入力してね♪";
    QTest::newRow("typing there replaces the prompt")
        << QStringList {"backtab", "keys Taro"} << "name=Taro";
    QTest::newRow("a click in the name box selects nothing")
        << QStringList {"clickname"} << "focus=Text2 selection=";
    QTest::newRow("F10 opens the menu") << QStringList {"f10"} << "menu=open playing=0";
    QTest::newRow("F10 opens the menu from the name box")
        << QStringList {"backtab", "f10"} << "menu=open name=NoName";
    QTest::newRow("tabbing out of the name box leaves no selection")
        << QStringList {"backtab", "tab"} << "focus=cell0 selection= name=NoName";
    QTest::newRow("Return on Start starts")
        << QStringList {"focus Command1", "press Return"} << "playing=1 focus=cell0 quit=no";
    QTest::newRow("keypad Enter on Start starts")
        << QStringList {"focus Command1", "press KP_Enter"} << "playing=1 focus=cell0 quit=no";
    QTest::newRow("Return on quit quits")
        << QStringList {"focus Command2", "press Return"} << "quit=yes";
    QTest::newRow("Escape presses nothing")
        << QStringList {"focus Command2", "press Escape", "focus Command1", "press Escape"}
        << "playing=0 quit=no";
    QTest::newRow("Ctrl+N starts") << QStringList {"press ctrl+n"} << "playing=1 quit=no";
    QTest::newRow("Ctrl+N from the name box starts")
        << QStringList {"backtab", "press ctrl+n"} << "playing=1 name=NoName";
    QTest::newRow("Ctrl+N in a game does nothing")
        << QStringList {"start", "tick 6", "click 6", "press ctrl+n"} << "playing=1 score=10";
    QTest::newRow("Ctrl+Q quits") << QStringList {"start", "press ctrl+q"} << "quit=yes";
    QTest::newRow("Ctrl+Q from the name box quits")
        << QStringList {"backtab", "press ctrl+q"} << "quit=yes";
    QTest::newRow("quit by the button") << QStringList {"start", "quit"} << "quit=yes";
    QTest::newRow("quit from the menu") << QStringList {"menu 終了"} << "quit=yes";
}

// The outcome string is split into its keys and must come back unchanged from observe.
void TestInput::inputReachesTheGame()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, outcome);

    QVERIFY(play(steps));
    QCOMPARE(observe(outcome.split(' ')), outcome);
}

void TestInput::boardKeysGoByPosition_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("outcome");

    const QString hit = "saved=1 score=10 message=ぬぴは正気に返った。";
    // One row for each of the sixteen cells, each pressing the key that keycodeOf finds for it
    // under the US layout the server has while the data is built.
    for (int cell = 0; cell < 16; ++cell) {
        const QString key = boardKeyName(boardPosition(cell));
        QTest::addRow("the %s key hits cell %d", qPrintable(key), cell)
            << QStringList {"start", QString("tick %1").arg(cell),
                            QString("key %1").arg(keycodeOf(cell))}
            << hit;
    }
    QTest::newRow("a board key on a wrong door")
        << QStringList {"start", "tick 5", "key 10"} << "saved=0 score=-1";
    QTest::newRow("a board key while idle")
        << QStringList {"focus Command1", "key 10"} << "playing=0 message=今たたいても意味ないよ？";
    QTest::newRow("a held key hits once")
        << QStringList {"start", "tick 7", "hold 27"} << "saved=1 score=10 repeats=seen";
    QTest::newRow("AZERTY: A, in Q's place, hits cell 4")
        << QStringList {"layout fr", "start", "tick 4", "key 24"} << hit;
    QTest::newRow("AZERTY: Q, in A's place, hits cell 8")
        << QStringList {"layout fr", "start", "tick 8", "key 38"} << hit;
    QTest::newRow("a key that types nothing hits by its scan code")
        << QStringList {"unmap 25", "start", "tick 5", "key 25"} << hit;
    QTest::newRow("space on the focused cell")
        << QStringList {"start", "tick 0", "space"} << "focus=cell0 " + hit;
    QTest::newRow("Return on the focused cell")
        << QStringList {"start", "tick 0", "press Return"} << "focus=cell0 " + hit;
    QTest::newRow("keypad Enter on the focused cell")
        << QStringList {"start", "tick 0", "press KP_Enter"} << "focus=cell0 " + hit;
    QTest::newRow("arrows move by place: Right Right Down Down Left Up from 1行1列")
        << QStringList {"start",      "tick 5",     "press Right", "press Right", "press Down",
                        "press Down", "press Left", "press Up",    "space"}
        << "focus=cell5 " + hit;
    QTest::newRow("arrows stop at the top left edges")
        << QStringList {"press Left", "press Up"} << "focus=cell0";
    QTest::newRow("arrows stop at the bottom right edges")
        << QStringList {"focus cell15", "press Right", "press Down"} << "focus=cell15";
    QTest::newRow("keypad arrows move too")
        << QStringList {"press KP_Right", "press KP_Down"} << "focus=cell5";
    QTest::newRow("arrows type nothing in the name box")
        << QStringList {"backtab", "press Left", "press Right"} << "focus=Text2 name=NoName";
    QTest::newRow("with the message box focused")
        << QStringList {"start", "tick 6", "focus Text1", "key 26"} << hit;
    QTest::newRow("with quit focused")
        << QStringList {"start", "tick 6", "focus Command2", "key 26"} << "quit=no " + hit;
    QTest::newRow("the name box keeps its keys")
        << QStringList {"start", "tick 6", "type qa1", "key 26"}
        << "saved=0 score=0 name=名前を入力してね♪qa1e";
}

// setxkbmap is needed by cleanup to put the keyboard back, so rows that change the layout fail
// early without it.
void TestInput::boardKeysGoByPosition()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, outcome);

    // Matches steps that begin with "layout " or "unmap ".
    const bool relayout = !steps.filter(QRegularExpression("^(layout|unmap) ")).isEmpty();
    if (relayout && QStandardPaths::findExecutable("setxkbmap").isEmpty())
        QFAIL("setxkbmap (package x11-xkb-utils) is missing; it puts the keyboard back after a "
              "layout change");
    QVERIFY(play(steps));
    QCOMPARE(observe(outcome.split(' ')), outcome);
}

// The same game twice, with the mouse and from the keyboard, must leave the same score file.
void TestInput::keyboardGameRecordsWhatMouseGameDoes()
{
    // "type Kei" leaves the focus in the name box, and three backtabs from there reach Start, in
    // the order the focus-mark rows rely on; space then presses it.
    QStringList byMouse {"type Kei", "start"};
    QStringList byKeys {"type Kei", "backtab", "backtab", "backtab", "space"};
    for (int shown = 0; shown < 30; ++shown) {
        // An odd step of 7 modulo 16 gives cells 3, 10, 1, 8 and so on.
        const int cell = (shown * 7 + 3) % 16;
        byMouse << QString("tick %1").arg(cell);
        byKeys << QString("tick %1").arg(cell);
        // Creatures 6, 13, 20 and 27 are let go.
        if (shown % 7 == 6)
            continue; // let it go
        // Creatures 4, 9, 14, 19, 24 and 29 are missed by one cell; with the four let go, that
        // leaves 30 - 4 - 6 = 20 hits, which is the saved=20 checked below.
        const int aimed = shown % 5 == 4 ? (cell + 1) % 16 : cell; // or miss it
        byMouse << QString("click %1").arg(aimed);
        byKeys << QString("key %1").arg(keycodeOf(aimed));
    }
    // One more tick after the thirtieth creature, after which the game is expected to be over.
    byMouse << "tick 0";
    byKeys << "tick 0";

    QByteArray files[2];
    const QStringList games[2] = {byMouse, byKeys};
    for (int game = 0; game < 2; ++game) {
        QVERIFY(play(games[game]));
        QCOMPARE(observe({"playing", "saved", "score"}), QString("playing=0 saved=20 score=184"));
        QVERIFY(waitForSaves(*w));
        QFile file(folder.filePath("scoa.ini"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        files[game] = file.readAll();
        file.close();
        // Between the two games the window, the counters and the score file are reset, so the
        // keyboard game starts from the same empty table.
        cleanup();
        init();
    }
    QVERIFY(files[0].contains("0=184"));
    QCOMPARE(files[1], files[0]);
}

void TestInput::wholeGameInThePlayersLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("hits");
    QTest::addColumn<QString>("result");

    // Scores follow from the game below: one hit gives -20 and two give -9.
    QTest::newRow("en 1") << "en" << 1 << "You saved 1 nupi.\nScore: -20.";
    QTest::newRow("en 2") << "en" << 2 << "You saved 2 nupis.\nScore: -9.";
    QTest::newRow("de 1") << "de" << 1 << "Du hast 1 Nupi gerettet.\nPunkte: -20.";
    QTest::newRow("de 2") << "de" << 2 << "Du hast 2 Nupis gerettet.\nPunkte: -9.";
    QTest::newRow("ru 1") << "ru" << 1 << "1 нупик спасён.\nОчки: -20.";
    QTest::newRow("ru 2") << "ru" << 2 << "2 нупика спасены.\nОчки: -9.";
    QTest::newRow("ru 5") << "ru" << 5 << "5 нупиков спасено.\nОчки: 24.";
}

// A whole game by mouse and keys in the player's language: no Japanese left on the window or for
// screen readers, the result in the language's plural form, and the score file what the same
// game writes in Japanese.
void TestInput::wholeGameInThePlayersLanguage()
{
    QFETCH(QString, language);
    QFETCH(int, hits);
    QFETCH(QString, result);

    // Backtab reaches the name box with its prompt selected, so "keys Kei" replaces it; the level
    // is then chosen from the menu before the game starts.
    QStringList game {"backtab", "keys Kei", "menu 初級", "start"};
    for (int shown = 0; shown < 30; ++shown) {
        // Cells come from a step of 5 modulo 16; only the first hits creatures are clicked, and
        // the thirtieth also gets a click one cell off, a miss.
        const int cell = (shown * 5 + 2) % 16;
        game << QString("tick %1").arg(cell);
        if (shown < hits)
            game << QString("click %1").arg(cell);
        if (shown == 29)
            game << QString("click %1").arg((cell + 1) % 16);
    }
    game << "tick 0";
    // A click on cell 3 after the game; its description is read among the texts at the end.
    const QStringList afterwards {"click 3"};

    // A table the result enters below its top.
    const QByteArray table = "[scoa]\r\n0=100\r\n1=-50\r\n2=-60\r\n3=-70\r\n4=-80\r\n"
                             "[name]\r\n0=Hana\r\n1=Taro\r\n2=Jiro\r\n3=Ken\r\n4=Yu\r\n";
    // cleanup deletes the score file, so the table must be written afterwards, and init must come
    // after that to read it.
    cleanup();
    QVERIFY(writeBytes(folder.filePath("scoa.ini"), table));
    init();
    // The Japanese run records the score file the same game should leave in every language.
    QVERIFY(play(game));
    QVERIFY(play(afterwards));
    QVERIFY(waitForSaves(*w));
    const QByteArray japanese = readBytes(folder.filePath("scoa.ini"));
    QVERIFY2(japanese.contains("1=Kei"), japanese.constData());
    cleanup();

    const Translations translations({language});
    // The comparison makes sure the requested language was found, so the checks below test it and
    // not a fallback.
    QCOMPARE(translations.language(), language);
    QVERIFY(writeBytes(folder.filePath("scoa.ini"), table));
    init();
    // Texts the window shows before any play, including the names screen readers get.
    QStringList texts {w->windowTitle(),           w->Command1->text(),
                       w->Command2->text(),        w->Text2->toPlainText(),
                       w->Text1->accessibleName(), w->Text2->accessibleName(),
                       w->mnugame->title()};
    for (QAction *item : w->mnugame->actions())
        texts << item->text();
    for (PictureBox *cell : w->Picture1)
        texts << cell->accessibleName() << cell->description();
    // Every message the game puts in the message box is collected as it changes, not only the last
    // one.
    connect(w->Text1, &QPlainTextEdit::textChanged, this,
            [&texts, this] { texts << w->Text1->toPlainText(); });
    QVERIFY(play(game));
    QCOMPARE(w->Text1->toPlainText(), result);
    QVERIFY(play(afterwards));
    QVERIFY(waitForSaves(*w));
    // The five score table labels, read after the result has entered the table.
    for (int k = 0; k < 5; ++k)
        texts << w->Label2[k]->text() << w->Label2[k]->accessibleName();
    texts << w->Picture1[3]->description();

    // Any hiragana, katakana or Han character counts as untranslated.
    const QRegularExpression japaneseText("[\\p{Hiragana}\\p{Katakana}\\p{Han}]");
    QStringList untranslated;
    for (const QString &text : texts) {
        if (text.contains(japaneseText))
            untranslated << text;
    }
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(" | ")));
    // The score file must be byte for byte what the Japanese game wrote.
    QCOMPARE(readBytes(folder.filePath("scoa.ini")), japanese);
}

QImage TestInput::screenshot(QWidget *widget)
{
    // Waits for a paint after the requested update; if none comes before qWaitFor's default
    // timeout, a null image is returned, which callers check.
    const int before = paints;
    widget->update();
    if (!QTest::qWaitFor([&] { return paints > before; }))
        return {};
    // The paint has gone to the server; what it shows now comes after it.
    QCoreApplication::processEvents();
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    // Grabs the widget's rectangle from the whole screen (window 0), so the image is what the
    // server shows rather than what Qt would render.
    return widget->screen()
        ->grabWindow(0, at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void TestInput::focusMarkShowsOnEveryControl_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("image");
    // An image of -1 means the row does not check what cell 0 shows.
    const int none = -1;
    QTest::newRow("door") << QStringList {} << "cell0" << int(CellImage::Door);
    QTest::newRow("creature") << QStringList {"start", "tick 0"} << "cell0"
                              << int(CellImage::Creature);
    QTest::newRow("saved") << QStringList {"start", "tick 0", "space"} << "cell0"
                           << int(CellImage::Saved);
    QTest::newRow("a door reached by an arrow") << QStringList {"press Down"} << "cell4" << none;
    // From cell 0, one backtab reaches the name box, two the message box, three the quit button
    // and four Start.
    QTest::newRow("Start") << QStringList {"backtab", "backtab", "backtab", "backtab"} << "Command1"
                           << none;
    QTest::newRow("quit?") << QStringList {"backtab", "backtab", "backtab"} << "Command2" << none;
    QTest::newRow("message box") << QStringList {"backtab", "backtab"} << "Text1" << none;
    QTest::newRow("name box") << QStringList {"backtab"} << "Text2" << none;
}

// A control with the focus, and again once Tab has moved it on: the mark is a ring round what
// the control shows, on all four sides, and what it shows is the same, but for the selection
// that the name box makes as the focus comes.
void TestInput::focusMarkShowsOnEveryControl()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, control);
    QFETCH(int, image);

    QVERIFY(play(steps));
    QCOMPARE(focusName(*w), control);
    QWidget *widget = QApplication::focusWidget();
    if (image >= 0)
        QCOMPARE(int(w->Picture1[0]->image()), image);
    const QImage focused = screenshot(widget);
    QVERIFY(play({"tab"}));
    QVERIFY(focusName(*w) != control);
    const QImage plain = screenshot(widget);
    QVERIFY(!focused.isNull() && !plain.isNull());

    // The widget's rectangle less 2 px on each side; the mark is looked for outside it, and no
    // change is allowed inside it.
    const QRect inside = widget->rect().adjusted(2, 2, -2, -2);
    int changedInside = 0;
    int sides[4] = {}; // top, bottom, left, right: clearly changed pixels round the inside
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            const QColor a = focused.pixelColor(x, y);
            const QColor b = plain.pixelColor(x, y);
            const int change
                = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                            std::abs(a.blue() - b.blue())});
            if (inside.contains(x, y)) {
                changedInside += change > 0;
                continue;
            }
            // Changes of less than 64 on every channel are ignored outside the inside rectangle,
            // so only a clearly visible ring counts.
            if (change < 64)
                continue;
            // A pixel in a corner counts for two sides.
            sides[0] += y < inside.top();
            sides[1] += y > inside.bottom();
            sides[2] += x < inside.left();
            sides[3] += x > inside.right();
        }
    }
    // The name box is left out of this check because its selection changes what it shows inside.
    if (widget != w->Text2)
        QCOMPARE(changedInside, 0);
    const QString seen
        = QString("%1 %2 %3 %4").arg(sides[0]).arg(sides[1]).arg(sides[2]).arg(sides[3]);
    // Each side needs at least as many clearly changed pixels as the inside is long: for a 100 ×
    // 30 widget the inside is 96 × 26, so top and bottom need 96 each, left and right 26 each.
    QVERIFY2(sides[0] >= inside.width() && sides[1] >= inside.width(), qPrintable(seen));
    QVERIFY2(sides[2] >= inside.height() && sides[3] >= inside.height(), qPrintable(seen));
}

// The name box selects its text as Tab brings the focus; once Tab has taken it on, the box
// looks as it did before, no selection painted.
void TestInput::onlyTheFocusedBoxPaintsItsSelection()
{
    // Taken while the focus is on cell 0, before the name box has ever been focused.
    const QImage before = screenshot(w->Text2);
    QVERIFY(play({"backtab"}));
    QCOMPARE(observe({"focus", "selection"}), QString("focus=Text2 selection=名前を入力してね♪"));
    const QImage selected = screenshot(w->Text2);
    QVERIFY(play({"tab"}));
    const QImage after = screenshot(w->Text2);
    QVERIFY(!before.isNull() && !selected.isNull() && !after.isNull());
    QVERIFY(selected != before);
    // The screenshots are compared pixel for pixel, so any painted selection left behind fails the
    // test.
    QVERIFY(after == before);
}

// The keys are the window's: a menu item that had them would show them beside its text. Here,
// on X11, a key sequence standard on the desktop means one.
void TestInput::menuShowsNoKeys()
{
    // Checks that the standard Quit sequence is not empty on this platform.
    QVERIFY(!QKeySequence(QKeySequence::Quit).isEmpty());
    for (QAction *item : w->mnugame->actions())
        QVERIFY2(item->shortcuts().isEmpty(), qPrintable(item->text()));
}

// Starts a private Xvfb and checks it has XTEST, then sets DISPLAY and the xcb platform before
// QApplication is built, so Qt connects to that server. The test object is created only
// afterwards, so the XOpenDisplay(nullptr) in its member initializer reads the DISPLAY set here.
int main(int argc, char *argv[])
{
    VirtualScreen screen;
    // An empty display name means Xvfb could not be started, and the run fails at once.
    if (screen.display().isEmpty()) {
        std::puts("FAIL: Xvfb could not be started (package xvfb); the real-input tests need it");
        return 1;
    }
    if (!hasXTest(screen.display())) {
        std::puts("FAIL: the X server has no XTEST extension; the real-input tests need it");
        return 1;
    }
    qputenv("DISPLAY", screen.display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The window on a private screen has no desktop to talk to: no session bus, whose failed
    // autolaunch over X11 also leaves libdbus's buffers behind.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QApplication app(argc, argv);
    TestInput test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_input.moc"
