// The window as players see it in their desktop's style: every text readable against what lies
// behind it, and the focus mark standing out from what touches it. Measured in screenshots of
// the real window on an X server of the test's own, in the style QT_STYLE_OVERRIDE names; the
// test command runs it once for each style that matters.

#include "game/widgets/picturebox.h"
#include "scores/codepage.h"
#include "testform.h"
#include "testutil.h"

#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QtTest>

#include "virtualscreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cmath>

namespace {

// WCAG 2's relative luminance and contrast ratio.
double luminance(QRgb colour)
{
    auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour))
        + 0.0722 * linear(qBlue(colour));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString hex(QRgb colour)
{
    return QColor(colour).name();
}

// A text as the screen shows it: the colour most of its box has, and the ink that stands out
// most from it. Glyphs drawn with antialiasing still have pixels of their full colour in their
// stems, so the ink is the text colour.
struct TextLook
{
    QRgb background = 0;
    QRgb ink = 0;
    double ratio() const { return contrast(background, ink); }
};

TextLook lookOfText(const QImage &shot, const QRect &box)
{
    QHash<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x)
            ++counts[shot.pixel(x, y) | 0xff000000];
    }
    TextLook look;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            look.background = it.key();
        }
    }
    look.ink = look.background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (contrast(it.key(), look.background) > look.ratio())
            look.ink = it.key();
    }
    return look;
}

} // namespace

class TestLook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void textsAreReadable_data();
    void textsAreReadable();
    void focusMarkStandsOut_data();
    void focusMarkStandsOut();
    void selectionIsReadable_data();
    void selectionIsReadable();
    void scoreBoxesAreFramedLikeTextBoxes();
    void windowOffersNoMaximise();

private:
    // What the X server shows of the window's client area, or of the menu bar, painted afresh.
    QImage screenshot(QWidget *area);
    // The window as a game's end leaves it, or in a game's angry phase.
    void showEndOfGame();
    void showAngryPhase();
    void note(QString &lowest, double &lowestRatio, const QString &what, double ratio);

    QTemporaryDir folder;
    std::unique_ptr<Form1> w;
    QString lowestText;
    double lowestTextRatio = 100;
    QString lowestRing;
    double lowestRingRatio = 100;
    QString lowestChange;
    double lowestChangeRatio = 100;
};

void TestLook::initTestCase()
{
    const QString wanted = qEnvironmentVariable("QT_STYLE_OVERRIDE");
    QVERIFY2(!wanted.isEmpty(), "QT_STYLE_OVERRIDE names no style to look at");
    QVERIFY2(QApplication::style()->name().compare(wanted, Qt::CaseInsensitive) == 0,
             qPrintable(QString("the style %1 is missing (package adwaita-qt6 has the Adwaita "
                                "ones); Qt chose %2")
                            .arg(wanted, QApplication::style()->name())));
    // A table with names, long and short, and scores of every width.
    const QString table
        = "[scoa]\r\n0=1234\r\n1=135\r\n2=90\r\n3=-5\r\n4=-32768\r\n"
          "[name]\r\n0=ぬぴ太郎\r\n1=Taro\r\n2=はなこ\r\n3=NoName\r\n4=名前を入力\r\n";
    QVERIFY(writeBytes(folder.filePath("scoa.ini"), toCp932(table)));
}

void TestLook::init()
{
    w = testForm(folder);
    w->move(40, 40);
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    w->Text2->setPlainText("ぬぴ太郎");
}

void TestLook::cleanupTestCase()
{
    qInfo("%s: lowest text contrast %.2f:1 (%s), lowest focus mark contrast %.2f:1 (%s), least "
          "change with the focus %.2f:1 (%s)",
          qPrintable(QApplication::style()->name()), lowestTextRatio, qPrintable(lowestText),
          lowestRingRatio, qPrintable(lowestRing), lowestChangeRatio, qPrintable(lowestChange));
}

void TestLook::note(QString &lowest, double &lowestRatio, const QString &what, double ratio)
{
    if (ratio < lowestRatio) {
        lowestRatio = ratio;
        lowest = what;
    }
}

