/*
 * Checks the main window as testForm builds it. It covers where each control sits and what text,
 * colour and font it has, that every text fits in each shipped language, and the board's layout.
 * It also covers the game menu, the focus order, keys, resizing and what screen readers get, and
 * how Start, the level items, quitting and the name box change the game's fields. init builds a
 * window over one temporary folder that the class holds for the whole run, and cleanup drops it; a
 * few tests build their own window instead. The control and textOf helpers turn a data row's name
 * into a widget and its shown text, and the two overflow helpers measure how far a text runs past
 * its room.
 */
#include "game/accessibility/announcer.h"
#include "game/boardkeys.h"
#include "game/translations.h"
#include "game/widgets/picturebox.h"
#include "testform.h"

#include <QAccessible>
#include <QAction>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>
#include <clocale>

// The window as built: its controls, its start-up state and its commands.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlsStandWhereTheyBelong_data();
    void controlsStandWhereTheyBelong();
    void labelTextsFitTheirBoxes_data();
    void labelTextsFitTheirBoxes();
    void everyTextFitsInEveryLanguage_data();
    void everyTextFitsInEveryLanguage();
    void windowFrameAndClientArea();
    void boardAndImageHolders();
    void menuHoldsTheFourItemsInOrder();
    void menuMarksNoLevelAndTellsTheChosenOne();
    void startUpState();
    void tabWalksTheFocusOrder();
    void returnPressesOnlyTheFocusedControl_data();
    void returnPressesOnlyTheFocusedControl();
    void resizingMovesNothing();
    void screenReadersTellControlsApart();
    void screenReadersReadTextBoxesByPiece_data();
    void screenReadersReadTextBoxesByPiece();
    void failureBoxHasRoomForItsTitle();

    void startBeginsAGame();
    void levelSetsPeriodsAndGoesIdle_data();
    void levelSetsPeriodsAndGoesIdle();
    void levelDuringAngryPhaseLeavesBanner();
    void quitEndsTheProgram_data();
    void quitEndsTheProgram();
    void everyNameChangeIsTaken_data();
    void everyNameChangeIsTaken();
    void inputMethodLeavingTheTextIsNoChange_data();
    void inputMethodLeavingTheTextIsNoChange();

private:
    QTemporaryDir folder;
    std::unique_ptr<Form1> w;
};

// The font checks also run under the locale of Japanese players (tst_window_ja); a locale the
// system lacks would leave them running under "C" without a word.
void TestWindow::initTestCase()
{
    // The first non-empty of LC_ALL, LC_CTYPE and LANG is the locale the run asks for, in the
    // order POSIX ranks them.
    QByteArray wanted;
    for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        wanted = qgetenv(variable);
        if (!wanted.isEmpty())
            break;
    }
    // setlocale with a null locale only reports the current one. QCoreApplication has already set
    // it from the environment.
    const QByteArray running = std::setlocale(LC_CTYPE, nullptr);
    // A locale the system lacks reads back as "C" and fails this check. Without it, the font
    // checks would quietly run under "C".
    QVERIFY2(wanted.isEmpty() || running == wanted,
             qPrintable(QString("the locale %1 is not installed: this would run under %2")
                            .arg(wanted, running)));
}

void TestWindow::init()
{
    // The folder is a member that outlives each test, so a scores file one test writes is there
    // for the next.
    w = testForm(folder);
    w->show();
    // Only exposure is awaited here; tests that send keys also wait for the window to be active.
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
}

void TestWindow::cleanup()
{
    w.reset();
}

void TestWindow::controlsStandWhereTheyBelong_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    // An invalid colour marks a control whose background is not checked.
    QTest::addColumn<QColor>("background");

    const QColor pink(255, 192, 255);
    const QColor deepPink(255, 128, 255);
    // Geometries are relative to the central widget, as the test checks each control's parent.
    QTest::newRow("Text2") << "Text2" << QRect(24, 8, 113, 25) << "名前を入力してね♪" << QColor();
    QTest::newRow("Text1") << "Text1" << QRect(328, 40, 265, 41) << "" << QColor();
    QTest::newRow("Label1") << "Label1" << QRect(328, 96, 257, 33) << "" << pink;
    QTest::newRow("Command1") << "Command1" << QRect(80, 336, 145, 41) << "スタート" << deepPink;
    QTest::newRow("Command2") << "Command2" << QRect(392, 336, 193, 41) << "終わる？"
                              << QColor(Qt::white);
    const QStringList ranks {"１位", "２位", "３位", "４位", "５位"};
    for (int k = 0; k < 5; ++k) {
        // The table's rows are 24 px apart from y 192, so the fifth row stands at 288.
        const int y = 192 + 24 * k;
        // Row names carry the array index after a space, for control to split off.
        QTest::addRow("Label2(%d)", k)
            << QString("Label2 %1").arg(k) << QRect(352, y, 32, 19) << ranks[k] << pink;
        QTest::addRow("Label4(%d)", k)
            << QString("Label4 %1").arg(k) << QRect(392, y, 89, 25) << "" << QColor();
        QTest::addRow("Label3(%d)", k)
            << QString("Label3 %1").arg(k) << QRect(488, y, 81, 25) << "0" << deepPink;
    }
    QTest::newRow("Picture4") << "Picture4" << QRect(160, 448, 69, 69) << "" << QColor();
    QTest::newRow("Picture2") << "Picture2" << QRect(248, 448, 69, 69) << "" << QColor();
    QTest::newRow("Picture3") << "Picture3" << QRect(344, 448, 69, 69) << "" << QColor();
}

