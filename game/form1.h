#pragma once

#include "scores/location.h"

#include <QMainWindow>
#include <array>
#include <functional>

class Announcer;
class PictureBox;
class ScoreRecorder;
class SoundCues;
class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// The game's window: the board, the messages, the name box and the five best.
class Form1 : public QMainWindow
{
    Q_OBJECT

public:
    // Starts with its score file in programFolder (by default the executable's folder) while that
    // is writable and the game is not installed for the system, else in userFolder (by default
    // the player's data folder for the game).
    explicit Form1(const QString &programFolder = QString(), const QString &userFolder = QString(),
                   InstallLayout layout = InstallLayout::Portable, QWidget *parent = nullptr);
    // Hides the window, then waits for a save that runs and tries once more what is unsaved, for
    // at most ScoreRecorder::closeTime.
    ~Form1() override;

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

    // Keeps the score file named by iniPath; saves run on a thread of its own.
    ScoreRecorder *scoreRecorder() const { return m_recorder; }
    // The cues for players who play by ear, which sound while a screen reader runs.
    SoundCues *soundCues() const { return m_cues; }
    // Tells screen readers what changes where no control's own event gets it spoken.
    Announcer *announcer() const { return m_announcer; }

protected:
    // The board's keys, which reach the window when the focused control has no use for them.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void createControls();
    void createBoard(QWidget *client);
    void createImageHolders(QWidget *client);
    void createScoreRows(QWidget *client);
    void createMenu();
    bool moveOnBoard(const QKeyEvent &event);
    void chooseLevel(int tickPeriod, qint16 secondPhasePeriod);
    ScoreFileLocation scoreFile() const;
    void showScoreTable();
    void showBanner(const QString &text);
    void describeScoreRows();
    void tellFocusedCell(int cell);
    void showWriteFailure();
    static QString resultMessage(qint16 saved, qint16 score, bool best);
    void warmGameTexts();

    QString m_programFolder;
    QString m_userFolder;
    InstallLayout m_layout;
    ScoreFileLocation m_startFile; // as start-up chose it
    ScoreRecorder *m_recorder = nullptr;
    SoundCues *m_cues = nullptr;
    Announcer *m_announcer = nullptr;
    bool m_showingFailure = false;
};