QImage TestLook::screenshot(QWidget *area)
{
    w->repaint();
    // The paint went to the server on the connection that asks for the picture, which the
    // server therefore takes after it.
    const QPoint at = area->mapToGlobal(QPoint(0, 0));
    return area->screen()
        ->grabWindow(0, at.x(), at.y(), area->width(), area->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void TestLook::showEndOfGame()
{
    w->Text1->setPlainText("あなたが助けたヌピは26匹です｡\n得点は1255です。今までの最高得点です。");
    w->Label1->clear();
    w->Command1->setEnabled(true);
}

void TestLook::showAngryPhase()
{
    w->Command1_Click();
    w->Label1->setText("もう怒ったぞ！！");
    w->Text1->setPlainText("ケッケッケッはずしたな・・・");
}

void TestLook::textsAreReadable_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("angry");
    QTest::addColumn<double>("least");

    QTest::newRow("name box") << "Text2" << false << 4.5;
    QTest::newRow("message") << "Text1" << false << 4.5;
    QTest::newRow("message in the angry phase") << "Text1" << true << 4.5;
    QTest::newRow("banner") << "Label1" << true << 4.5;
    QTest::newRow("Start") << "Command1" << false << 4.5;
    // Inactive controls need no contrast by WCAG; a disabled Start stays legible all the same.
    QTest::newRow("disabled Start") << "Command1" << true << 3.0;
    QTest::newRow("quit?") << "Command2" << false << 4.5;
    QTest::newRow("menu") << "menu" << false << 4.5;
    for (int k = 0; k < 5; ++k) {
        QTest::addRow("rank %d", k + 1) << QString("Label2 %1").arg(k) << false << 4.5;
        QTest::addRow("name %d", k + 1) << QString("Label4 %1").arg(k) << false << 4.5;
        QTest::addRow("score %d", k + 1) << QString("Label3 %1").arg(k) << false << 4.5;
    }
}

void TestLook::textsAreReadable()
{
    QFETCH(QString, control);
    QFETCH(bool, angry);
    QFETCH(double, least);

    angry ? showAngryPhase() : showEndOfGame();
    w->Picture1[0]->setFocus();
    const int k = control.section(' ', 1).toInt();
    const std::map<QString, std::pair<QWidget *, QRect>> boxes {
        {"Text2", {w->Text2, w->Text2->contentsRect()}},
        {"Text1", {w->Text1, w->Text1->contentsRect()}},
        {"Label1", {w->Label1, w->Label1->rect()}},
        {"Label2", {w->Label2[k], w->Label2[k]->rect()}},
        {"Label4", {w->Label4[k], w->Label4[k]->rect()}},
        {"Label3", {w->Label3[k], w->Label3[k]->contentsRect()}},
        // Inside the buttons' edges, which some styles draw darker than their text.
        {"Command1", {w->Command1, w->Command1->rect().adjusted(6, 6, -6, -6)}},
        {"Command2", {w->Command2, w->Command2->rect().adjusted(6, 6, -6, -6)}},
        {"menu", {w->menuBar(), w->menuBar()->actionGeometry(w->mnugame->menuAction())}},
    };
    const auto &[widget, box] = boxes.at(control.section(' ', 0, 0));
    QWidget *area
        = widget == w->menuBar() ? static_cast<QWidget *>(w->menuBar()) : w->centralWidget();
    const QImage shot = screenshot(area);
    QVERIFY(!shot.isNull());
    const TextLook look = lookOfText(shot, QRect(widget->mapTo(area, box.topLeft()), box.size()));
    const QString seen = QString("%1 on %2: %3:1")
                             .arg(hex(look.ink), hex(look.background))
                             .arg(look.ratio(), 0, 'f', 2);
    qInfo("%s: %s", QTest::currentDataTag(), qPrintable(seen));
    note(lowestText, lowestTextRatio, QString("%1, %2").arg(QTest::currentDataTag(), seen),
         look.ratio());
    QVERIFY2(look.ratio() > 1.5, qPrintable("no text stands out: " + seen));
    QVERIFY2(look.ratio() >= least, qPrintable(seen));
}

void TestLook::focusMarkStandsOut_data()
{
    QTest::addColumn<QString>("control");
    for (const char *control :
         {"door", "creature", "saved", "Start", "quit?", "message box", "name box"})
        QTest::newRow(control) << control;
}

// The mark is a ring on the control's outermost two pixels. Each of its pixels differs by 3:1 or
// more from the same pixel unfocused (WCAG 2.4.13), and every colour that touches it, outside and
// inside, stands 3:1 or more from one of its colours (WCAG technique C40, which lets a ring of a
// dark and a light line stand out from whatever shows inside).
void TestLook::focusMarkStandsOut()
{
    QFETCH(QString, control);

    showEndOfGame();
    w->Picture1[5]->showImageOf(w->Picture4);
    w->Picture1[6]->showImageOf(w->Picture3);
    w->Picture1[7]->showImageOf(w->Picture2);
    const std::map<QString, QWidget *> controls {
        {"door", w->Picture1[5]}, {"creature", w->Picture1[6]}, {"saved", w->Picture1[7]},
        {"Start", w->Command1},   {"quit?", w->Command2},       {"message box", w->Text1},
        {"name box", w->Text2},
    };
    QWidget *widget = controls.at(control);
    QWidget *elsewhere = widget == w->Picture1[0] ? w->Picture1[15] : w->Picture1[0];
    elsewhere->setFocus(Qt::TabFocusReason);
    QVERIFY(elsewhere->hasFocus());
    const QImage unfocused = screenshot(w->centralWidget());
    widget->setFocus(Qt::TabFocusReason);
    QVERIFY(widget->hasFocus());
    const QImage focused = screenshot(w->centralWidget());
    QVERIFY(!unfocused.isNull() && !focused.isNull());
    const QRect edge(widget->mapTo(w->centralWidget(), QPoint(0, 0)), widget->size());
    const QRect inside = edge.adjusted(2, 2, -2, -2);

    double leastChange = 100;
    QString change;
    QSet<QRgb> ring, touching;
    for (int y = edge.top() - 1; y <= edge.bottom() + 1; ++y) {
        for (int x = edge.left() - 1; x <= edge.right() + 1; ++x) {
            const QRgb pixel = focused.pixel(x, y);
            if (!edge.contains(x, y) || inside.adjusted(1, 1, -1, -1).contains(x, y)) {
                continue;
            } else if (inside.contains(x, y)) {
                touching << pixel;
                continue;
            }
            ring << pixel;
            const double ratio = contrast(pixel, unfocused.pixel(x, y));
            if (ratio < leastChange) {
                leastChange = ratio;
                change = QString("%1 unfocused, %2 focused at %3,%4: %5:1")
                             .arg(hex(unfocused.pixel(x, y)), hex(pixel))
                             .arg(x - edge.left())
                             .arg(y - edge.top())
                             .arg(ratio, 0, 'f', 2);
            }
        }
    }
    for (int y = edge.top() - 1; y <= edge.bottom() + 1; ++y) {
        for (int x = edge.left() - 1; x <= edge.right() + 1; ++x) {
            if (!edge.contains(x, y))
                touching << focused.pixel(x, y);
        }
    }
    double worst = 100;
    QRgb worstColour = 0;
    for (const QRgb colour : touching) {
        double best = 0;
        for (const QRgb line : ring)
            best = std::max(best, contrast(colour, line));
        if (best < worst) {
            worst = best;
            worstColour = colour;
        }
    }
    QStringList colours;
    for (const QRgb colour : ring)
        colours << hex(colour);
    const QString seen = QString("ring %1 against %2: %3:1")
                             .arg(colours.join('/'), hex(worstColour))
                             .arg(worst, 0, 'f', 2);
    qInfo("%s: change %s; %s", QTest::currentDataTag(), qPrintable(change), qPrintable(seen));
    note(lowestChange, lowestChangeRatio, QString("%1, %2").arg(QTest::currentDataTag(), change),
         leastChange);
    note(lowestRing, lowestRingRatio, QString("%1, %2").arg(QTest::currentDataTag(), seen), worst);
    QVERIFY2(leastChange >= 3, qPrintable("the focus changes too little: " + change));
    QVERIFY2(worst >= 3, qPrintable(seen));
}

void TestLook::selectionIsReadable_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("name box") << "Text2";
    QTest::newRow("message box") << "Text1";
}

