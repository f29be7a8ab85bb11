#include "scores/scorerecorder.h"

#include "scores/identity.h"
#include "scores/keptresults.h"
#include "scores/scorefileformat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds firstRetry = 10s;
constexpr std::chrono::milliseconds longestRetry = 5min;
// Another copy's save is a few renames and writes in the folder: the file is read once they end.
constexpr std::chrono::milliseconds changesSettle = 300ms;
// How long a closing save may take to make its temporary file before the gate closes anyway.
constexpr std::chrono::milliseconds gateWait = 100ms;

} // namespace

ScoreRecorder::ScoreRecorder(QObject *parent)
    : QObject(parent)
{
    m_saver.setMaxThreadCount(1);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { save(Try::Again); });
    m_settled.setSingleShot(true);
    m_settled.setInterval(changesSettle);
    connect(&m_settled, &QTimer::timeout, this, qOverload<>(&ScoreRecorder::reread));
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString &path) {
        // Above the file's folder, only a change of what the path names matters.
        const bool fileFolder = path == QFileInfo(m_file.path).absolutePath();
        if ((fileFolder || watch()) && !m_settled.isActive())
            m_settled.start();
    });
}

ScoreRecorder::~ScoreRecorder()
{
    finish();
}

void ScoreRecorder::load(const ScoreFileLocation &file)
{
    target(file);
    removeScoreFileLeftovers(file.path);
    m_base = readScoreFile(file.path, file.seedPath).value_or(ScoreTable {});
    updateTable();
    if (!m_saving)
        save(Try::Again);
}

void ScoreRecorder::record(const ScoreFileLocation &file, const ScoreTable &shown, qint16 score,
                           const QString &name)
{
    target(file);
    if (m_unsaved.empty())
        m_base = shown;
    m_unsaved.push_back({score, fittedName(name), newResultId()});
    updateTable();
    save(Try::New);
}

void ScoreRecorder::prepare()
{
    if (m_prepared || m_finished)
        return;
    m_prepared = true;
    // The thread is kept from now on, and the code page's converter is loaded there: both cost
    // milliseconds the first time.
    m_saver.setExpiryTimeout(-1);
    m_saver.start([] { fittedName(QStringLiteral("ぬ")); });
}

void ScoreRecorder::updateTable()
{
    FileTable table {m_base, {}};
    for (const Result &result : m_unsaved)
        enterResult(table, result.score, result.name, FileEncoding::Ansi);
    m_table = table.table;
}

void ScoreRecorder::target(const ScoreFileLocation &file)
{
    if (file.path != m_file.path || file.seedPath != m_file.seedPath) {
        m_file = file;
        watch();
    }
}

// Watches the folder that holds the file, and the folder above it, where a move or a copy put back
// changes what the path names; until the folder exists, the nearest folder above it that does, so
// that the folder which a first save makes, this copy's or another's, is watched once it is there.
// In a run as root, as the folder's owner, who could watch it. True when the watch moved.
bool ScoreRecorder::watch()
{
    if (m_finished)
        return false;
    QString folder = QFileInfo(m_file.path).absolutePath();
    const FolderOwnerIdentity owner(folder);
    struct stat status = {};
    const auto isFolder = [&status](const QString &path) {
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
    };
    bool found = owner.isTaken() && isFolder(folder);
    while (owner.isTaken() && !found && !QDir(folder).isRoot()) {
        folder = QFileInfo(folder).absolutePath();
        found = isFolder(folder);
    }
    QStringList wanted;
    if (found)
        wanted << folder;
    if (found && folder == QFileInfo(m_file.path).absolutePath() && !QDir(folder).isRoot())
        wanted << QFileInfo(folder).absolutePath();
    const FolderId id {found ? status.st_dev : 0, found ? status.st_ino : 0};
    QStringList watched = m_watcher.directories();
    watched.sort();
    wanted.sort();
    if (watched == wanted && id == m_watched)
        return false;
    if (!watched.isEmpty())
        m_watcher.removePaths(watched);
    if (!wanted.isEmpty())
        m_watcher.addPaths(wanted);
    m_watched = id;
    return true;
}

