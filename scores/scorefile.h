#pragma once

#include "scores/scoretable.h"

#include <QString>
#include <optional>
#include <vector>

// The five-row score file, scoa.ini, as the game loads it and records its results.

// Larger files are no score table; they are neither read nor written.
constexpr qint64 maxScoreFileSize = 1024 * 1024;

class SaveGate;

// The table as stored, or as the seed file holds it while path does not exist; a missing,
// unreadable or oversized file reads as zeros and empty names.
ScoreTable loadScoreFile(const QString &path, const QString &seedPath = {});

// The same, but none where neither file holds a score table.
std::optional<ScoreTable> readScoreFile(const QString &path, const QString &seedPath = {});

// Removes what saves killed in their middle left beside the file, unless a save runs.
void removeScoreFileLeftovers(const QString &path);

struct Result
{
    Result() = default;
    Result(qint16 score, const QString &name, const QByteArray &id = {})
        : score(score)
        , name(name)
        , id(id)
    { }

    qint16 score = 0;
    QString name;
    QByteArray id; // for a result that may be kept (see SaveOptions), unique
};

struct Recorded
{
    enum class Status {
        NotWritten, // the file is as it was
        Unsynced, // the results are in the file, which may not be on the disk yet
        Saved, // the results are in the file, on the disk
    };
    Status status = Status::NotWritten;
    // The table the file holds now, when it could be read: with the results when written.
    std::optional<ScoreTable> fileTable;
    // The ids of the given results that are in the file now, entered by this save or another's.
    std::vector<QByteArray> entered;
};

// How a save goes about the file, beyond what it enters.
struct SaveOptions
{
    // Makes the save's temporary file, and stops the save short of replacing the file once
    // closed.
    SaveGate *gate = nullptr;
    // The player's state folder, where results that saves could not enter are kept
    // (keepResults()); a save enters the file's kept results too. Empty: none are.
    QString keptFolder;
    // The ids of the given results that keepResults() has kept: these are entered as the
    // journal holds them, or not at all.
    std::vector<QByteArray> kept;
};

// Enters the results, in turn, into the table as the file holds it now and replaces the file,
// all under a lock shared with every other copy of the game, so that no copy's result is lost.
// Where a seed file is named, the file is the player's own: its folders are made as needed and
// it starts as a copy of the seed. known stands for a missing file (and seed). A file that
// exists but cannot be read as a score table is never replaced, and nothing is made beside it;
// but a regular file that the player may not read, named in a folder of the player's own that
// nobody else may write, is set aside under a new name and a new table starts.
Recorded recordScores(const QString &path, const QString &seedPath, const ScoreTable &known,
                      const std::vector<Result> &results, const SaveOptions &options = {});

// Keeps the results that a save of path could not enter in folder (see SaveOptions), durably,
// unless kept already. Returns the ids of results that another copy's save entered meanwhile;
// kept holds the ids kept now. Where the journal cannot be written, kept stays as it was.
std::vector<QByteArray> keepResults(const QString &folder, const QString &path,
                                    const std::vector<Result> &results,
                                    std::vector<QByteArray> &kept);

// Whether folder keeps results for path, or what a killed write of them left.
bool hasKeptResults(const QString &folder, const QString &path);