// Turns a row's name into its widget: "Label2 3" splits into "Label2" and index 3, and a name with
// no index uses 0. The map is built on each call with the three arrays read at that index. at
// throws for a name the map lacks.
static QWidget *control(Form1 &w, const QString &name)
{
    const QStringList parts = name.split(' ');
    const int k = parts.size() > 1 ? parts[1].toInt() : 0;
    const std::map<QString, QWidget *> single {
        {"Text1", w.Text1},       {"Text2", w.Text2},       {"Label1", w.Label1},
        {"Command1", w.Command1}, {"Command2", w.Command2}, {"Picture2", w.Picture2},
        {"Picture3", w.Picture3}, {"Picture4", w.Picture4}, {"Label2", w.Label2[k]},
        {"Label3", w.Label3[k]},  {"Label4", w.Label4[k]},
    };
    return single.at(parts[0]);
}

// Reads the shown text of the three kinds of control the rows use; any widget that is neither a
// text box nor a button is taken to be a label.
static QString textOf(QWidget *widget)
{
    if (auto *edit = qobject_cast<QPlainTextEdit *>(widget))
        return edit->toPlainText();
    if (auto *button = qobject_cast<QPushButton *>(widget))
        return button->text();
    return qobject_cast<QLabel *>(widget)->text();
}

void TestWindow::controlsStandWhereTheyBelong()
{
    QFETCH(QString, control);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QColor, background);

    QWidget *widget = ::control(*w, control);
    // With the central widget as parent, geometry() is in client-area coordinates, matching the
    // rows.
    QCOMPARE(widget->parentWidget(), w->centralWidget());
    QCOMPARE(widget->geometry(), geometry);
    // Picture boxes show images, so their text column is not compared.
    if (!qobject_cast<PictureBox *>(widget))
        QCOMPARE(textOf(widget), text);
    if (background.isValid()) {
        // Buttons paint their face with the Button role and labels their ground with the Window
        // role, so each is checked in the role it uses.
        const auto role = qobject_cast<QPushButton *>(widget) ? QPalette::Button : QPalette::Window;
        QCOMPARE(widget->palette().color(role), background);
    }
}

void TestWindow::labelTextsFitTheirBoxes_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<qreal>("pointSize");
    QTest::addColumn<QString>("widestText");

    // The angry banner is the widest text Label1 shows.
    QTest::newRow("angry banner") << "Label1" << 18.0 << "もう怒ったぞ！！";
    const QStringList ranks {"１位", "２位", "３位", "４位", "５位"};
    for (int k = 0; k < 5; ++k) {
        QTest::addRow("rank %d", k) << QString("Label2 %1").arg(k) << 14.25 << ranks[k];
        // -32768 is the lowest 16-bit score and the widest one a score label can print.
        QTest::addRow("score %d", k) << QString("Label3 %1").arg(k) << 14.25 << "-32768";
        QTest::addRow("name %d", k) << QString("Label4 %1").arg(k) << 12.0 << "ぬぴ太郎";
    }
}

// With the window's own font missing, the fallback must be proportional: a
// monospaced gothic pushes "もう怒ったぞ！！" and the ranks out of their boxes.
void TestWindow::labelTextsFitTheirBoxes()
{
    QFETCH(QString, control);
    QFETCH(qreal, pointSize);
    QFETCH(QString, widestText);

    auto *label = qobject_cast<QLabel *>(::control(*w, control));
    // The point size must match exactly, since the width limits below hold only at that size.
    QCOMPARE(label->font().pointSizeF(), pointSize);
    const QFontMetrics metrics(label->font());
    // contentsRect leaves out the frame, so the room measured is the room the text actually gets.
    const QRect inside = label->contentsRect();
    QVERIFY2(
        metrics.horizontalAdvance(widestText) <= inside.width(),
        qPrintable(
            QString("%1 px in %2").arg(metrics.horizontalAdvance(widestText)).arg(inside.width())));
    // Labels draw from the top: the glyphs' ink must end above the box's bottom.
    QVERIFY(metrics.ascent() + metrics.tightBoundingRect(widestText).bottom() < inside.height());
    const QFontInfo resolved(label->font());
    // Under a Japanese locale Qt knows the families by their Japanese names
    // ("IPA Pゴシック"), elsewhere by their English ones.
    const QStringList gothics {"ＭＳ Ｐゴシック", "IPAPGothic", "Noto Sans CJK JP"};
    // The gothic families are tried in this order, and the first one installed is the one the
    // label must resolve to.
    const auto firstInstalled = std::find_if(gothics.begin(), gothics.end(), [](const QString &f) {
        return QFontDatabase::hasFamily(f);
    });
    QVERIFY(firstInstalled != gothics.end());
    // Both sides pass through QFontInfo, so the family is compared by the name Qt resolves it to
    // under the current locale.
    QCOMPARE(resolved.family(), QFontInfo(QFont(*firstInstalled)).family());
    QVERIFY2(!resolved.fixedPitch(), qPrintable(resolved.family()));
}

void TestWindow::everyTextFitsInEveryLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("ja") << "ja";
    // Japanese, the source language, is added by hand beside the shipped catalogues.
    const QStringList shipped = Translations::shipped();
    QVERIFY2(shipped.size() >= 4, qPrintable(shipped.join(' ')));
    for (const QString &language : shipped)
        QTest::newRow(qPrintable(language)) << language;
}

