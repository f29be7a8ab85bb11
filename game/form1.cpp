#include "game/form1.h"
#include "game/accessibility/announcer.h"
#include "game/accessibility/screenreaderstatus.h"
#include "game/accessibility/soundcues.h"
#include "game/boardkeys.h"
#include "game/widgets/artwork.h"
#include "game/widgets/commandbutton.h"
#include "game/widgets/focusring.h"
#include "game/widgets/picturebox.h"
#include "game/widgets/textbox.h"
#include "game/widgets/textwarmup.h"
#include "scores/location.h"
#include "scores/scorerecorder.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <random>

namespace {

const QColor formColour(255, 192, 255);
const QColor scoreColour(255, 128, 255);

// The window's Japanese font where it exists, else the proportional gothic of
// the same metrics, else any Japanese sans.
QFont gothic(qreal pointSize)
{
    // Qt lists a family under its name in the user's language ("IPA Pゴシック"
    // under a Japanese locale, "IPAPGothic" elsewhere), so each is looked for by
    // both. Naming only the first installed one spares Qt a fontconfig fallback
    // search for each missing family, at every size; finding it in the list
    // spares a fontconfig substitution for each name tried, which hasFamily()
    // costs and which is left for a family listed under yet another name.
    static const QString family = [] {
        const QStringList names {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                                 QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック"),
                                 QStringLiteral("Noto Sans CJK JP")};
        const QStringList listed = QFontDatabase::families();
        for (const QString &name : names) {
            if (listed.contains(name))
                return name;
        }
        for (const QString &name : names) {
            if (QFontDatabase::hasFamily(name))
                return name;
        }
        return QStringLiteral("Sans Serif");
    }();
    QFont font(family);
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Normal);
    // Hinting this large Japanese face sends FreeType's autohinter over the
    // whole face before the first glyph, which cost more at start-up than all
    // the rest of the window's text; unhinted, the glyphs look the same here.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// The font of the window's own texts. The Japanese faces draw Cyrillic letters full-width, as
// Japanese text has them: Russian reads in the desktop's sans, with the Japanese face for what
// that lacks, such as a player's name typed in Japanese.
QFont writing(qreal pointSize)
{
    QFont font = gothic(pointSize);
    if (QLocale().script() == QLocale::CyrillicScript) {
        QFont sans(QStringLiteral("Sans Serif"));
        sans.setStyleHint(QFont::SansSerif);
        font.setFamilies({QFontInfo(sans).family(), font.family()});
    }
    return font;
}

// A background of the window's own and black text on it, whatever the desktop's style: its
// colours are for backgrounds of its own, and a dark style's light text is unreadable there.
void setColours(QWidget *widget, const QColor &background)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, Qt::black);
    widget->setPalette(palette);
}

QLabel *label(QWidget *parent, const QRect &geometry, qreal pointSize)
{
    auto *label = new QLabel(parent);
    label->setGeometry(geometry);
    label->setFont(gothic(pointSize));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

TextBox *textBox(QWidget *parent, const QRect &geometry)
{
    auto *box = new TextBox(parent);
    box->setGeometry(geometry);
    return box;
}

QPushButton *button(QWidget *parent, const QRect &geometry, const QString &caption,
                    const QColor &colour)
{
    auto *button = new CommandButton(caption, colour, parent);
    button->setGeometry(geometry);
    return button;
}

PictureBox *pictureBox(QWidget *parent, QPoint position)
{
    auto *box = new PictureBox(parent);
    box->setGeometry(QRect(position, QSize(69, 69)));
    return box;
}

// A fresh generator seeded from the clock; each draw is uniform on [0, 1).
std::function<double()> clockSeededDraw()
{
    const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    std::random_device device;
    std::seed_seq seed {quint32(now), quint32(quint64(now) >> 32), device(), device()};
    return [generator = std::mt19937(seed),
            uniform = std::uniform_real_distribution<double>(0.0, 1.0)]() mutable {
        return uniform(generator);
    };
}

// The client area as screen readers see it. The hidden image holders are no controls, each
// score row is told whole by its rank label, so the row's name and score labels are left out,
// the banner is there while it says something, and the announcer follows the controls once it
// has news.
class ClientAccessible : public QAccessibleWidget
{
public:
    explicit ClientAccessible(QWidget *client)
        : QAccessibleWidget(client, QAccessible::Client)
    { }

    int childCount() const override { return int(told().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QObjectList children = told();
        return index >= 0 && index < children.size()
            ? QAccessible::queryAccessibleInterface(children[index])
            : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return int(told().indexOf(child ? child->object() : nullptr));
    }

private:
    QObjectList told() const
    {
        const auto *form = static_cast<const Form1 *>(widget()->parentWidget());
        QWidgetList leftOut {form->Picture2, form->Picture3, form->Picture4};
        leftOut << QWidgetList(form->Label3.begin(), form->Label3.end())
                << QWidgetList(form->Label4.begin(), form->Label4.end());
        if (form->Label1->text().isEmpty())
            leftOut << form->Label1;
        QWidgetList children = widget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        children.removeIf([&leftOut](QWidget *child) { return leftOut.contains(child); });
        QObjectList told(children.begin(), children.end());
        if (form->announcer() && !form->announcer()->text().isEmpty())
            told << form->announcer();
        return told;
    }
};

// The window's client area is the one plain widget whose parent is the window.
QAccessibleInterface *clientAccessible(const QString &className, QObject *object)
{
    auto *widget
        = className == QLatin1String("QWidget") ? qobject_cast<QWidget *>(object) : nullptr;
    return widget && qobject_cast<Form1 *>(widget->parentWidget()) ? new ClientAccessible(widget)
                                                                   : nullptr;
}

// A message box sizes itself to its text and leaves its title to the window manager, whose
// title bar cuts a title longer than the text. This one leaves room for the title in a bold
// font a quarter larger than its own, beside an icon and three buttons of the bar's height.
void tellFailure(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, parent->windowTitle(), text, QMessageBox::Ok, parent);
    QFont titleFont = box.font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    const QFontMetrics title(titleFont);
    const int room = title.horizontalAdvance(box.windowTitle()) + 4 * 2 * title.height();
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(room, 0), grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
}

// Counters stop at the ends of their 16-bit range instead of wrapping.
qint16 saturated16(int value)
{
    return qint16(qBound(-32768, value, 32767));
}

} // namespace