void ScoreRecorder::save(Try kind)
{
    if (m_saving) {
        m_due = true;
        return;
    }
    m_retry.stop();
    m_saving = true;
    m_tried.start();
    const SaveOptions options {&m_gate, m_keptFolder, m_kept};
    const bool announce = kind == Try::New;
    m_saver.start([this, file = m_file, known = m_base, results = m_unsaved, options, announce] {
        // A start with nothing kept touches the file no more than a read, and changes nothing.
        if (results.empty() && !hasKeptResults(options.keptFolder, file.path)) {
            QMetaObject::invokeMethod(this, &ScoreRecorder::checked, Qt::QueuedConnection);
            return;
        }
        std::vector<QByteArray> kept = options.kept;
        Recorded recorded = recordScores(file.path, file.seedPath, known, results, options);
        if (recorded.status == Recorded::Status::NotWritten && !results.empty()) {
            const std::vector<QByteArray> gone
                = keepResults(options.keptFolder, file.path, results, kept);
            recorded.entered.insert(recorded.entered.end(), gone.begin(), gone.end());
        }
        QMetaObject::invokeMethod(
            this, [this, recorded, kept, announce] { saved(recorded, kept, announce); },
            Qt::QueuedConnection);
    });
}

void ScoreRecorder::checked()
{
    m_saving = false;
    if (m_due) {
        m_due = false;
        save(Try::New);
    }
}

void ScoreRecorder::saved(const Recorded &recorded, const std::vector<QByteArray> &kept,
                          bool announce)
{
    m_saving = false;
    m_kept = kept;
    const auto entered = [&](const QByteArray &id) {
        return std::find(recorded.entered.begin(), recorded.entered.end(), id)
            != recorded.entered.end();
    };
    m_unsaved.erase(std::remove_if(m_unsaved.begin(), m_unsaved.end(),
                                   [&](const Result &result) { return entered(result.id); }),
                    m_unsaved.end());
    m_kept.erase(std::remove_if(m_kept.begin(), m_kept.end(), entered), m_kept.end());
    if (recorded.status != Recorded::Status::NotWritten)
        m_failures = 0;
    else
        ++m_failures;
    if (recorded.fileTable)
        m_base = *recorded.fileTable;
    updateTable();
    watch();
    if (m_due) {
        m_due = false;
        save(Try::New);
    } else if (!m_unsaved.empty() && !m_finished) {
        const int doublings = std::clamp(m_failures - 1, 0, 5);
        const auto period = std::min(firstRetry * (1 << doublings), longestRetry);
        m_retry.start(std::max(std::chrono::milliseconds(0),
                               period - std::chrono::milliseconds(m_tried.elapsed())));
    }
    emit tableChanged();
    if (announce && recorded.status != Recorded::Status::Saved)
        emit recordFailed();
}

// Reads the file again in the background, as another copy may have saved.
void ScoreRecorder::reread()
{
    watch();
    if (m_rereading || m_finished)
        return;
    m_rereading = true;
    m_saver.start([this, file = m_file] {
        const std::optional<ScoreTable> table = readScoreFile(file.path, file.seedPath);
        QMetaObject::invokeMethod(
            this, [this, path = file.path, table] { reread(path, table); }, Qt::QueuedConnection);
    });
}

void ScoreRecorder::reread(const QString &path, const std::optional<ScoreTable> &table)
{
    m_rereading = false;
    // A save that runs reads the file itself, later; a file that holds no table changes nothing.
    if (m_saving || m_finished || path != m_file.path || !table || *table == m_base)
        return;
    m_base = *table;
    updateTable();
    emit tableChanged();
}

// Delivers the results of the saves in this thread until none runs.
bool ScoreRecorder::settle(QDeadlineTimer deadline, const std::function<bool()> &stop)
{
    while (m_saving) {
        if (deadline.hasExpired() || (stop && stop()))
            return false;
        const qint64 left
            = deadline.isForever() ? 50 : std::min<qint64>(deadline.remainingTime(), 50);
        if (m_saver.waitForDone(int(left)))
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    return true;
}

bool ScoreRecorder::flush(QDeadlineTimer deadline, const std::function<bool()> &stop)
{
    // No box while the session ends: a result that fails stays kept, and shown.
    const bool blocked = blockSignals(true);
    bool done = settle(deadline, stop);
    if (done && !m_unsaved.empty()) {
        save(Try::Last);
        done = settle(deadline, stop);
    }
    blockSignals(blocked);
    emit tableChanged();
    return done;
}

bool ScoreRecorder::finish(QDeadlineTimer deadline, const std::function<bool()> &stop)
{
    if (m_finished)
        return !m_saving;
    m_finished = true;
    blockSignals(true);
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_retry.stop();
    m_settled.stop();
    // The gate's own wait comes out of the time, so that finish() returns by the deadline.
    if (flush(deadline - gateWait.count(), stop))
        return true;
    m_gate.close(gateWait);
    return false;
}