// The first line selected whole, measured where the selection shows, which must be another
// colour than the box shows there unselected.
void TestLook::selectionIsReadable()
{
    QFETCH(QString, control);

    showEndOfGame();
    QPlainTextEdit *box = control == "Text2" ? w->Text2 : w->Text1;
    box->setFocus(Qt::OtherFocusReason);
    QTextCursor cursor = box->textCursor();
    cursor.movePosition(QTextCursor::Start);
    const QRect start = box->cursorRect(cursor);
    cursor.movePosition(QTextCursor::EndOfLine);
    const QRect end = box->cursorRect(cursor);
    const QRect line(box->viewport()->mapTo(w->centralWidget(), start.topLeft() + QPoint(1, 0)),
                     box->viewport()->mapTo(w->centralWidget(), end.bottomLeft() - QPoint(1, 0)));
    QVERIFY2(
        line.width() > 20 && line.height() > 8,
        qPrintable(
            QString("no line of text in the box: %1 x %2").arg(line.width()).arg(line.height())));
    const TextLook plain = lookOfText(screenshot(w->centralWidget()), line);
    box->selectAll();
    const TextLook selected = lookOfText(screenshot(w->centralWidget()), line);
    const QString seen = QString("%1 on %2: %3:1")
                             .arg(hex(selected.ink), hex(selected.background))
                             .arg(selected.ratio(), 0, 'f', 2);
    qInfo("%s selected: %s", QTest::currentDataTag(), qPrintable(seen));
    note(lowestText, lowestTextRatio, QString("%1 selected, %2").arg(QTest::currentDataTag(), seen),
         selected.ratio());
    QVERIFY2(selected.background != plain.background,
             qPrintable("no selection shows: the text stays " + seen));
    QVERIFY2(selected.ratio() >= 4.5, qPrintable(seen));
}