Form1::Form1(const QString &programFolder, const QString &userFolder, InstallLayout layout,
             QWidget *parent)
    : QMainWindow(parent)
    , draw(clockSeededDraw())
    , m_programFolder(programFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                              : programFolder)
    , m_userFolder(userFolder.isEmpty() ? userScoreFolder() : userFolder)
    , m_layout(layout)
{
    static const bool accessible = [] {
        QAccessible::installFactory(clientAccessible);
        return true;
    }();
    Q_UNUSED(accessible)
    setWindowTitle(tr("ぬぴぽかり！"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setWindowIcon(windowIconArtwork());
    setFont(writing(9));
    // The program's one window writes in this font; as the application's font
    // too, it spares the text boxes loading Qt's default font for a first
    // layout of their empty documents at start-up.
    QApplication::setFont(font());
    createControls();
    createMenu();
    // Of one size: window managers that ignore the missing maximise button's hint, openbox's
    // among them, offer none only to a window that cannot grow.
    setFixedSize(608, 391 + menuBar()->sizeHint().height());

    Timer1 = new QTimer(this);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &Form1::Timer1_Timer);
    Timer1->start();

    m_cues = new SoundCues(this);
    connect(new ScreenReaderStatus(this), &ScreenReaderStatus::enabledChanged, m_cues,
            &SoundCues::setEnabled);

    Form_Load();
}

void Form1::createControls()
{
    auto *client = new QWidget(this);
    client->setAutoFillBackground(true);
    setColours(client, formColour);
    setCentralWidget(client);
    m_announcer = new Announcer(client);

    TextBox *nameBox = textBox(client, {24, 8, 113, 25});
    Text2 = nameBox;
    Text2->setPlainText(tr("名前を入力してね♪"));
    Text2->setAccessibleName(tr("名前"));
    // Reached from the keyboard, the name box holds its text selected, so that typing replaces
    // the prompt, as a name field does; a click puts the caret where it lands.
    nameBox->setSelectsAllOnTab(true);
    connect(nameBox, &TextBox::plainTextChanged, this, &Form1::Text2_Change);

    Text1 = textBox(client, {328, 40, 265, 41});
    Text1->setReadOnly(true);
    Text1->setAccessibleName(tr("メッセージ"));

    Label1 = label(client, {328, 96, 257, 33}, 18);
    Label1->setFont(writing(18));

    Command1 = button(client, {80, 336, 145, 41}, tr("スタート"), scoreColour);
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    Command2 = button(client, {392, 336, 193, 41}, tr("終わる？"), Qt::white);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);

    createImageHolders(client);
    createBoard(client);
    createScoreRows(client);

    std::vector<QWidget *> focusOrder(Picture1.begin(), Picture1.end());
    focusOrder.insert(focusOrder.end(), {Command1, Command2, Text1, Text2});
    for (std::size_t i = 1; i < focusOrder.size(); ++i)
        setTabOrder(focusOrder[i - 1], focusOrder[i]);
    Picture1[0]->setFocus();
}

