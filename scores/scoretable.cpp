#include "scores/scoretable.h"

Placement enterScore(std::array<qint16, 5> &scores, std::array<QString, 5> &names, qint16 score,
                     const QString &name)
{
    if (score <= scores[4])
        return Placement::Below;

    std::size_t row = 0;
    while (score < scores[row])
        ++row;

    if (scores[row] == score) {
        names[row] += name;
        return Placement::Tie;
    }

    for (std::size_t j = 4; j > row; --j) {
        scores[j] = scores[j - 1];
        names[j] = names[j - 1];
    }
    scores[row] = score;
    names[row] = name;
    return Placement::Entered;
}