namespace {

// A text that is wider or taller than the room its control has for it, by so many pixels.
struct Overflow
{
    QString control;
    QString text;
    // A positive count means overflow; zero or less means the text fits.
    int pixels;
};

// How far the ink of text reaches past the inside of label, right or down, as the label draws it
// at the window's device pixel ratio: with the indent a framed label keeps, in whatever faces the
// font falls back to. Drawn in a larger label, where nothing cuts it off.
int overflow(QLabel *label, const QString &text)
{
    const QString shown = label->text();
    const QRect geometry = label->geometry();
    // The inside is taken before the resize, so overflow is measured against the room the label
    // really has.
    const QRect inside = label->contentsRect();
    label->setText(text);
    // The contents rectangle keeps its top-left when the label grows, so the scan starts where the
    // text starts in the real label.
    label->resize(geometry.size() + QSize(300, 100));
    const QImage image = label->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRect scanned(label->contentsRect().topLeft() * ratio,
                        label->contentsRect().size() * ratio);
    label->setText(shown);
    label->setGeometry(geometry);
    int right = -1;
    int bottom = -1;
    for (int y = scanned.top(); y <= scanned.bottom(); ++y) {
        for (int x = scanned.left(); x <= scanned.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Ink is a mostly opaque, dark pixel. The pink ground (255, 192, 255) has a qGray of
            // 223 and the deep pink (255, 128, 255) one of 191, both above 140, so neither counts.
            if (qAlpha(pixel) > 128 && qGray(pixel) < 140) {
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
    }
    // A blank grab scores 1000, so a text that drew nothing fails instead of passing as fitting.
    if (right < 0)
        return 1000; // no ink: nothing was drawn to measure
    // For instance, at ratio 2 with ink ending at device column 179, ceil(180 / 2) is 90; against
    // an inside ending at column 88, that is 90 - 89, one pixel over.
    return std::max(int(std::ceil((right + 1) / ratio)) - (inside.right() + 1),
                    int(std::ceil((bottom + 1) / ratio)) - (inside.bottom() + 1));
}

// What of a text box's text does not fit in it as the box lays it out: a word wider than the box,
// or lines below its bottom.
int overflow(const QPlainTextEdit *box)
{
    const QTextDocument *document = box->document();
    const qreal margin = document->documentMargin();
    int lines = 0;
    qreal widest = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // blockBoundingRect forces the layout, so the block's QTextLayout has its lines before
        // they are read.
        document->documentLayout()->blockBoundingRect(block); // lays the block out
        const QTextLayout *layout = block.layout();
        lines += layout->lineCount();
        for (int k = 0; k < layout->lineCount(); ++k)
            widest = std::max(widest, layout->lineAt(k).naturalTextWidth());
    }
    const int spacing = box->fontMetrics().lineSpacing();
    // Only whole lines count as fitting. For instance, a 37 px viewport with 4 px margins and 17
    // px spacing fits (37 - 8) / 17 = 1 line, and a second line overflows by 17 px.
    const int fitting = int((box->viewport()->height() - 2 * margin) / spacing);
    return std::max(int(std::ceil(widest + 2 * margin)) - box->viewport()->width(),
                    (lines - fitting) * spacing);
}

} // namespace

// Every text of every control in its room, in each language the game speaks, at the device pixel
// ratio the run has (tst_window_2x runs it at 2): the banner, the ranks, the buttons, the name
// prompt, every message with the widest numbers of each plural form, and the menu.
void TestWindow::everyTextFitsInEveryLanguage()
{
    QFETCH(QString, language);
    // The window init built is dropped, so the only window on screen is the one built after the
    // translations are in force.
    w.reset();
    // The translations come first, so testForm builds the window already in that language.
    const Translations translations({language});
    QCOMPARE(translations.language(), language);
    QTemporaryDir scores;
    auto window = testForm(scores);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // QT_SCALE_FACTOR is taken as the expected device pixel ratio, 1 when unset; the window must
    // really be at that ratio for the pixel counts to mean anything.
    const qreal ratio = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
    QCOMPARE(window->devicePixelRatioF(), ratio);

    std::vector<Overflow> overflows;
    // Records how far one text runs past one label.
    auto label = [&](const char *name, QLabel *label, const QString &text) {
        overflows.push_back({name, text, overflow(label, text)});
    };
    // Records whatever Text1 holds at this moment, under the name given.
    auto message = [&](const QString &what) {
        const QString text = window->Text1->toPlainText();
        overflows.push_back({"Text1 " + what, text, overflow(window->Text1)});
    };
    for (int k = 0; k < 5; ++k) {
        label("Label2", window->Label2[k], window->Label2[k]->text());
        // Scores and names, which no language changes, in the faces the language has.
        label("Label3", window->Label3[k], "-32768");
        label("Label4", window->Label4[k], "ぬぴ太郎");
        label("Label4", window->Label4[k], "Kei");
    }
    for (QPushButton *button : {window->Command1, window->Command2}) {
        // A button's size hint is the width its text needs, so any excess over the fixed width
        // overflows.
        overflows.push_back({button == window->Command1 ? "Command1" : "Command2", button->text(),
                             button->sizeHint().width() - button->width()});
    }
    overflows.push_back({"Text2", window->Text2->toPlainText(), overflow(window->Text2)});
    // The menu's title must end inside the menu bar.
    const QRect menuTitle = window->menuBar()->actionGeometry(window->mnugame->menuAction());
    overflows.push_back(
        {"mnugame", window->mnugame->title(), menuTitle.right() + 1 - window->menuBar()->width()});
    // The popup menu's width must not pass the window's; the middle level's text only names the
    // row.
    overflows.push_back({"mnugame's items", window->mnuLv2->text(),
                         window->mnugame->sizeHint().width() - window->width()});

    // A click while idle writes the idle-hit message.
    window->Picture1_Click(0);
    message("idle");
    window->playing = 1;
    // With a game running and target 0, a click on cell 0 is a hit and a click on cell 1 a miss;
    // each writes its own message.
    window->target = 0;
    window->Picture1_Click(0);
    message("hit");
    window->Picture1_Click(1);
    message("miss");
    // A tick with pending set writes the message this row calls the taunt.
    window->pending = 1;
    window->Timer1_Timer();
    message("taunt");
    // A tick at 30 with angry still unset begins the second phase and puts up the banner, which is
    // measured next.
    window->ticks = 30;
    window->saved = 25;
    window->Timer1_Timer();
    label("Label1", window->Label1, window->Label1->text());
    // The widest numbers in each plural form of every language: one, few (2-4), many.
    for (const qint16 saved : {1, 2, 5, 32761, 32762, 32767}) {
        for (const bool best : {false, true}) {
            // Each result tick ends the game, so every field is set again before the next one.
            window->playing = 1;
            window->pending = 0;
            window->ticks = 30;
            window->angry = 1;
            window->saved = saved;
            // -32767 beats a best of -32768 and so adds the best-yet sentence, while -32768 ties
            // it and adds none; both are six characters wide.
            window->score = best ? -32767 : -32768;
            window->hiScores[0] = -32768;
            window->Timer1_Timer();
            message(QString("result %1%2").arg(saved).arg(best ? " best" : ""));
        }
    }

    QStringList failures;
    for (const Overflow &o : overflows) {
        if (o.pixels > 0)
            failures << QString("%1: %2 \"%3\" overflows by %4 px")
                            .arg(language, o.control, o.text)
                            .arg(o.pixels);
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
    // Every result tick started a save, and those saves must finish before the scores folder goes.
    QVERIFY(waitForSaves(*window));
}

void TestWindow::windowFrameAndClientArea()
{
    QCOMPARE(w->windowTitle(), QString("ぬぴぽかり！"));
    QCOMPARE(w->centralWidget()->size(), QSize(608, 391));
    // The client area starts on the pixel row right below the menu bar.
    QCOMPARE(w->centralWidget()->geometry().top(), w->menuBar()->geometry().bottom() + 1);
    // Pink where no control stands: between the buttons at the foot.
    const QPoint foot = w->centralWidget()->mapTo(w.get(), QPoint(300, 381));
    QCOMPARE(w->grab().toImage().pixelColor(foot), QColor(255, 192, 255));
    const Qt::WindowFlags flags = w->windowFlags();
    // The window can be minimized and closed but offers no maximize button, as befits a window of
    // one size.
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!w->windowIcon().pixmap(32, 32).isNull());
}

void TestWindow::boardAndImageHolders()
{
    for (int k = 0; k < 16; ++k) {
        // Cells are 69 px square on a 72 px pitch from (24, 40), placed by cellColumn and cellRow.
        const QRect expected(24 + 72 * cellColumn(k), 40 + 72 * cellRow(k), 69, 69);
        QCOMPARE(w->Picture1[k]->geometry(), expected);
        // cellAt must undo boardPosition for every cell.
        QCOMPARE(cellAt(boardPosition(k)), k);
        QVERIFY(w->Picture1[k]->isVisible());
        QVERIFY(w->Picture1[k]->image() == CellImage::Door);
        // The picture is 65 logical pixels square, and so is the contents area, leaving 2 px of
        // frame on each side of the 69 px cell.
        QCOMPARE(w->Picture1[k]->pixmap().deviceIndependentSize(), QSizeF(65, 65));
        QCOMPARE(w->Picture1[k]->contentsRect().size(), QSize(65, 65));
    }
    // From left to right the top row runs 0, 3, 1, 2; the other rows run in reading order.
    for (int row = 0; row < 4; ++row) {
        // Each row's four cells are taken in index order, then sorted by x to read them left to
        // right.
        std::vector<PictureBox *> cells(w->Picture1.begin() + 4 * row,
                                        w->Picture1.begin() + 4 * row + 4);
        std::sort(cells.begin(), cells.end(),
                  [](PictureBox *a, PictureBox *b) { return a->x() < b->x(); });
        // In the top row, indices 0, 3, 1 and 2 stand left to right, so Picture1[3] is second from
        // the left.
        const std::vector<int> leftToRight
            = row == 0 ? std::vector {0, 3, 1, 2} : std::vector {0, 1, 2, 3};
        for (int column = 0; column < 4; ++column) {
            QCOMPARE(cells[column], w->Picture1[4 * row + leftToRight[column]]);
            QCOMPARE(cells[column]->y(), 40 + 72 * row);
        }
    }
    // The three holders keep one image each, all different, for the cells to copy; they are never
    // shown.
    QVERIFY(w->Picture4->image() == CellImage::Door);
    QVERIFY(w->Picture3->image() == CellImage::Creature);
    QVERIFY(w->Picture2->image() == CellImage::Saved);
    QVERIFY(w->Picture4->pixmap().toImage() != w->Picture3->pixmap().toImage());
    QVERIFY(w->Picture3->pixmap().toImage() != w->Picture2->pixmap().toImage());
    for (PictureBox *holder : {w->Picture2, w->Picture3, w->Picture4})
        QVERIFY(!holder->isVisible());
}

void TestWindow::menuHoldsTheFourItemsInOrder()
{
    // The bar holds only the game menu.
    QCOMPARE(w->menuBar()->actions().size(), 1);
    QCOMPARE(w->menuBar()->actions().first(), w->mnugame->menuAction());
    QCOMPARE(w->mnugame->title(), QString("ゲーム"));
    const QList<QAction *> expected {w->mnuLv1, w->mnuLv2, w->mnuLv3, w->mnuExit};
    QCOMPARE(w->mnugame->actions(), expected);
    const QStringList texts {"初級", "中級", "上級", "終了"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(expected[i]->text(), texts[i]);
        QVERIFY(expected[i]->isEnabled());
    }
    // The exit item is a plain command, never checkable.
    QVERIFY(!w->mnuExit->isCheckable());
}

// No level carries a mark, at start-up, whose periods are no level's, or after a choice; a player
// who listens hears the level chosen.
void TestWindow::menuMarksNoLevelAndTellsTheChosenOne()
{
    const QList<QAction *> levels {w->mnuLv1, w->mnuLv2, w->mnuLv3};
    // Marks a level x if it is checkable or checked; "---" means no mark can show.
    auto marks = [&levels] {
        QString marks;
        for (QAction *level : levels)
            marks += level->isCheckable() || level->isChecked() ? 'x' : '-';
        return marks;
    };
    QCOMPARE(marks(), QString("---"));
    const std::pair<QAction *, int> choices[]
        = {{w->mnuLv2, 900}, {w->mnuLv3, 800}, {w->mnuLv3, 800}, {w->mnuLv1, 1000}};
    for (const auto &[level, period] : choices) {
        level->trigger();
        QCOMPARE(marks(), QString("---"));
        QCOMPARE(w->Timer1->interval(), period);
        // The announcement may come after the trigger returns, so it is awaited.
        QTRY_COMPARE(w->announcer()->text(), level->text());
    }
}

void TestWindow::startUpState()
{
    // Built straight from the folder and never shown, so the timer running proves the constructor
    // starts it.
    Form1 fresh(folder.path());
    QVERIFY(fresh.Timer1->isActive());
    QCOMPARE(fresh.Timer1->interval(), 1000);
    QCOMPARE(fresh.target, qint16(0));
    QCOMPARE(fresh.playing, qint16(0));
    QCOMPARE(fresh.ticks, qint16(0));
    QCOMPARE(fresh.score, qint16(0));
    QCOMPARE(fresh.saved, qint16(0));
    QCOMPARE(fresh.pending, qint16(0));
    QCOMPARE(fresh.angry, qint16(0));
    // The start-up pair, a 1000 ms tick with a 700 ms second phase, belongs to no level: the
    // levels set 1000/800, 900/700 and 800/600.
    QCOMPARE(fresh.fastInterval, qint16(700));
    QCOMPARE(fresh.playerName, QString("NoName"));
    QVERIFY(fresh.Text1->toPlainText().isEmpty());
    QVERIFY(fresh.Text1->isReadOnly());
    QVERIFY(!fresh.Text2->isReadOnly());
    QVERIFY(fresh.Label1->text().isEmpty());
    QVERIFY(fresh.Command1->isEnabled());
}

void TestWindow::tabWalksTheFocusOrder()
{
    // Tab moves the focus only in the active window.
    QApplication::setActiveWindow(w.get());
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    std::vector<QWidget *> order(w->Picture1.begin(), w->Picture1.end());
    order.insert(order.end(), {w->Command1, w->Command2, w->Text1, w->Text2});
    order.front()->setFocus();
    // The last Tab wraps from Text2 back to cell 0; i % order.size() makes the last expected
    // widget the first one.
    for (std::size_t i = 1; i <= order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order[i % order.size()]);
    }
}

