#pragma once

#include "scores/location.h"
#include "scores/scorefile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

// Records results in the score file on a thread of its own, so that the window never waits for
// the disk: for another copy's lock, or a slow sync. A result that the file could not take is
// kept, shown and saved with the next save; a failed save is tried again quietly, ten seconds
// after the last try began (at once after ten seconds' wait for the lock), and once more when the
// recorder finishes.
class ScoreRecorder : public QObject
{
    Q_OBJECT

public:
    explicit ScoreRecorder(const ScoreFileLocation &location, QObject *parent = nullptr);
    ~ScoreRecorder() override;

    // At start-up: removes what killed saves left and reads the table, in the caller's thread.
    void load();
    // The file's table as last read or written, with the results it does not hold yet entered.
    const ScoreTable &table() const { return m_table; }
    // Enters a result into table() at once and saves it in the background.
    void record(qint16 score, const QString &name);
    // Whether a save runs.
    bool isSaving() const { return m_saving; }
    // Waits for the running save and tries once more to save what is unsaved, without signals.
    void finish();

signals:
    // table() changed, as a save read or wrote the file.
    void tableChanged();
    // A save of a result just recorded failed; the result is kept and tried again.
    void recordFailed();

private:
    void save(bool announce);
    void saved(const Recorded &recorded, std::size_t count, bool announce);
    void updateTable();

    ScoreFileLocation m_location;
    ScoreTable m_fileTable; // as the file held it when last read or written
    std::vector<Result> m_unsaved;
    ScoreTable m_table;
    QThreadPool m_saver; // one thread: saves run one at a time, in order
    QTimer m_retry;
    QElapsedTimer m_tried; // since the last save began
    bool m_saving = false;
    bool m_due = false; // results came while a save ran
    bool m_announceDue = false;
    bool m_finished = false;
};
