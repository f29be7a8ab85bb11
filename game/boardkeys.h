#pragma once

#include <QString>

class QKeyEvent;

// The board's keys: a block of four rows of four, known by where the keys stand on the
// keyboard, not by what they type. A position counts from 0 across the rows of the block that
// a US keyboard marks 1 2 3 4 / Q W E R / A S D F / Z X C V.

// The position of event's key in the block, or -1.
int boardKeyPosition(const QKeyEvent &event);
// The key at position as a US keyboard marks it.
QString boardKeyName(int position);