void TestWindow::returnPressesOnlyTheFocusedControl_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("message");

    // This is the message an idle click on a cell writes.
    const QString idleHit = "今たたいても意味ないよ？";
    QTest::newRow("Return on Start") << "Command1" << int(Qt::Key_Return) << true << "";
    QTest::newRow("Enter on Start") << "Command1" << int(Qt::Key_Enter) << true << "";
    QTest::newRow("Escape on Start") << "Command1" << int(Qt::Key_Escape) << false << "";
    // Return on a cell hits it as Space would, and while idle that writes the idle-hit message.
    QTest::newRow("Return on a door") << "Picture1" << int(Qt::Key_Return) << false << idleHit;
    QTest::newRow("Enter on a door") << "Picture1" << int(Qt::Key_Enter) << false << idleHit;
    QTest::newRow("Escape on a door") << "Picture1" << int(Qt::Key_Escape) << false << "";
    // Return in the read-only message box presses no button.
    QTest::newRow("Return in the message box") << "Text1" << int(Qt::Key_Return) << false << "";
    QTest::newRow("Escape on quit") << "Command2" << int(Qt::Key_Escape) << false << "";
}

// Neither button is the default or the cancel button: Return and Enter press the focused
// control only, as Space does, and Escape presses nothing.
void TestWindow::returnPressesOnlyTheFocusedControl()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, started);
    QFETCH(QString, message);

    QApplication::setActiveWindow(w.get());
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    // The quit button must see no click at all, from any key.
    QSignalSpy quit(w->Command2, &QPushButton::clicked);
    const std::map<QString, QWidget *> controls {{"Command1", w->Command1},
                                                 {"Command2", w->Command2},
                                                 {"Picture1", w->Picture1[5]},
                                                 {"Text1", w->Text1}};
    QWidget *control = controls.at(focus);
    control->setFocus();
    // Qt::Key_Enter is the keypad's key, so it is sent with the keypad modifier a real keypad
    // press carries.
    const auto modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(control, Qt::Key(key), modifiers);
    QCOMPARE(w->playing, qint16(started ? 1 : 0));
    // Start is disabled exactly when a game has started.
    QCOMPARE(w->Command1->isEnabled(), !started);
    QCOMPARE(quit.count(), 0);
    QCOMPARE(w->Text1->toPlainText(), message);
}

