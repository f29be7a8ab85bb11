#pragma once

#include <QObject>

class QThread;

// The game's sound cues, for players who play by ear: each creature's appearance tells its door
// by pitch (the row) and balance (the column), and hits, wrong doors, the angry phase and the
// game's end have cues of their own. They sound only while enabled (while a screen reader runs);
// until first enabled no sound library is loaded, and while they are off no thread of theirs runs.
// Playing never makes the caller wait, whatever the sound server does; a cue that could not sound
// at once is dropped, since late it would tell the wrong door.
class SoundCues : public QObject
{
    Q_OBJECT

public:
    enum class Cue { Hit, Miss, Angry, End };

    explicit SoundCues(QObject *parent = nullptr);
    // Waits a moment for the player to close; one held up by a stalled sound server is left.
    ~SoundCues() override;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    // A creature appears in the door at row and column, counted from 0 at the top left.
    void appearance(int row, int column);
    void play(Cue cue);

signals:
    // A cue was handed to the sound server (its name, e.g. "appear-0-3" or "hit").
    void played(const QString &name);

private:
    void startPlayer();
    void stopPlayer();
    void start(const QString &name);

    bool m_enabled = false;
    QThread *m_thread = nullptr;
    QObject *m_player = nullptr;
};
