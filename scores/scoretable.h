#pragma once

#include <QString>
#include <array>

// The five best results, best first.

enum class Placement { Below, Tie, Entered };

// Enters score for name: a score no better than the last row stays below the table; one equal
// to a stored score adds name to that row's name; any other goes in at its rank and the last
// row drops out.
Placement enterScore(std::array<qint16, 5> &scores, std::array<QString, 5> &names, qint16 score,
                     const QString &name);
