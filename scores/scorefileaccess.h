#pragma once

#include "scores/scoretable.h"

#include <QByteArray>
#include <QString>

// The score file at first hand, for tests and benchmarks; the game records results instead.

// Writes the table into the file as a save does: locked, every other line and the encoding kept.
bool saveScoreFile(const QString &path, const std::array<qint16, 5> &scores,
                   const std::array<QString, 5> &names);

// The table that a score file's bytes hold.
ScoreTable scoreFileTable(const QByteArray &bytes);

// A score file's bytes with table written in, in their encoding, every other line kept.
QByteArray scoreFileWithTable(const QByteArray &bytes, const ScoreTable &table);
