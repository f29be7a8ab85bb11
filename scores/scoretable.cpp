/*
 * Places a score in a best-first table; as score beats scores[4], the row scan stops by row 4.
 */
#include "scores/scoretable.h"

Entry entryFor(const std::array<qint16, 5> &scores, qint16 score)
{
    if (score <= scores[4])
        return {};
    std::size_t row = 0;
    while (score < scores[row])
        ++row;
    return {scores[row] == score ? Placement::Tie : Placement::Entered, row};
}