// Both frames' two lines on each side, at the side's middle, unfocused.
void TestLook::scoreBoxesAreFramedLikeTextBoxes()
{
    showEndOfGame();
    w->Picture1[0]->setFocus();
    const QImage shot = screenshot(w->centralWidget());
    QVERIFY(!shot.isNull());
    auto frame = [&](QWidget *box) {
        const QRect edge(box->mapTo(w->centralWidget(), QPoint(0, 0)), box->size());
        const QPoint middle = edge.center();
        QStringList lines;
        for (int line = 0; line < 2; ++line) {
            for (const QPoint at :
                 {QPoint(middle.x(), edge.top() + line), QPoint(middle.x(), edge.bottom() - line),
                  QPoint(edge.left() + line, middle.y()), QPoint(edge.right() - line, middle.y())})
                lines << hex(shot.pixel(at));
        }
        return lines.join(' ');
    };
    // The last box, whose bottom line the next box's top line does not cover.
    QCOMPARE(frame(w->Label3[4]), frame(w->Text1));
}

// What the window manager is told. The Motif hints, which GNOME's and KDE's window managers
// follow, leave out the maximise button and function; openbox and others ignore them, and offer
// no maximise only to a window whose least and greatest sizes are one, its own.
void TestLook::windowOffersNoMaximise()
{
    const std::unique_ptr<Display, int (*)(Display *)> x(XOpenDisplay(nullptr), XCloseDisplay);
    QVERIFY2(x, "the X display did not open");
    const Window window = w->winId();
    XSizeHints hints {};
    long supplied = 0;
    QVERIFY2(XGetWMNormalHints(x.get(), window, &hints, &supplied), "no WM_NORMAL_HINTS");
    const QSize least = hints.flags & PMinSize ? QSize(hints.min_width, hints.min_height) : QSize();
    const QSize most = hints.flags & PMaxSize ? QSize(hints.max_width, hints.max_height) : QSize();
    const QSize own = w->size() * w->devicePixelRatio();
    QVERIFY2(least == own && most == own,
             qPrintable(QString("least %1 x %2, greatest %3 x %4, the window %5 x %6")
                            .arg(least.width())
                            .arg(least.height())
                            .arg(most.width())
                            .arg(most.height())
                            .arg(own.width())
                            .arg(own.height())));

    // Flags, functions, decorations. Bit 0 of the flags says the functions count, bit 1 the
    // decorations; in each, bit 0 means all but those named. Maximise is bit 4 of the functions
    // and bit 6 of the decorations.
    const Atom motif = XInternAtom(x.get(), "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char *data = nullptr;
    const int read = XGetWindowProperty(x.get(), window, motif, 0, 5, False, AnyPropertyType, &type,
                                        &format, &count, &left, &data);
    const std::unique_ptr<unsigned char, int (*)(void *)> property(data, XFree);
    QVERIFY2(read == Success && format == 32 && count >= 3, "no _MOTIF_WM_HINTS");
    const auto *fields = reinterpret_cast<const unsigned long *>(data);
    const QString seen = QString("flags %1, functions %2, decorations %3")
                             .arg(fields[0], 0, 2)
                             .arg(fields[1], 0, 2)
                             .arg(fields[2], 0, 2);
    QVERIFY2((fields[0] & 3) == 3 && !(fields[1] & 1) && !(fields[2] & 1),
             qPrintable("the Motif hints leave the frame to the window manager: " + seen));
    QVERIFY2(!(fields[1] & (1 << 4)) && !(fields[2] & (1 << 6)),
             qPrintable("the Motif hints offer maximise: " + seen));
}

int main(int argc, char *argv[])
{
    VirtualScreen screen;
    if (screen.display().isEmpty()) {
        std::puts("FAIL: Xvfb could not be started (package xvfb); the look tests need it");
        return 1;
    }
    qputenv("DISPLAY", screen.display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QApplication app(argc, argv);
    TestLook test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_look.moc"
