#pragma once

#include <QLabel>
#include <QMainWindow>
#include <array>
#include <functional>

class QAction;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;

enum class CellImage { Door, Creature, Saved };

// A picture box: shows one of the three images and reports clicks. Qt has no
// such control; a framed QLabel that catches the mouse behaves the same.
class PictureBox : public QLabel
{
    Q_OBJECT

public:
    explicit PictureBox(QWidget *parent = nullptr);

    CellImage image() const { return m_image; }
    void setImage(CellImage image, const QPixmap &pixmap);
    // Shows what holder shows.
    void showImageOf(const PictureBox *holder) { setImage(holder->image(), holder->pixmap()); }

signals:
    // A left-button press, also each press of a double click.
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    CellImage m_image = CellImage::Door;
};

// The game's window: the board, the messages, the name box and the five best.
class Form1 : public QMainWindow
{
    Q_OBJECT

public:
    explicit Form1(QWidget *parent = nullptr);

    // Controls
    QPlainTextEdit *Text1 = nullptr;
    QPlainTextEdit *Text2 = nullptr;
    QLabel *Label1 = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
    std::array<PictureBox *, 16> Picture1 {};
    PictureBox *Picture2 = nullptr; // saved image
    PictureBox *Picture3 = nullptr; // creature image
    PictureBox *Picture4 = nullptr; // door image
    std::array<QLabel *, 5> Label2 {};
    std::array<QLabel *, 5> Label3 {};
    std::array<QLabel *, 5> Label4 {};
    QTimer *Timer1 = nullptr;
    QMenu *mnugame = nullptr;
    QAction *mnuLv1 = nullptr;
    QAction *mnuLv2 = nullptr;
    QAction *mnuLv3 = nullptr;
    QAction *mnuExit = nullptr;

    // Game state
    qint16 target = 0;
    qint16 playing = 0;
    qint16 ticks = 0;
    qint16 score = 0;
    qint16 saved = 0;
    qint16 pending = 0;
    qint16 angry = 0;
    qint16 fastInterval = 0;
    QString playerName;

    // Score table
    std::array<qint16, 5> hiScores {};
    std::array<QString, 5> hiNames;
    QString iniPath;

    // Uniform on [0, 1); picks the creature's cell at every appearance.
    std::function<double()> draw;

    // Handlers
    void Form_Load();
    void Command1_Click();
    void Command2_Click();
    void mnuLv1_Click();
    void mnuLv2_Click();
    void mnuLv3_Click();
    void mnuExit_Click();
    void Text2_Change();
    void Timer1_Timer();
    void Picture1_Click(qint16 Index);
    void yomikomi();
    void Hiscoa(qint16 tokuten);

    // The score file's path in directory.
    static QString iniPathIn(const QString &directory);

private:
    void createControls();
    void createMenu();
    void chooseLevel(int tickPeriod, qint16 secondPhasePeriod);
    void showScoreTable();
    QString resultMessage() const;
};