// The window is of one size: asked for another, it keeps its own, and every control its place.
void TestWindow::resizingMovesNothing()
{
    const QSize size = w->size();
    std::vector<std::pair<QWidget *, QRect>> before;
    // Only the central widget's direct children are recorded, the controls whose places must hold.
    for (QWidget *child : w->centralWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        before.emplace_back(child, child->geometry());
    // One size larger and one smaller than the window's own; each must be refused.
    for (QSize asked : {QSize(900, 700), QSize(300, 200)}) {
        w->resize(asked);
        // Lets the resize be handled before the sizes are read.
        QCoreApplication::processEvents();
        QCOMPARE(w->size(), size);
        QCOMPARE(w->centralWidget()->size(), QSize(608, 391));
        for (const auto &[child, geometry] : before)
            QCOMPARE(child->geometry(), geometry);
    }
}

void TestWindow::screenReadersTellControlsApart()
{
    std::vector<QWidget *> controls(w->Picture1.begin(), w->Picture1.end());
    controls.insert(controls.end(), {w->Command1, w->Command2, w->Text1, w->Text2});
    controls.insert(controls.end(), w->Label2.begin(), w->Label2.end());
    QSet<QString> names;
    for (QWidget *control : controls) {
        const QString name
            = QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name);
        // Every control needs a non-empty name unlike any other's, so a screen reader can tell
        // them apart.
        QVERIFY2(!name.isEmpty() && !names.contains(name), qPrintable(name));
        names.insert(name);
    }
    QCOMPARE(names.size(), int(controls.size()));
    // The name gives row 1, column 2, matching Picture1[3]'s place second from the left in the top
    // row.
    QCOMPARE(w->Picture1[3]->accessibleName(), QString("扉 1行2列"));
    auto description = [this](int cell) {
        return QAccessible::queryAccessibleInterface(w->Picture1[cell])
            ->text(QAccessible::Description);
    };
    // Copying the holders' images puts a creature on cell 3 and a saved creature on cell 4, whose
    // descriptions must differ from each other and from the door on cell 5.
    w->Picture1[3]->showImageOf(w->Picture3);
    w->Picture1[4]->showImageOf(w->Picture2);
    QVERIFY(description(3) != description(4));
    QVERIFY(description(3) != description(5));
    // Each cell names the key that hits it.
    QCOMPARE(description(0), QString("閉じた扉（1キー）"));
    QCOMPARE(description(3), QString("ヌピ（2キー）"));
    QCOMPARE(description(15), QString("閉じた扉（Vキー）"));
}