// The three hidden holders of the door, saved and creature images, below the client area.
void Form1::createImageHolders(QWidget *client)
{
    Picture4 = pictureBox(client, {160, 448});
    Picture4->setImage(CellImage::Door, artwork(CellImage::Door));
    Picture2 = pictureBox(client, {248, 448});
    Picture2->setImage(CellImage::Saved, artwork(CellImage::Saved));
    Picture3 = pictureBox(client, {344, 448});
    Picture3->setImage(CellImage::Creature, artwork(CellImage::Creature));
    for (PictureBox *holder : {Picture4, Picture2, Picture3}) {
        holder->hide();
        holder->setFocusPolicy(Qt::NoFocus);
    }
}

void Form1::createBoard(QWidget *client)
{
    for (int k = 0; k < 16; ++k) {
        Picture1[k] = pictureBox(client, {24 + 72 * cellColumn(k), 40 + 72 * cellRow(k)});
        Picture1[k]->setAccessibleName(
            //: A door's name as screen readers hear it: %1 its row, %2 its column, from 1.
            tr("扉 %1行%2列").arg(cellRow(k) + 1).arg(cellColumn(k) + 1));
        Picture1[k]->showImageOf(Picture4);
        Picture1[k]->setKeyName(boardKeyName(boardPosition(k)));
        connect(Picture1[k], &PictureBox::clicked, this, [this, k] { Picture1_Click(qint16(k)); });
        connect(Picture1[k], &PictureBox::imageChanged, this, [this, k] { tellFocusedCell(k); });
    }
}

void Form1::createScoreRows(QWidget *client)
{
    //: The ranks of the score table, in a box of 32 pixels at 14.25 points.
    const QStringList ranks {tr("１位"), tr("２位"), tr("３位"), tr("４位"), tr("５位")};
    for (int k = 0; k < 5; ++k) {
        const int y = 192 + 24 * k;
        Label2[k] = label(client, {352, y, 32, 19}, 14.25);
        Label2[k]->setText(ranks[k]);
        Label4[k] = label(client, {392, y, 89, 25}, 12);
        Label4[k]->setAttribute(Qt::WA_TranslucentBackground);
        Label3[k] = label(client, {488, y, 81, 25}, 14.25);
        Label3[k]->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
        Label3[k]->setAutoFillBackground(true);
        setColours(Label3[k], scoreColour);
        QPalette framed = Label3[k]->palette();
        setSunkenFrameColours(framed);
        Label3[k]->setPalette(framed);
    }
}

void Form1::createMenu()
{
    mnugame = menuBar()->addMenu(tr("ゲーム"));
    mnuLv1 = mnugame->addAction(tr("初級"), this, &Form1::mnuLv1_Click);
    mnuLv2 = mnugame->addAction(tr("中級"), this, &Form1::mnuLv2_Click);
    mnuLv3 = mnugame->addAction(tr("上級"), this, &Form1::mnuLv3_Click);
    mnuExit = mnugame->addAction(tr("終了"), this, &Form1::mnuExit_Click);
    // The menu marks no level; a player who listens hears the one chosen.
    for (QAction *level : {mnuLv1, mnuLv2, mnuLv3})
        connect(level, &QAction::triggered, this,
                [this, level] { m_announcer->announce(level->text(), {menuBar()}); });
    // The keys players know from their desktops. On the window, not on the menu items, which
    // would show them beside their texts.
    auto *menuKey = new QShortcut(Qt::Key_F10, this);
    connect(menuKey, &QShortcut::activated, this,
            [this] { menuBar()->setActiveAction(mnugame->menuAction()); });
    auto *newGameKey = new QShortcut(QKeySequence::New, this);
    connect(newGameKey, &QShortcut::activated, Command1, &QPushButton::click);
    auto *quitKey = new QShortcut(QKeySequence::Quit, this);
    connect(quitKey, &QShortcut::activated, this, &Form1::mnuExit_Click);
}

Form1::~Form1()
{
    hide();
    if (m_recorder)
        m_recorder->finish();
}

void Form1::Form_Load()
{
    playing = 0;
    fastInterval = 700;
    playerName = QStringLiteral("NoName");
    m_startFile = scoreFileLocation(m_programFolder, m_userFolder, m_layout);
    iniPath = m_startFile.path;
    if (!m_recorder) {
        m_recorder = new ScoreRecorder(this);
        connect(m_recorder, &ScoreRecorder::tableChanged, this, &Form1::showScoreTable);
        connect(m_recorder, &ScoreRecorder::recordFailed, this, &Form1::showWriteFailure);
    }
    yomikomi();
}

