#pragma once

#include <QString>

class QKeyEvent;

// The board and its keys. Cells 0 to 15 stand on a 4 x 4 board in reading order, except that
// the top row runs 0, 3, 1, 2. A place on the board counts from 0 across the rows from the
// top left, and the key in the same place of a block of four rows of four hits the cell there:
// keys are known by where they stand on the keyboard, not by what they type. A US keyboard
// marks the block 1 2 3 4 / Q W E R / A S D F / Z X C V.

// Where cell stands on the board, counted from 0 at the top left.
int cellColumn(int cell);
int cellRow(int cell);
// The place of cell, and the cell at place.
int boardPosition(int cell);
int cellAt(int position);

// The position of event's key in the block, or -1.
int boardKeyPosition(const QKeyEvent &event);
// The key at position as a US keyboard marks it.
QString boardKeyName(int position);