// A screen reader reads the boxes by character, word, sentence, line and paragraph, before,
// at and after an offset (-1 the end, -2 the cursor), and a line run by run of attributes. A
// wrong piece is read out wrong; Qt 6.4's own way of finding a word in Japanese text never
// returned.
void TestWindow::screenReadersReadTextBoxesByPiece_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("boundary");
    // What textBeforeOffset, textAtOffset and textAfterOffset must return, in that order.
    QTest::addColumn<QStringList>("beforeAtAfter");

    const QString name = "ぬぴ好き";
    const QString result = "あなたが助けたヌピは60匹です｡\n得点は600です。今までの最高得点です。";
    // At offset 1 the character before is the first, the one at it is the second, and the next is
    // the third.
    QTest::newRow("character") << name << 1 << int(QAccessible::CharBoundary)
                               << QStringList {"ぬ", "ぴ", "好"};
    // Offset 4 is the end of the four-character name: the last character is before it, and nothing
    // is at or after it.
    QTest::newRow("character at the end")
        << name << 4 << int(QAccessible::CharBoundary) << QStringList {"き", "", ""};
    // The whole Japanese name reads as one word.
    QTest::newRow("word in Japanese")
        << name << 0 << int(QAccessible::WordBoundary) << QStringList {"", name, ""};
    // Offset 4 is the N of Name; the word before it keeps its trailing space.
    QTest::newRow("word") << "No Name" << 4 << int(QAccessible::WordBoundary)
                          << QStringList {"No ", "Name", ""};
    // -2 is the cursor, which the test puts at the end of the text.
    QTest::newRow("line at the cursor, at the end")
        << name << -2 << int(QAccessible::LineBoundary) << QStringList {"", name, ""};
    // The first line is 16 characters with its newline, and the next sentence 9, so the third
    // sentence starts at 25 and offset 30 falls inside it.
    QTest::newRow("sentence") << result << 30 << int(QAccessible::SentenceBoundary)
                              << QStringList {"得点は600です。", "今までの最高得点です。", ""};
    // The first paragraph includes its newline.
    QTest::newRow("paragraph") << result << 3 << int(QAccessible::ParagraphBoundary)
                               << QStringList {"", "あなたが助けたヌピは60匹です｡\n",
                                               "得点は600です。今までの最高得点です。"};
    // -1 is the end of the text, so the last paragraph is at it and the first one before it.
    QTest::newRow("paragraph at the end")
        << result << -1 << int(QAccessible::ParagraphBoundary)
        << QStringList {"あなたが助けたヌピは60匹です｡\n", "得点は600です。今までの最高得点です。",
                        ""};
    QTest::newRow("whole text") << result << 5 << int(QAccessible::NoBoundary)
                                << QStringList {"", result, ""};
    // An empty box reads as empty for before, at and after.
    QTest::newRow("empty box") << QString() << 0 << int(QAccessible::WordBoundary)
                               << QStringList {"", "", ""};
}

