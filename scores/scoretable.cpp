#include "scores/scoretable.h"

#include <algorithm>

Entry entryFor(const std::array<qint16, 5> &scores, qint16 score)
{
    if (score <= scores[4])
        return {};
    std::size_t row = 0;
    while (score < scores[row])
        ++row;
    return {scores[row] == score ? Placement::Tie : Placement::Entered, row};
}

Placement enterScore(std::array<qint16, 5> &scores, std::array<QString, 5> &names, qint16 score,
                     const QString &name)
{
    const Entry entry = entryFor(scores, score);
    if (entry.placement == Placement::Tie)
        names[entry.row] += name;
    if (entry.placement == Placement::Entered) {
        std::move_backward(scores.begin() + entry.row, scores.end() - 1, scores.end());
        std::move_backward(names.begin() + entry.row, names.end() - 1, names.end());
        scores[entry.row] = score;
        names[entry.row] = name;
    }
    return entry.placement;
}
