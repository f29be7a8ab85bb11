/*
 * Loads the five-row score table into the labels and the in-memory table, enters a new score, and
 * saves the table back, reporting a failed save in a box.
 */
#include "game/form1.h"
#include "scores/hitable.h"
#include "scores/scorefile.h"

#include <QMessageBox>

void Form1::yomikomi()
{
    const std::array<StoredRow, 5> rows = loadScoreFile(iniPath);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        Label3[k]->setText(QString::number(rows[k].score));
        Label4[k]->setText(rows[k].name);
        // A score beyond the table's range keeps its place at the top or bottom.
        hiScores[k] = qint16(qBound<qint32>(-32768, rows[k].score, 32767));
        hiNames[k] = rows[k].name;
    }
}

void Form1::Hiscoa(qint16 tokuten)
{
    if (enterScore(hiScores, hiNames, tokuten, playerName) != Entry::TooLow)
        showScoreTable();

    // The table is saved even when the score did not enter it.
    if (!saveScoreFile(iniPath, hiScores, hiNames)) {
        QMessageBox box(QMessageBox::NoIcon, windowTitle(), QStringLiteral("書き込み失敗"),
                        QMessageBox::Ok, this);
        box.exec();
    }
}

void Form1::showScoreTable()
{
    for (std::size_t k = 0; k < hiScores.size(); ++k) {
        Label3[k]->setText(QString::number(hiScores[k]));
        Label4[k]->setText(hiNames[k]);
    }
}
