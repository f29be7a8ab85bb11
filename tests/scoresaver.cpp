// Saves two score tables in turn until it is killed: the one found in the file named first on
// the command line, and the one given after it as five pairs of score and name. It prints a
// line once it has started saving.

#include "scores/scorefile.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 12)
        return EXIT_FAILURE;
    const QString path = QString::fromLocal8Bit(argv[1]);
    std::array<qint16, 5> foundScores {};
    std::array<QString, 5> foundNames;
    const std::array<StoredRow, 5> found = loadScoreFile(path);
    std::array<qint16, 5> givenScores {};
    std::array<QString, 5> givenNames;
    for (int row = 0; row < 5; ++row) {
        foundScores[row] = static_cast<qint16>(found[row].score);
        foundNames[row] = found[row].name;
        givenScores[row] = static_cast<qint16>(std::atoi(argv[2 + 2 * row]));
        givenNames[row] = QString::fromLocal8Bit(argv[3 + 2 * row]);
    }
    std::puts("saving");
    std::fflush(stdout);
    for (;;) {
        if (!saveScoreFile(path, givenScores, givenNames)
            || !saveScoreFile(path, foundScores, foundNames))
            return EXIT_FAILURE;
    }
}
