#pragma once

#include "scores/location.h"
#include "scores/savegate.h"
#include "scores/scorefile.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>
#include <sys/types.h>
#include <utility>

// Records results in a score file on a thread of its own, so that the window never waits for the
// disk: for another copy's lock, or a slow sync. Its table is the file's as last read or written
// (or, while the file holds none, the window's own), with the results the file lacks entered. A
// result that the file could not take is kept, shown and saved with the next save; a failed save
// is tried again quietly, ten seconds after the try began and twice as long after each failure in
// a row, up to five minutes, whatever it writes; and once more when the recorder finishes. When
// another copy saves, the file is read again.
// A kept result is also kept on the disk, in the player's state folder, before the failure is
// told (recordFailed() comes once it is there, or could not be), so that it outlives the process:
// the next start of any copy of the game on the file, or its next save, enters it.
class ScoreRecorder : public QObject
{
    Q_OBJECT

public:
    // The longest the last try may take as the game closes.
    static constexpr std::chrono::seconds closeTime {10};

    explicit ScoreRecorder(QObject *parent = nullptr);
    ~ScoreRecorder() override;

    // Removes what killed saves left beside file and reads it, in the caller's thread: table() is
    // then its table (zeros where it holds none) with the unsaved results entered. Results kept
    // for it on the disk are entered in the background.
    void load(const ScoreFileLocation &file);
    // The table as the window shows it.
    const ScoreTable &table() const { return m_table; }
    // Enters a result into shown, the table the window holds, and saves it into file in the
    // background, entered into the file's table as it stands then; shown stands for a file that
    // holds no table. Results still unsaved go with it, into file.
    void record(const ScoreFileLocation &file, const ScoreTable &shown, qint16 score,
                const QString &name);
    // Readies the saves' thread, and what a save first uses, off the caller's thread: the result
    // of a game that starts now is then entered without that first cost on the window's beat.
    void prepare();
    // Whether a save runs.
    bool isSaving() const { return m_saving; }
    // Waits for the running save, then tries once more what is unsaved, until deadline or until
    // stop() is true; false when a save still runs then.
    bool flush(QDeadlineTimer deadline, const std::function<bool()> &stop = {});
    // flush() without signals, and nothing more after; returns by the deadline. A save that still
    // runs at the end is stopped short of replacing the file and leaves no temporary file, and
    // finish() is false: the process must then end without waiting for the save's thread, as the
    // destructor would.
    bool finish(QDeadlineTimer deadline = QDeadlineTimer(closeTime),
                const std::function<bool()> &stop = {});

signals:
    // table() changed, as a save or a read found the file.
    void tableChanged();
    // A save of a result just recorded failed; the result is kept and tried again.
    void recordFailed();

private:
    enum class Try {
        New, // with a new result, whose failure is told
        Again, // quietly, for what is unsaved
        Last, // as the game ends
    };

    void target(const ScoreFileLocation &file);
    bool watch();
    void save(Try kind);
    void checked();
    void saved(const Recorded &recorded, const std::vector<QByteArray> &kept, bool announce);
    void reread();
    void reread(const QString &path, const std::optional<ScoreTable> &table);
    bool settle(QDeadlineTimer deadline, const std::function<bool()> &stop);
    void updateTable();

    ScoreFileLocation m_file;
    ScoreTable m_base; // the table before the unsaved results: the file's, else the window's
    std::vector<Result> m_unsaved;
    const QString m_keptFolder = userStateFolder();
    std::vector<QByteArray> m_kept; // the ids of the unsaved results kept in m_keptFolder
    ScoreTable m_table;
    SaveGate m_gate; // declared before the saves' thread, so that it outlives it
    QThreadPool m_saver; // one thread: saves and reads run one at a time, in order
    QTimer m_retry;
    QElapsedTimer m_tried; // since the last save began
    int m_failures = 0; // saves in a row that left results unsaved
    // The file's folder, where a replace renames a new file, and the one above; until it exists,
    // one above it.
    QFileSystemWatcher m_watcher;
    using FolderId = std::pair<dev_t, ino_t>;
    FolderId m_watched {0, 0}; // what the file's folder path named when the watch was set
    QTimer m_settled; // lets a burst of changes in the folder pass before the file is read
    bool m_rereading = false;
    bool m_saving = false;
    bool m_due = false; // results came while a save ran
    bool m_finished = false;
    bool m_prepared = false;
};
