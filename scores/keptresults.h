#pragma once

#include "scores/filedescriptor.h"
#include "scores/scorefile.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// Results that a save could not put into a score file, kept in the player's state folder so that
// they outlive the process: one small file per score file ("kept-" and a digest of its path),
// which exists only while it keeps a result. Every change to it is a durable replace.

struct KeptResult
{
    Result result; // with its id
    // Set once a save under the score file's lock is about to enter the result: the file's state
    // (fileStateDigest) before that save and after it.
    QByteArray before;
    QByteArray after;
};

// The journal of one score file, locked against the game's other copies while this lives. It
// does its file work as the owner of the folder where a run as root, and only while it works, so
// that a save of the score file between goes on as the file's folder's owner. A file in its place
// that is not one of the game's journals for this score file, or not whole, is renamed aside
// ("….broken") and never trusted.
class KeptJournal
{
public:
    // Opens the journal of tablePath in folder; makes the folder only when make.
    KeptJournal(const QString &folder, const QString &tablePath, bool make);

    // False when the folder cannot be used or the journal could not be read or set aside: it is
    // then neither read nor written.
    bool isOpen() const { return m_folder.isOpen(); }
    std::vector<KeptResult> &results() { return m_results; }
    const std::vector<KeptResult> &results() const { return m_results; }
    // Whether a file was set aside: a result missing from results() may then never have been
    // entered.
    bool wasSetAside() const { return m_setAside; }
    // Makes results() durable; with none, removes the file. False when that failed.
    bool write();

private:
    void read();
    bool setAside();

    QString m_path; // the folder's
    QString m_table;
    QByteArray m_name;
    FileDescriptor m_folder; // locked with flock() while open
    std::vector<KeptResult> m_results;
    bool m_setAside = false;
};

// The name of the journal of tablePath in its folder.
QByteArray keptFileName(const QString &tablePath);

// The state of a score file as a save leaves it: a digest of its bytes, or of its absence.
QByteArray fileStateDigest(const std::optional<QByteArray> &bytes);

// A new id for a result.
QByteArray newResultId();