void TestWindow::screenReadersReadTextBoxesByPiece()
{
    QFETCH(QString, text);
    QFETCH(int, offset);
    QFETCH(int, boundary);
    QFETCH(QStringList, beforeAtAfter);

    // Both the read-only message box and the editable name box must read the same.
    for (QPlainTextEdit *box : {w->Text1, w->Text2}) {
        box->setPlainText(text);
        box->moveCursor(QTextCursor::End);
        QAccessibleTextInterface *reader
            = QAccessible::queryAccessibleInterface(box)->textInterface();
        QVERIFY(reader);
        const auto type = QAccessible::TextBoundaryType(boundary);
        // -9 marks the bounds as not yet written.
        int start = -9;
        int end = -9;
        const QStringList read {
            reader->textBeforeOffset(offset, type, &start, &end),
            reader->textAtOffset(offset, type, &start, &end),
            reader->textAfterOffset(offset, type, &start, &end),
        };
        QCOMPARE(read, beforeAtAfter);
        // The list's last call was textAfterOffset, so the piece at the offset is asked again to
        // get its own bounds.
        reader->textAtOffset(offset, type, &start, &end);
        QCOMPARE(reader->text(start, end), beforeAtAfter[1]);
        // Plain text, one run of attributes from end to end.
        reader->attributes(std::max(start, 0), &start, &end);
        // Plain text with no formatting is one run from 0 to the text's length.
        QCOMPARE(std::make_pair(start, end), std::make_pair(0, int(text.size())));
    }
}

// A message box is as wide as its text, and a window manager's title bar cut the title of the
// narrow "書き込み失敗" box to "…". Title bars set their titles in bold, often larger, beside
// an icon and two or three buttons.
void TestWindow::failureBoxHasRoomForItsTitle()
{
    // A folder in the scores file's place makes the save fail and put up the failure box.
    QVERIFY(QDir(folder.path()).mkdir("scoa.ini")); // nothing can replace a folder
    int width = 0;
    // The failure box runs its own modal loop inside Hiscoa, so a timer running every 10 ms finds
    // it, records its width and closes it with OK.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&width] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            width = box->width();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(10);
    w->Hiscoa(100);
    QTRY_VERIFY(width > 0);
    // The title is measured as a title bar would set it: in bold, a quarter larger than the
    // application font.
    QFont title = QApplication::font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.25);
    // The 100 px spare is room for the icon and the title bar's buttons.
    const int needed = QFontMetrics(title).horizontalAdvance(w->windowTitle()) + 100;
    QVERIFY2(width >= needed, qPrintable(QString("%1 px for %2").arg(width).arg(needed)));
}

void TestWindow::startBeginsAGame()
{
    // Leftovers of an earlier game: Start must reset some of them and leave the others as they
    // are.
    w->target = 7;
    w->Text1->setPlainText("まえのメッセージ");
    w->Label1->setText("もう怒ったぞ！！");
    w->Timer1->setInterval(700);
    w->ticks = 30;
    w->score = 123;
    w->saved = 28;
    w->pending = 1;
    w->angry = 1;

    QTest::mouseClick(w->Command1, Qt::LeftButton);

    QCOMPARE(w->playing, qint16(1));
    QCOMPARE(w->ticks, qint16(0));
    QCOMPARE(w->score, qint16(0));
    QCOMPARE(w->saved, qint16(0));
    QCOMPARE(w->pending, qint16(0));
    QCOMPARE(w->angry, qint16(0));
    QVERIFY(!w->Command1->isEnabled());
    // Start leaves these alone: the faster period of the last game stays.
    QCOMPARE(w->target, qint16(7));
    QCOMPARE(w->Timer1->interval(), 700);
    QCOMPARE(w->Text1->toPlainText(), QString("まえのメッセージ"));
    QCOMPARE(w->Label1->text(), QString("もう怒ったぞ！！"));

    // A disabled Start cannot begin a second game.
    w->ticks = 5;
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    // ticks stays at 5, so the second click began nothing.
    QCOMPARE(w->ticks, qint16(5));
}

void TestWindow::levelSetsPeriodsAndGoesIdle_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<bool>("duringGame");
    QTest::addColumn<int>("tickPeriod");
    QTest::addColumn<int>("secondPhase");

    // The periods for each level: the tick period, then the second phase's faster one.
    const int periods[3][2] = {{1000, 800}, {900, 700}, {800, 600}};
    for (int level = 0; level < 3; ++level) {
        for (bool duringGame : {false, true})
            QTest::addRow("level %d %s", level + 1, duringGame ? "during a game" : "while idle")
                << level << duringGame << periods[level][0] << periods[level][1];
    }
}

