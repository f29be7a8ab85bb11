#pragma once

#include <QString>
#include <array>

// The five best results, best first.

enum class Placement { Below, Tie, Entered };

struct ScoreTable
{
    std::array<qint16, 5> scores {};
    std::array<QString, 5> names;
};

inline bool operator==(const ScoreTable &a, const ScoreTable &b)
{
    return a.scores == b.scores && a.names == b.names;
}

inline bool operator!=(const ScoreTable &a, const ScoreTable &b)
{
    return !(a == b);
}

struct Entry
{
    Placement placement = Placement::Below;
    std::size_t row = 0; // the row a tie or an entry goes to
};

// Where score goes: nowhere when it is no better than the last row; to the topmost row that
// holds it, as a tie; else in at its rank.
Entry entryFor(const std::array<qint16, 5> &scores, qint16 score);
