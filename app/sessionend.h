#pragma once

#include "scores/scorerecorder.h"

#include <QObject>
#include <chrono>
#include <csignal>

class Form1;
class QSessionManager;
class QSocketNotifier;

// How the game's process ends, whatever ends it: the player quitting or closing the window, the
// session manager, SIGTERM, SIGHUP or SIGINT, or the display's connection closing. Each way the
// score file gets its last try, for at most closeTime from the window hiding, before the process
// ends; a further signal cuts the try short. When the try runs out, the file is old or new and no
// temporary file is left. The session manager's request to save makes the try without ending.
// One at a time per process.
class SessionEnd : public QObject
{
    Q_OBJECT

public:
    explicit SessionEnd(Form1 &window,
                        std::chrono::milliseconds closeTime = ScoreRecorder::closeTime);
    ~SessionEnd() override;

    // Runs the event loop until the game ends, then the last try; returns the loop's status. Ends
    // the process instead when a signal ended the game (by that signal), or when a save still
    // ran at the end.
    int exec();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void readSignals();
    void commitData(QSessionManager &manager);
    bool lastTry();
    static void atExit(int status, void *);

    Form1 &m_window;
    std::chrono::milliseconds m_closeTime;
    QDeadlineTimer m_lastTryEnd {QDeadlineTimer::Forever}; // set as the window hides
    QSocketNotifier *m_signals = nullptr;
    int m_signal = 0; // the signal that ended the game
    bool m_closing = false;
    struct sigaction m_previous[3] = {};
};