void TestWindow::levelSetsPeriodsAndGoesIdle()
{
    QFETCH(int, item);
    QFETCH(bool, duringGame);
    QFETCH(int, tickPeriod);
    QFETCH(int, secondPhase);

    // A game under way, with figures that must survive the level change.
    if (duringGame) {
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        w->ticks = 12;
        w->score = 40;
        w->saved = 5;
        w->angry = 1;
    }
    // The pending flag and the message are set in both cases, to show that the level item clears
    // them.
    w->pending = 1;
    w->Text1->setPlainText("ケッケッケッはずしたな・・・");
    const QList<QAction *> items {w->mnuLv1, w->mnuLv2, w->mnuLv3};
    items[item]->trigger();

    QCOMPARE(w->Timer1->interval(), tickPeriod);
    QCOMPARE(w->fastInterval, qint16(secondPhase));
    QCOMPARE(w->playing, qint16(0));
    QCOMPARE(w->pending, qint16(0));
    QVERIFY(w->Text1->toPlainText().isEmpty());
    QVERIFY(w->Command1->isEnabled());
    // The abandoned game's figures stay as they were.
    QCOMPARE(w->ticks, qint16(duringGame ? 12 : 0));
    QCOMPARE(w->score, qint16(duringGame ? 40 : 0));
    QCOMPARE(w->angry, qint16(duringGame ? 1 : 0));

    // A new game can begin at once.
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    QCOMPARE(w->playing, qint16(1));
}

void TestWindow::levelDuringAngryPhaseLeavesBanner()
{
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    w->Label1->setText("もう怒ったぞ！！");
    w->angry = 1;
    // Choosing a level during the second phase leaves the banner in place.
    w->mnuLv3->trigger();
    QCOMPARE(w->Label1->text(), QString("もう怒ったぞ！！"));
}

void TestWindow::quitEndsTheProgram_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("button") << "button";
    QTest::newRow("menu item") << "menu item";
    QTest::newRow("closing the window") << "close";
}

// The program's own event loop ends at once, with no question asked.
void TestWindow::quitEndsTheProgram()
{
    QFETCH(QString, how);
    // The quit fires from inside the program's event loop, since start(0) runs only once exec is
    // underway.
    QTimer quit;
    quit.setSingleShot(true);
    connect(&quit, &QTimer::timeout, this, [&] {
        if (how == "button")
            QTest::mouseClick(w->Command2, Qt::LeftButton);
        else if (how == "menu item")
            w->mnuExit->trigger();
        else
            w->close();
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // If nothing quits within 5 s, exit(1) ends the loop, so a question or a missed quit fails the
    // compare below instead of hanging.
    connect(&giveUp, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    quit.start(0);
    giveUp.start(5000);
    // exec returns 0 only when the window's quit ends the loop itself.
    QCOMPARE(QCoreApplication::exec(), 0);
}

void TestWindow::everyNameChangeIsTaken_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name");
    QTest::newRow("ascii") << "Nupi"
                           << "Nupi";
    QTest::newRow("japanese") << "ぬぴ太郎"
                              << "ぬぴ太郎";
    // Leading and trailing blanks stay in the name as typed.
    QTest::newRow("blanks kept") << "  ab "
                                 << "  ab ";
    // A typed line break stays in the name.
    QTest::newRow("line break") << "a\nb"
                                << "a\nb";
}

void TestWindow::everyNameChangeIsTaken()
{
    QFETCH(QString, typed);
    QFETCH(QString, name);

    // Until the box changes, results go to "NoName" whatever the box shows.
    QCOMPARE(w->playerName, QString("NoName"));
    QApplication::setActiveWindow(w.get());
    w->Text2->setFocus();
    // Ctrl+End, Ctrl+A and Delete empty the box, and the name follows it to empty, so clearing
    // counts as a change.
    QTest::keyClick(w->Text2, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(w->Text2, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w->Text2, Qt::Key_Delete);
    QCOMPARE(w->playerName, QString());
    for (QChar c : typed) {
        if (c == '\n') {
            QTest::keyClick(w->Text2, Qt::Key_Return);
        } else if (c.unicode() < 128) {
            // ASCII characters are typed as keys.
            QTest::keyClicks(w->Text2, QString(c));
        } else {
            // Japanese arrives from the input method, committed a character at a time.
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(w->Text2, &commit);
        }
        // The name must follow the box after every character, not only at the end.
        QCOMPARE(w->playerName, w->Text2->toPlainText());
    }
    QCOMPARE(w->playerName, name);
}

void TestWindow::inputMethodLeavingTheTextIsNoChange_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("name");

    // Each event: a commit, a "|", and what is left composing.
    QTest::newRow("an empty commit as the focus leaves (Wayland's text input)")
        << QStringList {"|"} << "NoName";
    QTest::newRow("a composition shown and withdrawn")
        << QStringList {"|な", "|なま", "|"} << "NoName";
    QTest::newRow("a composition committed as nothing") << QStringList {"|な", "|"} << "NoName";
    // A commit adds the character at the cursor, which sits at the end of the prompt.
    QTest::newRow("a composition committed") << QStringList {"|な", "な|"} << "名前を入力してね♪な";
}

// The input method sends the name box events that change nothing of its text; the name is
// what the box holds, taken when it changes.
void TestWindow::inputMethodLeavingTheTextIsNoChange()
{
    QFETCH(QStringList, events);
    QFETCH(QString, name);

    QApplication::setActiveWindow(w.get());
    w->Text2->setFocus();
    w->Text2->moveCursor(QTextCursor::End);
    for (const QString &event : events) {
        // The text after the bar is what is left composing, and the text before it the commit:
        // "な|" commits な with nothing composing, and "|な" only composes it.
        const QString preedit = event.section('|', 1);
        QInputMethodEvent sent(preedit, {});
        sent.setCommitString(event.section('|', 0, 0));
        QApplication::sendEvent(w->Text2, &sent);
    }
    // Events that only show or withdraw a composition leave the name as it was; only a committed
    // character changes the box, and the name with it.
    QCOMPARE(w->playerName, name);
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
