#include "scores/scorerecorder.h"

#include "scores/scorefileformat.h"

#include <QCoreApplication>

namespace {

constexpr qint64 retryPeriod = 10000; // ms

} // namespace

ScoreRecorder::ScoreRecorder(const ScoreFileLocation &location, QObject *parent)
    : QObject(parent)
    , m_location(location)
{
    m_saver.setMaxThreadCount(1);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { save(false); });
}

ScoreRecorder::~ScoreRecorder()
{
    finish();
}

void ScoreRecorder::load()
{
    removeScoreFileLeftovers(m_location.path);
    m_fileTable = loadScoreFile(m_location.path, m_location.seedPath);
    updateTable();
}

void ScoreRecorder::record(qint16 score, const QString &name)
{
    m_unsaved.push_back({score, fittedName(name)});
    updateTable();
    save(true);
}

void ScoreRecorder::updateTable()
{
    FileTable table {m_fileTable, {}};
    for (const Result &result : m_unsaved)
        enterResult(table, result.score, result.name, FileEncoding::Ansi);
    m_table = table.table;
}

void ScoreRecorder::save(bool announce)
{
    if (m_saving) {
        m_due = true;
        m_announceDue = m_announceDue || announce;
        return;
    }
    m_retry.stop();
    m_saving = true;
    m_tried.start();
    const std::size_t count = m_unsaved.size();
    m_saver.start([this, location = m_location, known = m_fileTable, results = m_unsaved, count,
                   announce] {
        const Recorded recorded = recordScores(location.path, location.seedPath, known, results);
        QMetaObject::invokeMethod(
            this, [this, recorded, count, announce] { saved(recorded, count, announce); },
            Qt::QueuedConnection);
    });
}

void ScoreRecorder::saved(const Recorded &recorded, std::size_t count, bool announce)
{
    m_saving = false;
    if (recorded.status != Recorded::Status::NotWritten)
        m_unsaved.erase(m_unsaved.begin(), m_unsaved.begin() + qsizetype(count));
    if (recorded.fileTable)
        m_fileTable = *recorded.fileTable;
    updateTable();
    if (m_due) {
        m_due = false;
        save(std::exchange(m_announceDue, false));
    } else if (!m_unsaved.empty() && !m_finished) {
        m_retry.start(int(std::max<qint64>(0, retryPeriod - m_tried.elapsed())));
    }
    emit tableChanged();
    if (announce && recorded.status != Recorded::Status::Saved)
        emit recordFailed();
}

void ScoreRecorder::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    blockSignals(true);
    m_retry.stop();
    const auto settle = [this] {
        while (m_saving) {
            m_saver.waitForDone();
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        }
    };
    settle();
    if (!m_unsaved.empty()) {
        save(false);
        settle();
    }
}