void Form1::Command1_Click()
{
    playing = 1;
    ticks = 0;
    pending = 0;
    saved = 0;
    score = 0;
    angry = 0;
    Command1->setEnabled(false);
    m_recorder->prepare();
    warmGameTexts();
    // Disabling Start would hand the focus on to quit, where the Space that
    // started the game would end it. The board comes first in the focus order.
    Picture1[0]->setFocus();
}

// A text's first showing loads its font and draws its glyphs, which would make the tick that
// shows it late: the texts a game may show are drawn once as it starts.
void Form1::warmGameTexts()
{
    const QString digits = QStringLiteral("-0123456789");
    QStringList messages {tr("まだまだあまいぜ・・・"), tr("ぬぴは正気に返った。"),
                          tr("ケッケッケッはずしたな・・・"), digits};
    // One count of each plural form the languages have.
    for (qint16 count : {1, 2, 5})
        messages << resultMessage(count, 0, true) << resultMessage(count, 0, false);
    warmText(Text1, messages.join(QLatin1Char('\n')));
    warmText(Label1, tr("もう怒ったぞ！！"));
    warmText(Label3[0], digits);
    warmText(Label4[0], playerName);
}

void Form1::chooseLevel(int tickPeriod, qint16 secondPhasePeriod)
{
    Timer1->setInterval(tickPeriod);
    fastInterval = secondPhasePeriod;
    playing = 0;
    Text1->clear();
    pending = 0;
    Command1->setEnabled(true);
}

void Form1::mnuLv1_Click()
{
    chooseLevel(1000, 800);
}

void Form1::mnuLv2_Click()
{
    chooseLevel(900, 700);
}

void Form1::mnuLv3_Click()
{
    chooseLevel(800, 600);
}

void Form1::Command2_Click()
{
    QCoreApplication::exit(0);
}

void Form1::mnuExit_Click()
{
    QCoreApplication::exit(0);
}

void Form1::Text2_Change()
{
    playerName = Text2->toPlainText();
}

void Form1::Timer1_Timer()
{
    Picture1[target]->showImageOf(Picture4);
    if (playing != 1)
        return;

    if (pending == 1) {
        Text1->setPlainText(tr("まだまだあまいぜ・・・"));
        score = saturated16(score - 1);
    }

    if (ticks == 30) {
        if (saved >= 25 && angry == 0) {
            m_cues->play(SoundCues::Cue::Angry);
            showBanner(tr("もう怒ったぞ！！"));
            m_announcer->announce(Label1->text(), {Label1});
            Timer1->setInterval(fastInterval);
            ticks = 0;
            angry = 1;
        } else {
            m_cues->play(SoundCues::Cue::End);
            playing = 0;
            pending = 0;
            Command1->setEnabled(true);
            Text1->setPlainText(resultMessage(saved, score, hiScores[0] < score));
            m_announcer->announce(Text1->toPlainText(), {Text1});
            Hiscoa(score);
            showBanner(QString());
        }
    }

    // A draw at the very top of [0, 1) must not name a 17th cell.
    target = qint16(qBound(0, int(16 * draw()), 15));
    Picture1[target]->showImageOf(Picture3);
    // The creature shown as the game ends cannot be hit: the end cue stands for it.
    if (playing == 1)
        m_cues->appearance(cellRow(target), cellColumn(target));
    ++ticks;
    pending = 1;
}

// Whole sentences, for every language to say in its own order; %n is plain decimal.
QString Form1::resultMessage(qint16 saved, qint16 score, bool best)
{
    if (best) {
        //: The result of a game that beat the best score so far. %n: the nupis saved, %1: the
        //: score. Two lines that fit the message box.
        return tr("あなたが助けたヌピは%n匹です｡\n得点は%1です。今までの最高得点です。", nullptr,
                  saved)
            .arg(score);
    }
    //: The result of a game. %n: the nupis saved, %1: the score, which may be negative. Two
    //: lines that fit the message box.
    return tr("あなたが助けたヌピは%n匹です｡\n得点は%1です", nullptr, saved).arg(score);
}

void Form1::Picture1_Click(qint16 Index)
{
    if (playing == 0) {
        Text1->setPlainText(tr("今たたいても意味ないよ？"));
        return;
    }
    if (Index == target) {
        m_cues->play(SoundCues::Cue::Hit);
        Picture1[Index]->showImageOf(Picture2);
        Text1->setPlainText(tr("ぬぴは正気に返った。"));
        score = saturated16(score + 10);
        saved = saturated16(saved + 1);
        pending = 0;
    } else {
        m_cues->play(SoundCues::Cue::Miss);
        Text1->setPlainText(tr("ケッケッケッはずしたな・・・"));
        score = saturated16(score - 1);
    }
}

void Form1::keyPressEvent(QKeyEvent *event)
{
    if (moveOnBoard(*event)) {
        event->accept();
        return;
    }
    // The name box takes every key, also those of a composing input method.
    const bool shortcut
        = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int position = Text2->hasFocus() || shortcut ? -1 : boardKeyPosition(*event);
    if (position < 0) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    // A key held down hits once: its repeats are swallowed.
    if (!event->isAutoRepeat())
        Picture1_Click(qint16(cellAt(position)));
    event->accept();
}

// The arrows move the focus from cell to cell by their places on the board, and stop at its
// edges, as in a grid of any desktop: pressing against an edge finds it.
bool Form1::moveOnBoard(const QKeyEvent &event)
{
    const auto focused = std::find(Picture1.begin(), Picture1.end(), focusWidget());
    if (focused == Picture1.end() || (event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    const int position = boardPosition(int(focused - Picture1.begin()));
    int row = position / 4;
    int column = position % 4;
    switch (event.key()) {
    case Qt::Key_Left:
        --column;
        break;
    case Qt::Key_Right:
        ++column;
        break;
    case Qt::Key_Up:
        --row;
        break;
    case Qt::Key_Down:
        ++row;
        break;
    default:
        return false;
    }
    if (row >= 0 && row < 4 && column >= 0 && column < 4)
        Picture1[cellAt(row * 4 + column)]->setFocus(Qt::OtherFocusReason);
    return true;
}

// The file named by iniPath; while that is still the player's own file that start-up chose, the
// one beside the program stands in for it until it exists.
ScoreFileLocation Form1::scoreFile() const
{
    return {iniPath, iniPath == m_startFile.path ? m_startFile.seedPath : QString()};
}

void Form1::yomikomi()
{
    m_recorder->load(scoreFile());
    showScoreTable();
}

// The result goes into the table at once; the file takes it in the background, entered into the
// table as the file holds it then, so that a result another copy recorded meanwhile is kept. Where
// the file holds no table, the window's own stands for it.
void Form1::Hiscoa(qint16 tokuten)
{
    m_recorder->record(scoreFile(), {hiScores, hiNames}, tokuten, playerName);
    showScoreTable();
}

void Form1::showScoreTable()
{
    hiScores = m_recorder->table().scores;
    hiNames = m_recorder->table().names;
    for (std::size_t k = 0; k < hiScores.size(); ++k) {
        Label3[k]->setText(QString::number(hiScores[k]));
        Label4[k]->setText(hiNames[k]);
    }
    describeScoreRows();
}

// Screen readers hear each row whole, as its rank label's name: "１位 はなこ 135点"; and the
// rows once more when a result or a save changed them.
void Form1::describeScoreRows()
{
    QStringList before;
    QStringList rows;
    QWidgetList places;
    for (std::size_t k = 0; k < Label2.size(); ++k) {
        QStringList row {Label2[k]->text(), Label4[k]->text(),
                         //: A row's score as screen readers hear it; %1 may be negative.
                         tr("%1点", nullptr, qAbs(hiScores[k])).arg(hiScores[k])};
        row.removeAll(QString());
        before << Label2[k]->accessibleName();
        rows << row.join(QLatin1Char(' '));
        Label2[k]->setAccessibleName(rows.back());
        places << Label2[k] << Label4[k] << Label3[k];
    }
    if (rows != before && !before.first().isEmpty())
        m_announcer->announce(rows.join(QLatin1Char('\n')), places);
}

// What the focused cell shows is told while a game runs; the creature that shows as a game ends
// is no creature to hit.
void Form1::tellFocusedCell(int cell)
{
    if (playing == 1 && Picture1[cell]->hasFocus())
        m_announcer->announce(Picture1[cell]->imageName(), {Picture1[cell]});
}

// The banner comes into the screen readers' tree with its text and leaves it with it.
void Form1::showBanner(const QString &text)
{
    const bool shown = !Label1->text().isEmpty();
    Label1->setText(text);
    if (shown == !text.isEmpty())
        return;
    QAccessibleEvent event(Label1,
                           shown ? QAccessible::ObjectDestroyed : QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&event);
}

// One box at a time: a failure that comes while it shows is the same news.
void Form1::showWriteFailure()
{
    if (m_showingFailure)
        return;
    m_showingFailure = true;
    tellFailure(this, tr("書き込み失敗"));
    m_showingFailure = false;
}
